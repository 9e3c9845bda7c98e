// Records of the buildings document: building kinds with footprints (in grid
// cells of BUILD_CELL metres), costs and solidity, wall runs, docks, village
// streets, country roads and bridges.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tables/ordered_map.hpp"
#include "tables/schema.hpp"

namespace tables {

// Plain members always have a value, zero or empty by default, while the optional ones can also be
// absent. Equality keeps the two apart: a missing `fixed` differs from one that is present and
// false.
struct BuildingDef {
  std::string name;
  // Whole cells, not metres: with a BUILD_CELL of 2, a `w` of 3 spans 6 metres. Multiplying by
  // BUILD_CELL gives a double.
  uint32_t w{};
  uint32_t d{};
  OrderedMap<double> cost;
  bool solid{};
  std::string note;
  // An empty optional orders below any number, so `level < 1` is true for a missing level as well
  // as for level 0. Test for presence first where the two differ.
  std::optional<uint32_t> level;
  std::optional<bool> fixed;
  std::optional<bool> openWar;
  std::optional<bool> one;
  bool operator==(const BuildingDef&) const = default;
};

// The types are plain text in a vector, so order and repeats are kept, and both count in
// comparisons.
struct BuildGroup {
  std::string id;
  std::string name;
  std::string line;
  std::vector<std::string> types;
  bool operator==(const BuildGroup&) const = default;
};

// A default-constructed WallRun has a step of 0, so a loop that advances by step would not end and
// a division by it would not be finite. Use it after the data has been loaded.
struct WallRun {
  double step{};
  double max{};
  double thick{};
  bool operator==(const WallRun&) const = default;
};

struct RangeLegacy {
  double w{};
  double d{};
  bool operator==(const RangeLegacy&) const = default;
};

struct Dock {
  double carveSec{};
  uint32_t moored{};
  double wood{};
  double reach{};
  double deck{};
  bool operator==(const Dock&) const = default;
};

// All members are doubles in an aggregate, so swapping two values in a positional initialiser
// still compiles. Designated initialisers avoid this, but must follow the order of declaration.
struct Road {
  double mainWidth{};
  double laneWidth{};
  double step{};
  double mainLen{};
  double laneLen{};
  double laneEvery{};
  double laneStart{};
  double squareR{};
  double maxGrade{};
  double reachSlack{};
  double servesWithin{};
  bool operator==(const Road&) const = default;
};

struct CountryRoad {
  double width{};
  double speed{};
  double cell{};
  double margin{};
  double detourMargin{};
  bool operator==(const CountryRoad&) const = default;
};

struct Bridge {
  double width{};
  double clearance{};
  double footing{};
  double maxSpan{};
  double streetSpan{};
  double maxDrop{};
  bool operator==(const Bridge&) const = default;
};

struct AutoBuildPerTile {
  double home{};
  double other{};
  bool operator==(const AutoBuildPerTile&) const = default;
};

// BUILDINGS and BUILDING_HP are separate maps, and nothing in this type ties their keys together.
// A key found in one may give nullptr from the other, so check each lookup on its own.
struct Buildings {
  OrderedMap<BuildingDef> BUILDINGS;
  OrderedMap<double> BUILDING_HP;
  double BUILD_CELL{};
  std::vector<BuildGroup> BUILD_GROUPS;
  // Holds text rather than pointers or indices, so each entry has to be looked up, and the lookup
  // can come back empty.
  std::vector<std::string> BUILD_ORDER;
  WallRun WALL_RUN;
  RangeLegacy RANGE_LEGACY;
  Dock DOCK;
  // Stands beside DOCK rather than inside it, so passing a Dock around does not carry this value
  // along.
  double DOCK_STEP{};
  Road ROAD;
  CountryRoad COUNTRY_ROAD;
  Bridge BRIDGE;
  double KEEP_CLEAR_RADIUS{};
  double MAX_KEEP_CLEAR{};
  AutoBuildPerTile AUTO_BUILD_PER_TILE;
  double AUTO_BUILD_SEC{};
  bool operator==(const Buildings&) const = default;
};

}  // namespace tables

namespace tables::schema {

#define TABLES_M(key) TABLES_MEMBER(BuildingDef, key)
// Required and optional fields are listed in the same way. What sets them apart is the member's
// type in the struct, so changing a field to std::optional needs no change in this list.
template <>
inline constexpr auto of<BuildingDef> = record<BuildingDef>(
    "BuildingDef",
    TABLES_M(name), TABLES_M(w), TABLES_M(d), TABLES_M(cost), TABLES_M(solid), TABLES_M(note),
    TABLES_M(level), TABLES_M(fixed), TABLES_M(openWar), TABLES_M(one));
#undef TABLES_M

#define TABLES_M(key) TABLES_MEMBER(BuildGroup, key)
template <>
inline constexpr auto of<BuildGroup> = record<BuildGroup>(
    "BuildGroup",
    TABLES_M(id), TABLES_M(name), TABLES_M(line), TABLES_M(types));
#undef TABLES_M

#define TABLES_M(key) TABLES_MEMBER(WallRun, key)
template <>
inline constexpr auto of<WallRun> = record<WallRun>(
    "WallRun",
    TABLES_M(step), TABLES_M(max), TABLES_M(thick));
#undef TABLES_M

#define TABLES_M(key) TABLES_MEMBER(RangeLegacy, key)
template <>
inline constexpr auto of<RangeLegacy> = record<RangeLegacy>(
    "RangeLegacy",
    TABLES_M(w), TABLES_M(d));
#undef TABLES_M

#define TABLES_M(key) TABLES_MEMBER(Dock, key)
template <>
inline constexpr auto of<Dock> = record<Dock>(
    "Dock",
    TABLES_M(carveSec), TABLES_M(moored), TABLES_M(wood), TABLES_M(reach), TABLES_M(deck));
#undef TABLES_M

#define TABLES_M(key) TABLES_MEMBER(Road, key)
// The list follows the order of the struct, which makes it easy to check one against the other
// when a width or length is added.
template <>
inline constexpr auto of<Road> = record<Road>(
    "Road",
    TABLES_M(mainWidth), TABLES_M(laneWidth), TABLES_M(step), TABLES_M(mainLen),
    TABLES_M(laneLen), TABLES_M(laneEvery), TABLES_M(laneStart), TABLES_M(squareR),
    TABLES_M(maxGrade), TABLES_M(reachSlack), TABLES_M(servesWithin));
#undef TABLES_M

#define TABLES_M(key) TABLES_MEMBER(CountryRoad, key)
template <>
inline constexpr auto of<CountryRoad> = record<CountryRoad>(
    "CountryRoad",
    TABLES_M(width), TABLES_M(speed), TABLES_M(cell), TABLES_M(margin), TABLES_M(detourMargin));
#undef TABLES_M

#define TABLES_M(key) TABLES_MEMBER(Bridge, key)
template <>
inline constexpr auto of<Bridge> = record<Bridge>(
    "Bridge",
    TABLES_M(width), TABLES_M(clearance), TABLES_M(footing), TABLES_M(maxSpan),
    TABLES_M(streetSpan), TABLES_M(maxDrop));
#undef TABLES_M

#define TABLES_M(key) TABLES_MEMBER(AutoBuildPerTile, key)
template <>
inline constexpr auto of<AutoBuildPerTile> = record<AutoBuildPerTile>(
    "AutoBuildPerTile",
    TABLES_M(home), TABLES_M(other));
#undef TABLES_M

#define TABLES_M(key) TABLES_MEMBER(Buildings, key)
// Comes last because it draws together the records described above. A new nested record needs its
// own specialisation before this one, plus a member in the list.
template <>
inline constexpr auto of<Buildings> = record<Buildings>(
    "Buildings",
    TABLES_M(BUILDINGS), TABLES_M(BUILDING_HP), TABLES_M(BUILD_CELL), TABLES_M(BUILD_GROUPS),
    TABLES_M(BUILD_ORDER), TABLES_M(WALL_RUN), TABLES_M(RANGE_LEGACY), TABLES_M(DOCK),
    TABLES_M(DOCK_STEP), TABLES_M(ROAD), TABLES_M(COUNTRY_ROAD), TABLES_M(BRIDGE),
    TABLES_M(KEEP_CLEAR_RADIUS), TABLES_M(MAX_KEEP_CLEAR), TABLES_M(AUTO_BUILD_PER_TILE),
    TABLES_M(AUTO_BUILD_SEC));
#undef TABLES_M

}  // namespace tables::schema
