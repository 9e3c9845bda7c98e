// Records of the classes, relics and callouts documents: player classes and
// their perk factors, relics, marks, waypoints and chat.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tables/ordered_map.hpp"
#include "tables/schema.hpp"

namespace tables {

// Describes three documents, whose roots are `Classes`, `Relics` and `Callouts`; the other records
// here are held by value inside them. The structs carry the data, and the tables below them tell
// the decoder and the writer which key belongs to which member. Since the key text is made from
// the member's name, renaming a member also renames its key in the document. The upper-case names
// are keys too, so their case must stay as it is.
struct ClassDef {
  std::string name;
  std::string color;
  std::string line;
  std::vector<std::string> perks;
  bool operator==(const ClassDef&) const = default;
};

// A default-built record holds 0 throughout, which is not a neutral multiplier: a factor that
// changes nothing would be 1. Read these from a loaded document, not from a fresh `ClassPerks{}`.
struct ClassPerks {
  double rulerClaimCost{};
  double architectBuildCost{};
  double architectBuildRate{};
  double soldierDealt{};
  double soldierTaken{};
  double scoutSpeed{};
  double scoutSight{};
  double scoutMarkTtl{};
  double scoutMarkRange{};
  double provisionerGather{};
  bool operator==(const ClassPerks&) const = default;
};

struct Classes {
  OrderedMap<ClassDef> CLASSES;
  // A list of its own, not derived from the keys of `CLASSES`; the type doesn't check that the two
  // agree, so change both together.
  std::vector<std::string> CLASS_IDS;
  ClassPerks CLASS_PERKS;
  // Needs a JSON true or false; the numbers 0 and 1 don't fit a bool member.
  bool CLASSES_ON{};
  bool operator==(const Classes&) const = default;
};

struct RelicDef {
  std::string item;
  std::string found;
  bool operator==(const RelicDef&) const = default;
};

struct Relics {
  OrderedMap<RelicDef> RELICS;
  std::vector<std::string> RELIC_KINDS;
  // Stored in the unit of its key, unlike the Ms members of the callout records: 24 stays 24 and
  // is not turned into milliseconds.
  double RELIC_RETURN_HOURS{};
  double RELIC_SEEN_WITHIN{};
  bool operator==(const Relics&) const = default;
};

struct CalloutRules {
  double markRange{};
  double markTtlMs{};
  // Unsigned, so subtracting a larger count from it wraps round instead of going below zero;
  // compare before subtracting.
  uint32_t maxMarks{};
  double markIntervalMs{};
  double waypointIntervalMs{};
  bool operator==(const CalloutRules&) const = default;
};

struct Chat {
  uint32_t maxLength{};
  double everyMs{};
  std::vector<std::string> quick;
  bool operator==(const Chat&) const = default;
};

struct Callouts {
  CalloutRules CALLOUTS;
  Chat CHAT;
  bool operator==(const Callouts&) const = default;
};

}  // namespace tables

namespace tables::schema {

#define TABLES_M(key) TABLES_MEMBER(ClassDef, key)
// The string is the type name shown in error texts and is not a JSON key, so it can differ from
// the key that holds the record.
template <>
inline constexpr auto of<ClassDef> = record<ClassDef>(
    "ClassDef",
    TABLES_M(name), TABLES_M(color), TABLES_M(line), TABLES_M(perks));
#undef TABLES_M

#define TABLES_M(key) TABLES_MEMBER(ClassPerks, key)
template <>
inline constexpr auto of<ClassPerks> = record<ClassPerks>(
    "ClassPerks",
    TABLES_M(rulerClaimCost), TABLES_M(architectBuildCost), TABLES_M(architectBuildRate),
    TABLES_M(soldierDealt), TABLES_M(soldierTaken), TABLES_M(scoutSpeed), TABLES_M(scoutSight),
    TABLES_M(scoutMarkTtl), TABLES_M(scoutMarkRange), TABLES_M(provisionerGather));
#undef TABLES_M

#define TABLES_M(key) TABLES_MEMBER(Classes, key)
// Nested records are listed like plain values; their kind follows from the member's C++ type, so
// `CLASS_PERKS` leads on to `of<ClassPerks>`.
template <>
inline constexpr auto of<Classes> = record<Classes>(
    "Classes",
    TABLES_M(CLASSES), TABLES_M(CLASS_IDS), TABLES_M(CLASS_PERKS), TABLES_M(CLASSES_ON));
#undef TABLES_M

#define TABLES_M(key) TABLES_MEMBER(RelicDef, key)
template <>
inline constexpr auto of<RelicDef> = record<RelicDef>(
    "RelicDef",
    TABLES_M(item), TABLES_M(found));
#undef TABLES_M

#define TABLES_M(key) TABLES_MEMBER(Relics, key)
template <>
inline constexpr auto of<Relics> = record<Relics>(
    "Relics",
    TABLES_M(RELICS), TABLES_M(RELIC_KINDS), TABLES_M(RELIC_RETURN_HOURS),
    TABLES_M(RELIC_SEEN_WITHIN));
#undef TABLES_M

#define TABLES_M(key) TABLES_MEMBER(CalloutRules, key)
template <>
inline constexpr auto of<CalloutRules> = record<CalloutRules>(
    "CalloutRules",
    TABLES_M(markRange), TABLES_M(markTtlMs), TABLES_M(maxMarks), TABLES_M(markIntervalMs),
    TABLES_M(waypointIntervalMs));
#undef TABLES_M

#define TABLES_M(key) TABLES_MEMBER(Chat, key)
// In array form [120, 500, ["hi"]] gives maxLength = 120, everyMs = 500 and one quick text.
template <>
inline constexpr auto of<Chat> = record<Chat>(
    "Chat",
    TABLES_M(maxLength), TABLES_M(everyMs), TABLES_M(quick));
#undef TABLES_M

#define TABLES_M(key) TABLES_MEMBER(Callouts, key)
template <>
inline constexpr auto of<Callouts> = record<Callouts>(
    "Callouts",
    TABLES_M(CALLOUTS), TABLES_M(CHAT));
#undef TABLES_M

}  // namespace tables::schema
