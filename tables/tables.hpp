// The game data: 18 JSON documents compiled into the library, decoded once on
// first use into one immutable `Tables` value that every subsystem reads
// through `tables()`. Nothing is read from disk and nothing is ever written.
//
// Thread safety: `tables()` may be called from any thread at any time; the
// first call builds the value (concurrent first callers wait for that one
// build), later calls cost one atomic load. The value is never changed or
// destroyed, so references to it and into it stay valid for the process.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "tables/ordered_map.hpp"
#include "tables/records/battle.hpp"
#include "tables/records/buildings.hpp"
#include "tables/records/combat.hpp"
#include "tables/records/items.hpp"
#include "tables/records/meta.hpp"
#include "tables/records/openwar.hpp"
#include "tables/records/player.hpp"
#include "tables/records/protocol.hpp"
#include "tables/records/settlement.hpp"
#include "tables/records/survival.hpp"
#include "tables/records/wildlife.hpp"
#include "tables/records/world.hpp"

namespace tables {

// One registered document: (name, full JSON text). `name` is the short
// lower-case registry name ("world"), compared exactly and with case.
using FileEntry = std::pair<std::string_view, std::string_view>;
inline constexpr size_t kFileCount = 18;

// The document registry in load order: items, recipes, buildings, settlement,
// soldiers, classes, growth, survival, combat, openwar, battle, mounts,
// wildlife, relics, callouts, world, protocol, meta. The texts live as long
// as the process.
extern const std::array<FileEntry, kFileCount> FILES;

// Number of biomes of the world generator (ids 0 to 10).
inline constexpr uint32_t kBiomeCount = 11;

struct Tables {
  Items items;
  Recipes recipes;
  Buildings buildings;
  Settlement settlement;
  Soldiers soldiers;
  Classes classes;
  Growth growth;
  SurvivalFile survival;
  CombatFile combat;
  OpenWarFile openwar;
  BattleFile battle;
  Mounts mounts;
  WildlifeFile wildlife;
  Relics relics;
  Callouts callouts;
  World world;
  Protocol protocol;
  Meta meta;

  // Decodes the 18 registry texts in registry order. A document that does
  // not fit its records is a fatal error naming the document; the build step
  // of `tables()` and has no other caller in the library.
  static Tables load();

  // The `BIOMES` entry whose key is the decimal text of `id`, or nullptr.
  const BiomeDef* biome(uint32_t id) const;
  // The same records as `biome` for the ids 0 to 10, without formatting or
  // hashing (per-sample terrain code); nullptr for any other id or absent key.
  const BiomeDef* biome_indexed(uint32_t id) const noexcept {
    if (id >= kBiomeCount) return nullptr;
    const int32_t pos = biome_pos_[id];
    return pos < 0 ? nullptr : &world.BIOMES.nth(static_cast<size_t>(pos)).second;
  }

  // Recomputes the fast biome index from `world.BIOMES` (done by the build).
  void index_biomes();

 private:
  std::array<int32_t, kBiomeCount> biome_pos_{-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
};

// The registry text of the document called `name`; any other name (a
// different case, an empty text) is a fatal error.
std::string_view file(std::string_view name);

namespace detail {
class Store;
extern Store g_store;
}  // namespace detail

}  // namespace tables

#include "tables/store.hpp"

namespace tables {
// The one process-wide game data, built on first use from any thread. After
// a failed build every call is a fatal error; the build is never retried.
// A build that runs out of memory throws std::bad_alloc to its caller and
// is tried again by the next call.
inline const Tables& tables() { return detail::g_store.get(); }
}  // namespace tables
