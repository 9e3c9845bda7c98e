// Battle declaration rules: whether the player's realm may attack a hex of
// the territory map, and if not, why, in the server's own words. The rules
// read the world through `AttackWorld`, which the territory view implements
// over the replicated state (tests use a small fake).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace battle {

// Who holds a hex: the owning realm id and the id of the settlement the hex
// belongs to.
struct TileHold {
  std::string owner;
  std::string settlement;
};

// A settlement's campfire position in world units.
struct Position {
  double x = 0.0;
  double z = 0.0;
};

// The view of the world the rules read. Called on the caller's thread only,
// for the duration of one judgement.
class AttackWorld {
 public:
  using SettlementVisitor = std::function<void(std::string_view owner, double safe_until)>;
  using BattleVisitor = std::function<void(std::string_view attacker, std::string_view defender)>;

  virtual ~AttackWorld() = default;

  // Who holds the hex under `key` (a hex key), or none when nobody does.
  virtual std::optional<TileHold> tile(std::string_view key) const = 0;
  // The campfire position of a settlement, or none when it is unknown.
  virtual std::optional<Position> settlement(std::string_view id) const = 0;
  // Visits every settlement with its owner realm and the time (milliseconds
  // of the wall clock) until which that realm is protected after losing land.
  virtual void each_settlement(const SettlementVisitor& visit) const = 0;
  // Number of battles under way.
  virtual std::size_t battle_count() const = 0;
  // Visits every battle with its attacker and defender realms.
  virtual void each_battle(const BattleVisitor& visit) const = 0;
};

// Relation codes between two realms.
inline constexpr uint8_t kNoRelation = 0;
inline constexpr uint8_t kAllies = 1;
inline constexpr uint8_t kAtWar = 2;

// (realm a, realm b) -> relation code; anything but kAllies and kAtWar
// counts as no relation.
using Relation = std::function<uint8_t(std::string_view a, std::string_view b)>;

// Why realm `me` may not attack hex (q, r), or none when the attack would be
// accepted. `now` is the wall-clock time in milliseconds; with `allow_home`
// a settlement's home hex is not refused for being one. The limit on battles
// at once is the battle document's MAX_BATTLES.
std::optional<std::string> attack_problem(const AttackWorld& world, std::string_view me,
                                          bool allow_home, double q, double r, double now,
                                          const Relation& relation);

// The same with an explicit limit on battles at once.
std::optional<std::string> attack_problem(const AttackWorld& world, std::string_view me,
                                          bool allow_home, double q, double r, double now,
                                          const Relation& relation, uint32_t max_battles);

// As `attack_problem`, judged as if war were declared on the hex's owner
// when the two realms have no relation yet (allies stay allies).
std::optional<std::string> attack_problem_declaring(const AttackWorld& world,
                                                    std::string_view me, bool allow_home,
                                                    double q, double r, double now,
                                                    const Relation& relation);

std::optional<std::string> attack_problem_declaring(const AttackWorld& world,
                                                    std::string_view me, bool allow_home,
                                                    double q, double r, double now,
                                                    const Relation& relation,
                                                    uint32_t max_battles);

}  // namespace battle
