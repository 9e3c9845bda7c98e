// Records of the settlement and growth documents: settlement levels and
// bonuses, the economy rates, colonies, markets, the campsite steps and the
// founding, claiming and travel distances; growth speeds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tables/ordered_map.hpp"
#include "tables/schema.hpp"

namespace tables {

// Describes two documents, with `Settlement` and `Growth` as their roots. `Settlement` gathers the
// smaller records by value, so those must be complete types before it is declared, and copying it
// copies the whole tree. Below the structs stands one table per record, which the decoder and the
// writer follow from the root down through the nested types. The records only carry numbers and
// texts: no range or relation between members is enforced here beyond what the C++ types
// themselves allow.
struct LevelDef {
  std::string name;
  double citizens{};
  double cap{};
  // Whole numbers by name, kept in document order: {"hut": 3} fits, {"hut": 2.5} doesn't. A name
  // that isn't listed has no entry at all, which differs from an entry of 0.
  OrderedMap<uint32_t> buildings;
  double food{};
  bool operator==(const LevelDef&) const = default;
};

struct LevelBonus {
  double farm{};
  double gather{};
  double storage{};
  double defense{};
  double tickets{};
  bool operator==(const LevelBonus&) const = default;
};

struct Economy {
  double citizensPerHut{};
  double citizensPerLonghouse{};
  double eatPerSec{};
  double farmPerSec{};
  double gatherPerSec{};
  double arrivePerSec{};
  double leavePerSec{};
  double baseStorage{};
  double storagePerBuilding{};
  double maxCatchUpSec{};
  bool operator==(const Economy&) const = default;
};

struct Colony {
  // Amounts here may be fractions, unlike the counts in `LevelDef::buildings`; a sum compared with
  // them should not assume whole numbers.
  OrderedMap<double> cost;
  double startCitizens{};
  uint32_t minTiles{};
  bool operator==(const Colony&) const = default;
};

struct Market {
  double storage{};
  double boost{};
  double everySec{};
  double load{};
  double reserve{};
  bool operator==(const Market&) const = default;
};

// Serves both for the list `CAMPSITE_STEPS` and for the single `FOUND_STEP`, so a member added
// here becomes part of both places in the document.
struct CampsiteStep {
  std::string id;
  std::string label;
  std::string why;
  bool operator==(const CampsiteStep&) const = default;
};

struct TravelTime {
  double perKm{};
  // Nothing orders `min` and `max`; code that clamps between them needs a document where min is
  // not above max, as `std::clamp` has no defined result otherwise.
  double min{};
  double max{};
  bool operator==(const TravelTime&) const = default;
};

struct Settlement {
  // Array position is the only number a level has here: the first entry is index 0. An empty array
  // also fits the type, so check the size before indexing.
  std::vector<LevelDef> LEVELS;
  // One record for the whole document, not one per entry of `LEVELS`.
  LevelBonus LEVEL_BONUS;
  Economy ECONOMY;
  Colony COLONY;
  Market MARKET;
  std::vector<CampsiteStep> CAMPSITE_STEPS;
  uint32_t CAMPSITE_DONE{};
  double CAMPSITE_GATHER{};
  CampsiteStep FOUND_STEP;
  double FOUND_REACH{};
  double SETTLEMENT_RADIUS{};
  double SETTLEMENT_SPACING{};
  double MIN_CLAIM_LAND{};
  double MIN_SHORE_CLAIM{};
  double HEX_SIZE{};
  TravelTime TRAVEL_TIME;
  double TRAVEL_REACH{};
  double DOMINANCE_SHARE{};
  bool operator==(const Settlement&) const = default;
};

struct Growth {
  OrderedMap<double> GROWTH;
  OrderedMap<std::string> GROWTH_NAMES;
  bool operator==(const Growth&) const = default;
};

}  // namespace tables

namespace tables::schema {

#define TABLES_M(key) TABLES_MEMBER(LevelDef, key)
// The explicit specialisation must be seen before `of<LevelDef>` is first used; otherwise the
// primary template, a null pointer, would already stand for "not a record".
template <>
inline constexpr auto of<LevelDef> = record<LevelDef>(
    "LevelDef",
    TABLES_M(name), TABLES_M(citizens), TABLES_M(cap), TABLES_M(buildings), TABLES_M(food));
#undef TABLES_M

#define TABLES_M(key) TABLES_MEMBER(LevelBonus, key)
template <>
inline constexpr auto of<LevelBonus> = record<LevelBonus>(
    "LevelBonus",
    TABLES_M(farm), TABLES_M(gather), TABLES_M(storage), TABLES_M(defense), TABLES_M(tickets));
#undef TABLES_M

#define TABLES_M(key) TABLES_MEMBER(Economy, key)
// All ten members are doubles, so two swapped entries would still compile; in array form the
// values would then land in the wrong members without an error.
template <>
inline constexpr auto of<Economy> = record<Economy>(
    "Economy",
    TABLES_M(citizensPerHut), TABLES_M(citizensPerLonghouse), TABLES_M(eatPerSec),
    TABLES_M(farmPerSec), TABLES_M(gatherPerSec), TABLES_M(arrivePerSec), TABLES_M(leavePerSec),
    TABLES_M(baseStorage), TABLES_M(storagePerBuilding), TABLES_M(maxCatchUpSec));
#undef TABLES_M

#define TABLES_M(key) TABLES_MEMBER(Colony, key)
template <>
inline constexpr auto of<Colony> = record<Colony>(
    "Colony",
    TABLES_M(cost), TABLES_M(startCitizens), TABLES_M(minTiles));
#undef TABLES_M

#define TABLES_M(key) TABLES_MEMBER(Market, key)
template <>
inline constexpr auto of<Market> = record<Market>(
    "Market",
    TABLES_M(storage), TABLES_M(boost), TABLES_M(everySec), TABLES_M(load), TABLES_M(reserve));
#undef TABLES_M

#define TABLES_M(key) TABLES_MEMBER(CampsiteStep, key)
// Three texts in a row: ["a", "b", "c"] gives id = "a", label = "b", why = "c".
template <>
inline constexpr auto of<CampsiteStep> = record<CampsiteStep>(
    "CampsiteStep",
    TABLES_M(id), TABLES_M(label), TABLES_M(why));
#undef TABLES_M

#define TABLES_M(key) TABLES_MEMBER(TravelTime, key)
template <>
inline constexpr auto of<TravelTime> = record<TravelTime>(
    "TravelTime",
    TABLES_M(perKm), TABLES_M(min), TABLES_M(max));
#undef TABLES_M

// A key passes through two macros before it becomes text, so an object-like macro with a member's
// name would be expanded first and change the key. Upper-case names such as `HEX_SIZE` are the
// likeliest to clash.
#define TABLES_M(key) TABLES_MEMBER(Settlement, key)
template <>
inline constexpr auto of<Settlement> = record<Settlement>(
    "Settlement",
    TABLES_M(LEVELS), TABLES_M(LEVEL_BONUS), TABLES_M(ECONOMY), TABLES_M(COLONY),
    TABLES_M(MARKET), TABLES_M(CAMPSITE_STEPS), TABLES_M(CAMPSITE_DONE),
    TABLES_M(CAMPSITE_GATHER), TABLES_M(FOUND_STEP), TABLES_M(FOUND_REACH),
    TABLES_M(SETTLEMENT_RADIUS), TABLES_M(SETTLEMENT_SPACING), TABLES_M(MIN_CLAIM_LAND),
    TABLES_M(MIN_SHORE_CLAIM), TABLES_M(HEX_SIZE), TABLES_M(TRAVEL_TIME),
    TABLES_M(TRAVEL_REACH), TABLES_M(DOMINANCE_SHARE));
#undef TABLES_M

#define TABLES_M(key) TABLES_MEMBER(Growth, key)
// Both members are maps, so new growth names enter through the document alone and need no entry
// here.
template <>
inline constexpr auto of<Growth> = record<Growth>(
    "Growth",
    TABLES_M(GROWTH), TABLES_M(GROWTH_NAMES));
#undef TABLES_M

}  // namespace tables::schema
