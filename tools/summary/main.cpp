// zelk-summary: loads the embedded game data (building the process-wide
// tables exactly as the library does) and prints a one-screen summary: each
// document with its size and a few headline facts. It takes no arguments
// but --help; exit status 0, or 2 for a usage error.
#include <cstdio>
#include <string>
#include <string_view>

#include <fmt/core.h>

#include "common/shown.hpp"
#include "tables/tables.hpp"

namespace {

// Joins the map's keys in its own iteration order, at most `most` of them. With most = 4, a map of
// five keys gives four names and then ", ...", while a map of exactly four gives just the names.
// An empty map gives an empty string.
template <class Map>
std::string keys(const Map& m, size_t most = 6) {
  std::string out;
  size_t n = 0;
  for (const auto& entry : m) {
    // Tested before the entry is added, so the dots appear only when there really is a further
    // key.
    if (n == most) {
      out += ", ...";
      break;
    }
    // The count goes up for every entry, the first included, but the old value is compared, so no
    // separator leads the text.
    if (n++ > 0) out += ", ";
    out += entry.first;
  }
  return out;
}

constexpr const char* kHelp = R"(usage: zelk-summary
       zelk-summary --help

Prints a summary of the game data built into the library: each document
with its size and a few headline facts, then the biomes by id.

Exit status: 0, or 2 for a usage error.
)";

}  // namespace

int main(int argc, char** argv) {
  // Arguments are settled before the tables are asked for, so help and usage errors do not depend
  // on the game data.
  if (argc > 1) {
    const std::string_view a = argv[1];
    if ((a == "--help" || a == "-h") && argc == 2) {
      std::fputs(kHelp, stdout);
      return 0;
    }
    // A help option reaches this point only with more words after it, since alone it has returned
    // above. Only the first argument is named: "x --help" complains of x.
    const std::string why = a == "--help" || a == "-h" ? "--help takes nothing more"
                            : a.starts_with("-")      ? "unknown option " + common::shown_name(a)
                                                      : "unexpected argument " + common::shown_name(a);
    std::fprintf(stderr, "zelk-summary: %s\nusage: zelk-summary [--help]\n", why.c_str());
    return 2;
  }
  const tables::Tables& t = tables::tables();

  size_t total = 0;
  // Counts the bytes of the embedded texts, not the memory their parsed tables take.
  for (const auto& [name, text] : tables::FILES) total += text.size();
  fmt::print("Zelk game data: {} documents, {} bytes\n\n", tables::FILES.size(), total);

  // The name is both the label and the key that tables::file looks up, so it must be a document's
  // name. Widths 11 and 5 are minimums: a longer name or size shifts its row and is not cut.
  const auto line = [](std::string_view name, std::string facts) {
    fmt::print("  {:<11} {:>5} B  {}\n", name, tables::file(name).size(), facts);
  };
  line("items", fmt::format("{} items, {} node kinds ({})", t.items.ITEMS.size(),
                            t.items.NODES.size(), keys(t.items.NODES, 4)));
  line("recipes", fmt::format("{} recipes", t.recipes.RECIPES.size()));
  line("buildings", fmt::format("{} building kinds ({}), cell {} m", t.buildings.BUILDINGS.size(),
                                keys(t.buildings.BUILDINGS, 4), t.buildings.BUILD_CELL));
  line("settlement", fmt::format("{} levels, radius {} m, spacing {} m", t.settlement.LEVELS.size(),
                                 t.settlement.SETTLEMENT_RADIUS, t.settlement.SETTLEMENT_SPACING));
  line("soldiers", fmt::format("{} soldier kinds ({})", t.soldiers.SOLDIERS.size(),
                               keys(t.soldiers.SOLDIERS)));
  line("classes", fmt::format("{} classes, scout speed x{}, classes {}", t.classes.CLASSES.size(),
                              t.classes.CLASS_PERKS.scoutSpeed, t.classes.CLASSES_ON ? "on" : "off"));
  line("growth", fmt::format("{} growth speeds ({})", t.growth.GROWTH.size(), keys(t.growth.GROWTH)));
  line("survival", fmt::format("max health {}, canoe speed {}, glide ceiling {}",
                               t.survival.SURVIVAL.maxHealth, t.survival.CANOE.speed,
                               t.survival.GLIDE.ceiling));
  line("combat", fmt::format("{} weapons, max stamina {}", t.combat.WEAPONS.size(),
                             t.combat.COMBAT.maxStamina));
  // The number of keep stages is the length of the keepHp list.
  line("openwar", fmt::format("{} per barracks, {} keep stages", t.openwar.OPEN_WAR.perBarracks,
                              t.openwar.OPEN_WAR.keepHp.size()));
  line("battle", fmt::format("at most {} battles, arena of {} players", t.battle.MAX_BATTLES,
                             t.battle.ARENA.maxPlayers));
  line("mounts", fmt::format("ride speed x{}, loyal from bond {}", t.mounts.MOUNT.rideSpeed,
                             t.mounts.MOUNT.loyalBond));
  line("wildlife", fmt::format("{} animal kinds ({})", t.wildlife.ANIMALS.size(),
                               keys(t.wildlife.ANIMALS)));
  line("relics", fmt::format("{} relics", t.relics.RELICS.size()));
  line("callouts", fmt::format("{} marks at most, chat of {} characters", t.callouts.CALLOUTS.maxMarks,
                               t.callouts.CHAT.maxLength));
  // The one WORLD_SIZE is printed for both sides, as the world is square.
  line("world", fmt::format("{} x {} m, chunk {} m, {} biomes, day {} s", t.world.WORLD_SIZE,
                            t.world.WORLD_SIZE, t.world.CHUNK_SIZE, t.world.BIOMES.size(),
                            t.world.DAY_LENGTH_SEC));
  line("protocol", fmt::format("{} client and {} server messages, port {}", t.protocol.Msg.size(),
                               t.protocol.ServerMsg.size(), t.protocol.SERVER_PORT));
  line("meta", fmt::format("{} boards, {} look keys", t.meta.BOARDS.size(), t.meta.LOOK_KEYS.size()));

  fmt::print("\nBiomes:");
  // Goes by id rather than over the biome table, so an id without a biome still shows, as "?". The
  // separator comes before each entry but the first, giving "Biomes: 0=a, 1=b".
  for (uint32_t id = 0; id < tables::kBiomeCount; ++id) {
    const tables::BiomeDef* b = t.biome_indexed(id);
    fmt::print("{} {}={}", id == 0 ? "" : ",", id, b ? b->name : std::string("?"));
  }
  fmt::print("\n");
  return 0;
}
