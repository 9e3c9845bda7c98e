// Records of the battle document: battles between realms, the arena and the
// set-piece modes, and the limit on battles under way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tables/ordered_map.hpp"
#include "tables/schema.hpp"

namespace tables {

// A pair of values of one kind, for the red and the blue team.
template <class T>
struct Teams {
  // The braces value-initialise, so a fresh Teams<uint32_t> holds 0 and 0 rather than
  // indeterminate numbers.
  T red{};
  T blue{};
  bool operator==(const Teams&) const = default;
};

// Nothing in the record converts units. protectMs is named in Ms while the other durations are
// named in Sec, so bring them to one unit before comparing or adding them.
struct Battle {
  double countdownSec{};
  double maxSec{};
  uint32_t minPerSide{};
  double tickets{};
  double arenaRadius{};
  double campDistance{};
  double flagRadius{};
  double captureSec{};
  // Its equality follows document order, so two Battle values whose costs match but are listed in
  // a different order compare unequal. Looking up an absent key gives nullptr, not a cost of 0.
  OrderedMap<double> declareCost;
  double reportSec{};
  double botHealth{};
  double botRespawnSec{};
  double defenseCap{};
  double protectMs{};
  double setbackDefender{};
  double setbackAttacker{};
  double spoilsShare{};
  double spoilsMax{};
  bool operator==(const Battle&) const = default;
};

// The three Teams members each hold exactly one red and one blue value, so a third team would need
// a change of type here, not just more data.
struct Arena {
  std::string mode;
  std::string name;
  uint32_t maxPlayers{};
  double countdownSec{};
  double reportSec{};
  Teams<std::string> ids;
  Teams<std::string> names;
  Teams<uint32_t> colors;
  bool operator==(const Arena&) const = default;
};

struct Spacing {
  double foot{};
  double horse{};
  bool operator==(const Spacing&) const = default;
};

struct Ffa {
  double width{};
  double depth{};
  double front{};
  bool operator==(const Ffa&) const = default;
};

struct SideDef {
  std::string name;
  uint32_t color{};
  bool operator==(const SideDef&) const = default;
};

// Unlike Arena, the sides are a vector, so their number comes from the data and may be zero. Check
// the size before indexing sides or bots.
struct SetPiece {
  std::string mode;
  std::string name;
  uint32_t maxPlayers{};
  double points{};
  OrderedMap<double> cost;
  std::vector<std::string> kinds;
  // These limits are unsigned, so a difference wraps instead of going negative: 10 - 20 gives
  // 4294967286. Compare them before subtracting.
  uint32_t maxBlock{};
  uint32_t minBlock{};
  uint32_t maxBlocks{};
  Spacing spacing;
  double width{};
  double depth{};
  double gap{};
  Ffa ffa;
  double fieldPoints{};
  double deploySec{};
  double battleSec{};
  double botWaitSec{};
  std::vector<SideDef> sides;
  std::vector<std::string> bots;
  bool operator==(const SetPiece&) const = default;
};

// Holds its parts by value, so copying a BattleFile copies all the strings, vectors and maps
// beneath it. Pass it by reference where a copy is not wanted.
struct BattleFile {
  Battle BATTLE;
  Arena ARENA;
  SetPiece SETPIECE;
  uint32_t MAX_BATTLES{};
  uint32_t MAX_BOT_REALMS{};
  bool operator==(const BattleFile&) const = default;
};

}  // namespace tables

namespace tables::schema {

// One partial specialisation serves each Teams<T>, here the string and uint32_t pairs of Arena. It
// has to stay visible before the first use of of<> with such a type.
template <class T>
inline constexpr auto of<Teams<T>> = record<Teams<T>>(
    "Teams", member("red", &Teams<T>::red), member("blue", &Teams<T>::blue));

// Fixes the first argument of TABLES_MEMBER, so the list below names just the fields. The #undef
// after each record frees the name; without it the next #define, with a different body, would be
// an invalid redefinition.
#define TABLES_M(key) TABLES_MEMBER(Battle, key)
// A field added to the struct needs a line here too, since the description is written out by hand
// and does not follow the struct by itself.
template <>
inline constexpr auto of<Battle> = record<Battle>(
    "Battle",
    TABLES_M(countdownSec), TABLES_M(maxSec), TABLES_M(minPerSide), TABLES_M(tickets),
    TABLES_M(arenaRadius), TABLES_M(campDistance), TABLES_M(flagRadius), TABLES_M(captureSec),
    TABLES_M(declareCost), TABLES_M(reportSec), TABLES_M(botHealth), TABLES_M(botRespawnSec),
    TABLES_M(defenseCap), TABLES_M(protectMs), TABLES_M(setbackDefender),
    TABLES_M(setbackAttacker), TABLES_M(spoilsShare), TABLES_M(spoilsMax));
#undef TABLES_M

#define TABLES_M(key) TABLES_MEMBER(Arena, key)
template <>
inline constexpr auto of<Arena> = record<Arena>(
    "Arena",
    TABLES_M(mode), TABLES_M(name), TABLES_M(maxPlayers), TABLES_M(countdownSec),
    TABLES_M(reportSec), TABLES_M(ids), TABLES_M(names), TABLES_M(colors));
#undef TABLES_M

#define TABLES_M(key) TABLES_MEMBER(Spacing, key)
template <>
inline constexpr auto of<Spacing> = record<Spacing>(
    "Spacing",
    TABLES_M(foot), TABLES_M(horse));
#undef TABLES_M

#define TABLES_M(key) TABLES_MEMBER(Ffa, key)
template <>
inline constexpr auto of<Ffa> = record<Ffa>(
    "Ffa",
    TABLES_M(width), TABLES_M(depth), TABLES_M(front));
#undef TABLES_M

#define TABLES_M(key) TABLES_MEMBER(SideDef, key)
template <>
inline constexpr auto of<SideDef> = record<SideDef>(
    "SideDef",
    TABLES_M(name), TABLES_M(color));
#undef TABLES_M

#define TABLES_M(key) TABLES_MEMBER(SetPiece, key)
// Spacing, Ffa and SideDef are described above this point, so the descriptions of the nested
// records are already declared when this one is built. Keep that order when adding a nested
// record.
template <>
inline constexpr auto of<SetPiece> = record<SetPiece>(
    "SetPiece",
    TABLES_M(mode), TABLES_M(name), TABLES_M(maxPlayers), TABLES_M(points), TABLES_M(cost),
    TABLES_M(kinds), TABLES_M(maxBlock), TABLES_M(minBlock), TABLES_M(maxBlocks),
    TABLES_M(spacing), TABLES_M(width), TABLES_M(depth), TABLES_M(gap), TABLES_M(ffa),
    TABLES_M(fieldPoints), TABLES_M(deploySec), TABLES_M(battleSec), TABLES_M(botWaitSec),
    TABLES_M(sides), TABLES_M(bots));
#undef TABLES_M

#define TABLES_M(key) TABLES_MEMBER(BattleFile, key)
template <>
inline constexpr auto of<BattleFile> = record<BattleFile>(
    "BattleFile",
    TABLES_M(BATTLE), TABLES_M(ARENA), TABLES_M(SETPIECE), TABLES_M(MAX_BATTLES),
    TABLES_M(MAX_BOT_REALMS));
#undef TABLES_M

}  // namespace tables::schema
