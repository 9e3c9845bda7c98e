/*
 * Judges an attack by running a fixed chain of checks and returning the text of the first one that
 * fails, or nullopt when none does. The full attack_problem holds the whole chain;
 * attack_problem_declaring only swaps in a relation function that pretends war where needed and
 * then calls it. The overloads without a limit take it from the tables. Nothing here changes the
 * world, so a verdict holds only for the state that was read.
 */
#include "sim/battle/battle.hpp"

#include <cmath>

#include "sim/js/number.hpp"
#include "sim/js/text.hpp"
#include "sim/map/hex.hpp"
#include "tables/tables.hpp"

namespace battle {

namespace {

constexpr double kMinuteMs = 60000.0;

}  // namespace

std::optional<std::string> attack_problem(const AttackWorld& world, std::string_view me,
                                          bool allow_home, double q, double r, double now,
                                          const Relation& relation, uint32_t max_battles) {
  const std::optional<TileHold> hold = world.tile(map::hex::hex_key(q, r));
  // Has to come before the owner is read, since an empty optional has nothing to refer to.
  if (!hold) return "No one holds that land. Claim it instead.";
  const std::string& owner = hold->owner;
  if (owner == me) return "That land is already yours";

  // Allies get their own message; every other code except kAtWar is told to declare war, so later
  // checks run only between realms at war.
  const uint8_t code = relation(me, owner);
  if (code == kAllies) return "You're allies. End the alliance to attack them.";
  if (code != kAtWar) return "Declare war to attack this land";

  bool borders = false;
  for (const map::hex::Hex& n : map::hex::hex_neighbors(q, r)) {
    const std::optional<TileHold> next = world.tile(map::hex::hex_key(n.q, n.r));
    if (next && next->owner == me) {
      borders = true;
      break;
    }
  }
  if (!borders) {
    return "You can only attack land that borders yours: claim your way to their border first";
  }

  if (!allow_home) {
    // A settlement the world can't find has no known home tile, so the check is passed over and
    // the attack is not refused here.
    if (const std::optional<Position> home = world.settlement(hold->settlement)) {
      if (map::hex::world_to_hex(home->x, home->z) == map::hex::Hex{q, r}) {
        return "A settlement's home tile can't be taken";
      }
    }
  }

  // The owner is protected until the latest safe-until of its settlements
  // (Math.max semantics: a NaN poisons the result, as on the server).
  double safe = 0.0;
  // Takes all the owner's settlements into account, not just the one holding this hex. An owner
  // without any keeps 0.
  world.each_settlement([&](std::string_view settlement_owner, double safe_until) {
    if (settlement_owner == owner) safe = js::max(safe, safe_until);
  });
  if (safe - now > 0.0) {
    std::string text = "They just lost land and are regrouping (safe for ";
    // Rounding up keeps the count at 1 or more while protection lasts: 90000 ms left is 1.5
    // minutes and reads as 2.
    js::push_num(text, std::ceil((safe - now) / kMinuteMs));
    text += " more minutes)";
    return text;
  }

  // The limit itself is already full: with a limit of 3, a third battle may start but a fourth may
  // not.
  if (world.battle_count() >= max_battles) {
    return std::to_string(max_battles) + " battles are already underway";
  }

  std::size_t mine = 0;
  std::size_t theirs = 0;
  // Either side of a battle counts. One between these two realms raises both counters, and the
  // player's own is reported first.
  world.each_battle([&](std::string_view attacker, std::string_view defender) {
    if (attacker == me || defender == me) ++mine;
    if (attacker == owner || defender == owner) ++theirs;
  });
  if (mine >= 1) return "Your realm is already fighting a battle";
  if (theirs >= 1) return "They are already defending another battle";
  return std::nullopt;
}

std::optional<std::string> attack_problem(const AttackWorld& world, std::string_view me,
                                          bool allow_home, double q, double r, double now,
                                          const Relation& relation) {
  return attack_problem(world, me, allow_home, q, r, now, relation,
                        tables::tables().battle.MAX_BATTLES);
}

std::optional<std::string> attack_problem_declaring(const AttackWorld& world,
                                                    std::string_view me, bool allow_home,
                                                    double q, double r, double now,
                                                    const Relation& relation,
                                                    uint32_t max_battles) {
  const std::optional<TileHold> hold = world.tile(map::hex::hex_key(q, r));
  // Unheld land, the player's own land and realms with an existing relation go through the plain
  // rules, so allies are still told to end the alliance. The test for an empty hold must stay
  // first because the others dereference it.
  if (!hold || hold->owner.empty() || hold->owner == me || relation(me, hold->owner) != 0) {
    return attack_problem(world, me, allow_home, q, r, now, relation, max_battles);
  }
  // No relation yet: judge as if war were declared on the owner.
  const std::string& owner = hold->owner;
  // Matches the pair in both orders and passes other pairs to the real relation. It captures
  // locals by reference, so it must not outlive this call.
  const Relation at_war = [&](std::string_view a, std::string_view b) -> uint8_t {
    if ((a == me && b == owner) || (a == owner && b == me)) return kAtWar;
    return relation(a, b);
  };
  return attack_problem(world, me, allow_home, q, r, now, at_war, max_battles);
}

std::optional<std::string> attack_problem_declaring(const AttackWorld& world,
                                                    std::string_view me, bool allow_home,
                                                    double q, double r, double now,
                                                    const Relation& relation) {
  return attack_problem_declaring(world, me, allow_home, q, r, now, relation,
                                  tables::tables().battle.MAX_BATTLES);
}

}  // namespace battle
