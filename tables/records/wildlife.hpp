// Records of the wildlife document: the animal kinds with their shapes, and
// the tuning shared by all wildlife (read only by the scripts).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tables/ordered_map.hpp"
#include "tables/schema.hpp"

namespace tables {

// Describes the wildlife document: a map of animal kinds, each with its own shape records, next to
// one record of shared tuning. `WildlifeFile` is the root; from it the decoder follows the tables
// through `AnimalDef` to the head and the body. Kinds are data, not types, so one more animal
// needs only a new key under `ANIMALS`. Values that a kind may leave out are optionals, and the
// reader must test them before use.
struct AnimalHead {
  double fwd{};
  double up{};
  double low{};
  double r{};
  bool operator==(const AnimalHead&) const = default;
};

struct AnimalBody {
  double back{};
  double front{};
  double r{};
  double top{};
  bool operator==(const AnimalBody&) const = default;
};

struct AnimalDef {
  std::string name;
  double health{};
  double walk{};
  double run{};
  OrderedMap<double> yields;
  // Absent or null leaves this empty, which is not the same as 0. `Wildlife` has a plain `wary`
  // too, and nothing here copies it in when this one is empty.
  std::optional<double> wary;
  // Has three states: true, false and not given. Testing the optional itself asks only whether a
  // value is there, so a given false still counts as true; read the value, or use
  // `value_or(false)`.
  std::optional<bool> predator;
  std::optional<double> damage;
  std::optional<double> reach;
  AnimalHead head;
  AnimalBody body;
  bool operator==(const AnimalDef&) const = default;
};

struct Wildlife {
  double carcassSec{};
  double wary{};
  double companyRadius{};
  uint32_t packMax{};
  double settlementBuffer{};
  bool operator==(const Wildlife&) const = default;
};

struct WildlifeFile {
  // Keeps the order of the document, so a position found by walking the map changes when a kind is
  // inserted before it; the key doesn't.
  OrderedMap<AnimalDef> ANIMALS;
  Wildlife WILDLIFE;
  bool operator==(const WildlifeFile&) const = default;
};

}  // namespace tables

namespace tables::schema {

#define TABLES_M(key) TABLES_MEMBER(AnimalHead, key)
template <>
inline constexpr auto of<AnimalHead> = record<AnimalHead>(
    "AnimalHead",
    TABLES_M(fwd), TABLES_M(up), TABLES_M(low), TABLES_M(r));
#undef TABLES_M

#define TABLES_M(key) TABLES_MEMBER(AnimalBody, key)
template <>
inline constexpr auto of<AnimalBody> = record<AnimalBody>(
    "AnimalBody",
    TABLES_M(back), TABLES_M(front), TABLES_M(r), TABLES_M(top));
#undef TABLES_M

#define TABLES_M(key) TABLES_MEMBER(AnimalDef, key)
// The optional entries keep their places in the array form: wary is the sixth, so leaving it empty
// there takes a null to keep predator seventh.
template <>
inline constexpr auto of<AnimalDef> = record<AnimalDef>(
    "AnimalDef",
    TABLES_M(name), TABLES_M(health), TABLES_M(walk), TABLES_M(run), TABLES_M(yields),
    TABLES_M(wary), TABLES_M(predator), TABLES_M(damage), TABLES_M(reach), TABLES_M(head),
    TABLES_M(body));
#undef TABLES_M

#define TABLES_M(key) TABLES_MEMBER(Wildlife, key)
template <>
inline constexpr auto of<Wildlife> = record<Wildlife>(
    "Wildlife",
    TABLES_M(carcassSec), TABLES_M(wary), TABLES_M(companyRadius), TABLES_M(packMax),
    TABLES_M(settlementBuffer));
#undef TABLES_M

#define TABLES_M(key) TABLES_MEMBER(WildlifeFile, key)
template <>
inline constexpr auto of<WildlifeFile> = record<WildlifeFile>(
    "WildlifeFile",
    TABLES_M(ANIMALS), TABLES_M(WILDLIFE));
#undef TABLES_M

}  // namespace tables::schema
