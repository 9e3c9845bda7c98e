// Records of the world document: world size and chunking, water levels, the
// eleven biomes, scatter kinds and sizes, seed flags, ages, day length and the
// player's movement constants.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tables/ordered_map.hpp"
#include "tables/schema.hpp"

namespace tables {

// One value of a two-way name table: an unsigned 32-bit number or a text.
// Decoding tries the number first, so the string "5" stays text.
struct EnumEntry {
  std::variant<uint32_t, std::string> value;

  bool is_number() const noexcept { return value.index() == 0; }
  // The number, or none for a text entry.
  std::optional<uint32_t> number() const noexcept {
    if (const auto* n = std::get_if<uint32_t>(&value)) return *n;
    return std::nullopt;
  }
  // The text, or nullptr for a number entry.
  const std::string* text() const noexcept { return std::get_if<std::string>(&value); }
  bool operator==(const EnumEntry&) const = default;
};

struct BiomeDef {
  std::string name;
  uint32_t ground{};  // colour 0xRRGGBB
  double grass{};
  uint32_t grassColor{};  // colour 0xRRGGBB, 0 where there is no grass
  OrderedMap<double> scatter;  // density by scatter kind name
  bool operator==(const BiomeDef&) const = default;
};

struct ZelkDef {
  std::string id;
  std::string name;
  std::vector<std::string> resources;
  std::vector<std::string> vehicles;
  bool operator==(const ZelkDef&) const = default;
};

// Lengths in world units (metres), times in seconds unless the key says Ms.
struct World {
  double WORLD_SIZE{};
  double CHUNK_SIZE{};
  double SEA_LEVEL{};
  double SWIM_DEPTH{};
  double PAD_MAX_CUT{};
  double PAD_BANK{};
  OrderedMap<BiomeDef> BIOMES;  // keyed by biome number in decimal
  OrderedMap<EnumEntry> Biome;  // number text -> name, name -> number
  std::vector<std::string> SCATTER_KINDS;
  double SCATTER_CELL{};
  OrderedMap<double> SCATTER_RADIUS;
  OrderedMap<double> SCATTER_HEIGHT;
  uint32_t ROCK_COLOR{};
  uint32_t GEN_V2{};
  uint32_t GEN_GROVES{};
  OrderedMap<ZelkDef> ZELK;
  ZelkDef PRIMITIVE;
  double DAY_LENGTH_SEC{};
  double START_TIME_OF_DAY{};
  double GRAVITY{};
  double JUMP_SPEED{};
  double WALK_SPEED{};
  double RUN_SPEED{};
  double SWIM_SPEED{};
  double EYE_HEIGHT{};
  double CROUCH_EYE_DROP{};
  double PLAYER_RADIUS{};
  double INTERACT_RANGE{};
  double MOVE_SEND_INTERVAL_MS{};
  bool operator==(const World&) const = default;
};

}  // namespace tables

namespace tables::schema {

#define TABLES_M(key) TABLES_MEMBER(BiomeDef, key)
template <>
inline constexpr auto of<BiomeDef> = record<BiomeDef>(
    "BiomeDef", TABLES_M(name), TABLES_M(ground), TABLES_M(grass), TABLES_M(grassColor),
    TABLES_M(scatter));
#undef TABLES_M

#define TABLES_M(key) TABLES_MEMBER(ZelkDef, key)
template <>
inline constexpr auto of<ZelkDef> = record<ZelkDef>(
    "ZelkDef", TABLES_M(id), TABLES_M(name), TABLES_M(resources), TABLES_M(vehicles));
#undef TABLES_M

#define TABLES_M(key) TABLES_MEMBER(World, key)
template <>
inline constexpr auto of<World> = record<World>(
    "World", TABLES_M(WORLD_SIZE), TABLES_M(CHUNK_SIZE), TABLES_M(SEA_LEVEL),
    TABLES_M(SWIM_DEPTH), TABLES_M(PAD_MAX_CUT), TABLES_M(PAD_BANK), TABLES_M(BIOMES),
    TABLES_M(Biome), TABLES_M(SCATTER_KINDS), TABLES_M(SCATTER_CELL), TABLES_M(SCATTER_RADIUS),
    TABLES_M(SCATTER_HEIGHT), TABLES_M(ROCK_COLOR), TABLES_M(GEN_V2), TABLES_M(GEN_GROVES),
    TABLES_M(ZELK), TABLES_M(PRIMITIVE), TABLES_M(DAY_LENGTH_SEC), TABLES_M(START_TIME_OF_DAY),
    TABLES_M(GRAVITY), TABLES_M(JUMP_SPEED), TABLES_M(WALK_SPEED), TABLES_M(RUN_SPEED),
    TABLES_M(SWIM_SPEED), TABLES_M(EYE_HEIGHT), TABLES_M(CROUCH_EYE_DROP),
    TABLES_M(PLAYER_RADIUS), TABLES_M(INTERACT_RANGE), TABLES_M(MOVE_SEND_INTERVAL_MS));
#undef TABLES_M

}  // namespace tables::schema
