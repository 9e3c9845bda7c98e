// Records of the survival and mounts documents: health and hunger, fishing,
// the glider and the canoe; taming, bonding with and riding horses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tables/ordered_map.hpp"
#include "tables/schema.hpp"

namespace tables {

// Describes the survival and mounts documents, whose roots are `SurvivalFile` and `Mounts`. Each
// root wraps its records under upper-case keys, and `Mount` holds one further record, so the
// decoder goes from root to group to value by following the table of each type. The structs start
// at zero and hold no logic; the code that reads them gives the numbers their effect. Several keys
// recur in different records, and each belongs to its own record alone.
struct Survival {
  double maxHealth{};
  double maxHunger{};
  double hungerPerSec{};
  double starveDamagePerSec{};
  double regenPerSec{};
  double regenMinHunger{};
  double fedHunger{};
  double fedRegenPerSec{};
  // The delay is in milliseconds while the rates beside it are per second: with a delay of 5000
  // and a rate of 2, convert 5000 to 5 before combining the two.
  double regenDelayMs{};
  double homeFeedPerSec{};
  double fireHealPerSec{};
  // Separate from `Glide::fireReach`; changing one leaves the other as it was.
  double fireReach{};
  double eatAmount{};
  double respawnMs{};
  double armorReduction{};
  double dropLifetimeSec{};
  double soldierDropSec{};
  bool operator==(const Survival&) const = default;
};

struct Fishing {
  double castDistance{};
  // The type sets no order between the shortest and the longest bite time, so code that draws a
  // time between them relies on the document for min not above max.
  double biteMinSec{};
  double biteMaxSec{};
  double shoalBiteMaxSec{};
  double shoalRadius{};
  double windowSec{};
  double leashM{};
  bool operator==(const Fishing&) const = default;
};

struct Glide {
  double openFall{};
  double room{};
  double speed{};
  double slow{};
  double fast{};
  double sinkSlow{};
  double sinkFast{};
  double turn{};
  double ceiling{};
  double fireLift{};
  double fireReach{};
  double fireTop{};
  double ridgeLift{};
  double ridgeTop{};
  bool operator==(const Glide&) const = default;
};

struct Canoe {
  double speed{};
  double strokeImpulse{};
  double drag{};
  double sideDrag{};
  double turnPerStroke{};
  double current{};
  double seat{};
  double freeboard{};
  bool operator==(const Canoe&) const = default;
};

// Groups the four records as one document. Equality goes through them in declared order and is
// false at the first difference, with doubles compared exactly and no tolerance.
struct SurvivalFile {
  Survival SURVIVAL;
  Fishing FISHING;
  Glide GLIDE;
  Canoe CANOE;
  bool operator==(const SurvivalFile&) const = default;
};

// A record of its own, so the document nests it: {"halterWary": {"walk": 6, "crouch": 3}}. Its
// `walk` is a different member from `Mount::walk`.
struct HalterWary {
  double walk{};
  double crouch{};
  bool operator==(const HalterWary&) const = default;
};

struct Mount {
  double tameSec{};
  double tameFedSec{};
  double reach{};
  HalterWary halterWary;
  double stillWithin{};
  double wadeDepth{};
  double rideSpeed{};
  double bondStart{};
  double bondFed{};
  double bondBrushed{};
  // In milliseconds, while `bondFadePerHour` counts by the hour: one hour is 3600000 ms, so a fade
  // over 1800000 ms is half the hourly value.
  double tendEveryMs{};
  double bondFadePerHour{};
  double loyalBond{};
  double rideEyeLift{};
  double followFrom{};
  double walk{};
  double trot{};
  double gallop{};
  double whistleMs{};
  double whistleFrom{};
  bool operator==(const Mount&) const = default;
};

struct Mounts {
  Mount MOUNT;
  bool operator==(const Mounts&) const = default;
};

}  // namespace tables

namespace tables::schema {

#define TABLES_M(key) TABLES_MEMBER(Survival, key)
// The table holds pointers to members, not values, so one constant table serves for reading and
// writing any `Survival` object.
template <>
inline constexpr auto of<Survival> = record<Survival>(
    "Survival",
    TABLES_M(maxHealth), TABLES_M(maxHunger), TABLES_M(hungerPerSec),
    TABLES_M(starveDamagePerSec), TABLES_M(regenPerSec), TABLES_M(regenMinHunger),
    TABLES_M(fedHunger), TABLES_M(fedRegenPerSec), TABLES_M(regenDelayMs),
    TABLES_M(homeFeedPerSec), TABLES_M(fireHealPerSec), TABLES_M(fireReach),
    TABLES_M(eatAmount), TABLES_M(respawnMs), TABLES_M(armorReduction),
    TABLES_M(dropLifetimeSec), TABLES_M(soldierDropSec));
#undef TABLES_M

#define TABLES_M(key) TABLES_MEMBER(Fishing, key)
template <>
inline constexpr auto of<Fishing> = record<Fishing>(
    "Fishing",
    TABLES_M(castDistance), TABLES_M(biteMinSec), TABLES_M(biteMaxSec),
    TABLES_M(shoalBiteMaxSec), TABLES_M(shoalRadius), TABLES_M(windowSec), TABLES_M(leashM));
#undef TABLES_M

#define TABLES_M(key) TABLES_MEMBER(Glide, key)
// `inline` lets several source files include this header and share one definition of the table.
template <>
inline constexpr auto of<Glide> = record<Glide>(
    "Glide",
    TABLES_M(openFall), TABLES_M(room), TABLES_M(speed), TABLES_M(slow), TABLES_M(fast),
    TABLES_M(sinkSlow), TABLES_M(sinkFast), TABLES_M(turn), TABLES_M(ceiling),
    TABLES_M(fireLift), TABLES_M(fireReach), TABLES_M(fireTop), TABLES_M(ridgeLift),
    TABLES_M(ridgeTop));
#undef TABLES_M

// The short macro is defined anew for each record and undefined after it, so the record type named
// here must match the one in the table below; a pointer to another type's member would not
// convert.
#define TABLES_M(key) TABLES_MEMBER(Canoe, key)
template <>
inline constexpr auto of<Canoe> = record<Canoe>(
    "Canoe",
    TABLES_M(speed), TABLES_M(strokeImpulse), TABLES_M(drag), TABLES_M(sideDrag),
    TABLES_M(turnPerStroke), TABLES_M(current), TABLES_M(seat), TABLES_M(freeboard));
#undef TABLES_M

#define TABLES_M(key) TABLES_MEMBER(SurvivalFile, key)
template <>
inline constexpr auto of<SurvivalFile> = record<SurvivalFile>(
    "SurvivalFile",
    TABLES_M(SURVIVAL), TABLES_M(FISHING), TABLES_M(GLIDE), TABLES_M(CANOE));
#undef TABLES_M

#define TABLES_M(key) TABLES_MEMBER(HalterWary, key)
template <>
inline constexpr auto of<HalterWary> = record<HalterWary>(
    "HalterWary",
    TABLES_M(walk), TABLES_M(crouch));
#undef TABLES_M

#define TABLES_M(key) TABLES_MEMBER(Mount, key)
// `halterWary` takes one place in the array form, the fourth, and its own two values stay nested:
// [8, 4, 2, [6, 3], ...] sets reach = 2, then walk = 6 and crouch = 3 inside it.
template <>
inline constexpr auto of<Mount> = record<Mount>(
    "Mount",
    TABLES_M(tameSec), TABLES_M(tameFedSec), TABLES_M(reach), TABLES_M(halterWary),
    TABLES_M(stillWithin), TABLES_M(wadeDepth), TABLES_M(rideSpeed), TABLES_M(bondStart),
    TABLES_M(bondFed), TABLES_M(bondBrushed), TABLES_M(tendEveryMs), TABLES_M(bondFadePerHour),
    TABLES_M(loyalBond), TABLES_M(rideEyeLift), TABLES_M(followFrom), TABLES_M(walk),
    TABLES_M(trot), TABLES_M(gallop), TABLES_M(whistleMs), TABLES_M(whistleFrom));
#undef TABLES_M

#define TABLES_M(key) TABLES_MEMBER(Mounts, key)
// A single entry still makes a record, so the document keeps its outer object around `MOUNT`.
template <>
inline constexpr auto of<Mounts> = record<Mounts>(
    "Mounts",
    TABLES_M(MOUNT));
#undef TABLES_M

}  // namespace tables::schema
