// Records of the combat and soldiers documents: stamina and fighting tuning,
// the weapons, shots and throws; the soldier kinds (read only by the scripts).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tables/ordered_map.hpp"
#include "tables/schema.hpp"

namespace tables {

// Apart from swingCost, all members are doubles, so the compiler cannot tell a duration from a
// distance or a cost. Ms and PerSec names sit side by side: a rate of 10 per second over 250 ms
// amounts to 2.5, not 2500.
struct Combat {
  double maxStamina{};
  double staminaRegen{};
  double regenDelayMs{};
  double sprintPerSec{};
  double eatStamina{};
  // A map rather than a single cost, so a reader must handle a key that is not listed; `find`
  // returns nullptr for it.
  OrderedMap<double> swingCost;
  double dodgeCost{};
  double dodgeMs{};
  double dodgeCooldownMs{};
  double dodgeDistance{};
  double guardTaken{};
  double guardCos{};
  double guardCostBase{};
  double guardCostPerDamage{};
  double parryWindowMs{};
  double parryStaggerMs{};
  double guardSpeed{};
  double knockback{};
  double hitKick{};
  double heavyBlow{};
  double staggerMs{};
  double staggerSpeed{};
  double unhorseMs{};
  double botWindupMs{};
  double hitStopMs{};
  double hitStopMaxMs{};
  bool operator==(const Combat&) const = default;
};

// The first four members always have a value and the other six may be absent. For `thrown` and
// `tool`, `if (def.thrown)` tests presence, not the flag, and is true even for a stored false. Use
// `value_or(false)` to read the flag itself.
struct WeaponDef {
  std::string name;
  double damage{};
  double range{};
  double cooldownMs{};
  // Absent and 0 are different states here, so `value_or` with a fallback replaces a missing
  // windup but leaves an explicit 0 alone.
  std::optional<double> windupMs;
  std::optional<std::string> item;
  std::optional<double> chop;
  std::optional<bool> thrown;
  std::optional<std::string> ammo;
  std::optional<bool> tool;
  bool operator==(const WeaponDef&) const = default;
};

// The minimum and maximum pairs are independent numbers, and the type does not enforce their
// order. With equal ends the difference is 0, which matters to code that divides by it.
struct Bow {
  double fullDrawSec{};
  double minSpeed{};
  double maxSpeed{};
  double gravity{};
  double loft{};
  double minDamage{};
  double maxDamage{};
  double stamina{};
  double holdSec{};
  double drainPerSec{};
  bool operator==(const Bow&) const = default;
};

// Shares five field names with SpearThrow but in another order. A positional initialiser starting
// {10, 20} sets damage 10 and speed 20 here, but speed 10 and gravity 20 there.
struct Throw {
  double damage{};
  double speed{};
  double gravity{};
  double loft{};
  double cooldownMs{};
  double lifetimeSec{};
  double hitRadius{};
  bool operator==(const Throw&) const = default;
};

// A separate type from Throw, without lifetimeSec and hitRadius, so the two cannot be assigned or
// compared to each other.
struct SpearThrow {
  double speed{};
  double gravity{};
  double loft{};
  double damage{};
  double cooldownMs{};
  bool operator==(const SpearThrow&) const = default;
};

struct Together {
  double radius{};
  double taken{};
  bool operator==(const Together&) const = default;
};

// WEAPONS already keeps document order, yet WEAPON_ORDER is a list of its own and may differ from
// it in order or content. Look up each listed key and allow for nullptr.
struct CombatFile {
  Combat COMBAT;
  OrderedMap<WeaponDef> WEAPONS;
  std::vector<std::string> WEAPON_ORDER;
  Bow BOW;
  Throw THROW;
  SpearThrow SPEAR_THROW;
  Together TOGETHER;
  bool operator==(const CombatFile&) const = default;
};

// `weapon` is text, not a link to a WeaponDef. The loader decodes the soldiers and combat
// documents independently, so following this name takes a lookup that may fail.
struct SoldierDef {
  std::string name;
  std::string weapon;
  double health{};
  double damage{};
  double reach{};
  double speed{};
  std::optional<std::string> needs;
  std::optional<double> range;
  std::optional<bool> mounted;
  bool operator==(const SoldierDef&) const = default;
};

// Pairs a map with a separate order list, as CombatFile does, so the two have to be changed
// together when a kind is added or removed.
struct Soldiers {
  OrderedMap<SoldierDef> SOLDIERS;
  std::vector<std::string> SOLDIER_ORDER;
  bool operator==(const Soldiers&) const = default;
};

}  // namespace tables

namespace tables::schema {

#define TABLES_M(key) TABLES_MEMBER(Combat, key)
// With 26 fields in the struct and 26 here, comparing the counts is a quick check that none was
// forgotten after an edit.
template <>
inline constexpr auto of<Combat> = record<Combat>(
    "Combat",
    TABLES_M(maxStamina), TABLES_M(staminaRegen), TABLES_M(regenDelayMs),
    TABLES_M(sprintPerSec), TABLES_M(eatStamina), TABLES_M(swingCost), TABLES_M(dodgeCost),
    TABLES_M(dodgeMs), TABLES_M(dodgeCooldownMs), TABLES_M(dodgeDistance), TABLES_M(guardTaken),
    TABLES_M(guardCos), TABLES_M(guardCostBase), TABLES_M(guardCostPerDamage),
    TABLES_M(parryWindowMs), TABLES_M(parryStaggerMs), TABLES_M(guardSpeed),
    TABLES_M(knockback), TABLES_M(hitKick), TABLES_M(heavyBlow), TABLES_M(staggerMs),
    TABLES_M(staggerSpeed), TABLES_M(unhorseMs), TABLES_M(botWindupMs), TABLES_M(hitStopMs),
    TABLES_M(hitStopMaxMs));
#undef TABLES_M

#define TABLES_M(key) TABLES_MEMBER(WeaponDef, key)
template <>
inline constexpr auto of<WeaponDef> = record<WeaponDef>(
    "WeaponDef",
    TABLES_M(name), TABLES_M(damage), TABLES_M(range), TABLES_M(cooldownMs), TABLES_M(windupMs),
    TABLES_M(item), TABLES_M(chop), TABLES_M(thrown), TABLES_M(ammo), TABLES_M(tool));
#undef TABLES_M

#define TABLES_M(key) TABLES_MEMBER(Bow, key)
template <>
inline constexpr auto of<Bow> = record<Bow>(
    "Bow",
    TABLES_M(fullDrawSec), TABLES_M(minSpeed), TABLES_M(maxSpeed), TABLES_M(gravity),
    TABLES_M(loft), TABLES_M(minDamage), TABLES_M(maxDamage), TABLES_M(stamina),
    TABLES_M(holdSec), TABLES_M(drainPerSec));
#undef TABLES_M

#define TABLES_M(key) TABLES_MEMBER(Throw, key)
template <>
inline constexpr auto of<Throw> = record<Throw>(
    "Throw",
    TABLES_M(damage), TABLES_M(speed), TABLES_M(gravity), TABLES_M(loft), TABLES_M(cooldownMs),
    TABLES_M(lifetimeSec), TABLES_M(hitRadius));
#undef TABLES_M

#define TABLES_M(key) TABLES_MEMBER(SpearThrow, key)
// Follows SpearThrow's own order, with damage fourth, so do not copy the list from Throw, where
// damage comes first.
template <>
inline constexpr auto of<SpearThrow> = record<SpearThrow>(
    "SpearThrow",
    TABLES_M(speed), TABLES_M(gravity), TABLES_M(loft), TABLES_M(damage), TABLES_M(cooldownMs));
#undef TABLES_M

#define TABLES_M(key) TABLES_MEMBER(Together, key)
template <>
inline constexpr auto of<Together> = record<Together>(
    "Together",
    TABLES_M(radius), TABLES_M(taken));
#undef TABLES_M

#define TABLES_M(key) TABLES_MEMBER(CombatFile, key)
// The member records are described above this point, which lets the whole document be described by
// naming its parts.
template <>
inline constexpr auto of<CombatFile> = record<CombatFile>(
    "CombatFile",
    TABLES_M(COMBAT), TABLES_M(WEAPONS), TABLES_M(WEAPON_ORDER), TABLES_M(BOW), TABLES_M(THROW),
    TABLES_M(SPEAR_THROW), TABLES_M(TOGETHER));
#undef TABLES_M

// SoldierDef stands apart from CombatFile's nesting; it is reached through Soldiers, described
// next.
#define TABLES_M(key) TABLES_MEMBER(SoldierDef, key)
template <>
inline constexpr auto of<SoldierDef> = record<SoldierDef>(
    "SoldierDef",
    TABLES_M(name), TABLES_M(weapon), TABLES_M(health), TABLES_M(damage), TABLES_M(reach),
    TABLES_M(speed), TABLES_M(needs), TABLES_M(range), TABLES_M(mounted));
#undef TABLES_M

#define TABLES_M(key) TABLES_MEMBER(Soldiers, key)
template <>
inline constexpr auto of<Soldiers> = record<Soldiers>(
    "Soldiers",
    TABLES_M(SOLDIERS), TABLES_M(SOLDIER_ORDER));
#undef TABLES_M

}  // namespace tables::schema
