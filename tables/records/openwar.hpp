// Records of the open war document: soldiers from barracks, blows against
// buildings, repair, the keep, raids, watchtowers, citizens and mending
// (read only by the scripts).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tables/ordered_map.hpp"
#include "tables/schema.hpp"

namespace tables {

// Holds the open war tuning as plain values and lists the members beside their JSON keys, so the
// decoder and the writer can walk the document by its table. `OpenWarFile` is the root object and
// `OpenWar` the object under its one key. A decoded value reaches its member through the member
// pointer in `of<OpenWar>`. A new member needs both a line in the struct and an entry in the
// table: with the first alone it keeps its default, yet still takes part in `==`.
struct OpenWar {
  std::string rules;
  // Takes an integer token from 0 to 4294967295, so 2.5 or -1 doesn't fit; the double members take
  // 2.5 as well as 2.
  uint32_t perBarracks{};
  double trainSec{};
  double trainFood{};
  double sight{};
  // Nothing converts units on the way in: 1500 is stored as 1500 under a Ms key and under a Sec
  // key alike, so bring both to one unit before comparing them.
  double windupMs{};
  double swingMs{};
  double buildingBlow{};
  double personBuildingShare{};
  double torchBuildingShare{};
  double pingRadius{};
  double orderSec{};
  double defendRadius{};
  double attackRadius{};
  double repairPerSec{};
  double repairAfterSec{};
  double dousePerSec{};
  double douseClearOf{};
  double rekindleSec{};
  double plunderShare{};
  // Decoded apart from `keepNames`; the type doesn't tie the two lengths, so code that pairs them
  // by index relies on the document for that.
  std::vector<double> keepHp;
  std::vector<std::string> keepNames;
  double keepOpenShare{};
  double keepShootsFrom{};
  double carryWithin{};
  double raidRange{};
  double raidCalmSec{};
  double towerSight{};
  double towerSightPerM{};
  double towerSightMax{};
  double towerCalmSec{};
  double towerShotRange{};
  double towerShotSec{};
  double towerShotDamage{};
  double citizensOutSec{};
  uint32_t citizensShown{};
  double citizenHealth{};
  double villagerDownMs{};
  double villagerKillDamage{};
  double citizenRun{};
  double citizenFleeWithin{};
  double citizenSight{};
  double citizenLeash{};
  double armedDamage{};
  double armedReach{};
  double armedEveryMs{};
  double shelterWithin{};
  double mendWithin{};
  double mendAfterSec{};
  double mendPerSec{};
  bool operator==(const OpenWar&) const = default;
};

struct OpenWarFile {
  OpenWar OPEN_WAR;
  bool operator==(const OpenWarFile&) const = default;
};

}  // namespace tables

namespace tables::schema {

#define TABLES_M(key) TABLES_MEMBER(OpenWar, key)
// Entry order is part of the format, because a record may also be a JSON array of its members: one
// that starts "x", 4, 30 gives rules = "x", perBarracks = 4, trainSec = 30.
template <>
inline constexpr auto of<OpenWar> = record<OpenWar>(
    "OpenWar",
    TABLES_M(rules), TABLES_M(perBarracks), TABLES_M(trainSec), TABLES_M(trainFood),
    TABLES_M(sight), TABLES_M(windupMs), TABLES_M(swingMs), TABLES_M(buildingBlow),
    TABLES_M(personBuildingShare), TABLES_M(torchBuildingShare), TABLES_M(pingRadius),
    TABLES_M(orderSec), TABLES_M(defendRadius), TABLES_M(attackRadius), TABLES_M(repairPerSec),
    TABLES_M(repairAfterSec), TABLES_M(dousePerSec), TABLES_M(douseClearOf),
    TABLES_M(rekindleSec), TABLES_M(plunderShare), TABLES_M(keepHp), TABLES_M(keepNames),
    TABLES_M(keepOpenShare), TABLES_M(keepShootsFrom), TABLES_M(carryWithin),
    TABLES_M(raidRange), TABLES_M(raidCalmSec), TABLES_M(towerSight), TABLES_M(towerSightPerM),
    TABLES_M(towerSightMax), TABLES_M(towerCalmSec), TABLES_M(towerShotRange),
    TABLES_M(towerShotSec), TABLES_M(towerShotDamage), TABLES_M(citizensOutSec),
    TABLES_M(citizensShown), TABLES_M(citizenHealth), TABLES_M(villagerDownMs),
    TABLES_M(villagerKillDamage), TABLES_M(citizenRun), TABLES_M(citizenFleeWithin),
    TABLES_M(citizenSight), TABLES_M(citizenLeash), TABLES_M(armedDamage), TABLES_M(armedReach),
    TABLES_M(armedEveryMs), TABLES_M(shelterWithin), TABLES_M(mendWithin),
    TABLES_M(mendAfterSec), TABLES_M(mendPerSec));
#undef TABLES_M

#define TABLES_M(key) TABLES_MEMBER(OpenWarFile, key)
template <>
inline constexpr auto of<OpenWarFile> = record<OpenWarFile>(
    "OpenWarFile",
    TABLES_M(OPEN_WAR));
#undef TABLES_M

}  // namespace tables::schema
