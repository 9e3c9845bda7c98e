// The scatter rebuild: the background job that makes sure every chunk item
// list within about 6.5 chunks of the camera is cached (building the missing
// ones in parallel), then walks their items once and decides for each how it
// is drawn: which model piece, at which level of detail, seen from which
// side, with which transform, tint and extra value. The result is one
// instance buffer per piece key, plus the tree trunks near the camera for
// the walker's collision. Runs on a worker thread over a snapshot of its
// inputs and never touches engine values.
//
// Instance layout, 16 floats: the 3 x 4 transform row by row (orientation
// times the scale along the model's axes (sa, sv, sa), origin in floats 3, 7
// and 11), then tint r, g, b and one extra value.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "scene/scatter/chunk_cache.hpp"
#include "scene/scatter/keys.hpp"
#include "scene/scatter/source.hpp"
#include "sim/trunks/trunks.hpp"

namespace scene::scatter {

// The streaming settings as the scripts set them (stored unchecked). Reaches
// are world units; a reach of 0 or less switches its limit off.
struct Settings {
  double shadow_reach = 194.99494936611666;  // trees and rocks cast shadows within
  double tree_detail = 0;                    // full-detail broadleaf and fruit trees within
  double cast_reach = 0;                     // far instances still casting within
  double reach = 0;                          // impostor reach: full trees within
  double overlap = 0;                        // band where full trees and impostors overlap
  double far_reach = 0;                      // impostors end beyond reach + this
  double lod_move = 32;                      // camera travel that restarts a rebuild
};

// Chunks within this squared chunk distance of the camera's stay cached.
inline constexpr int64_t kKeepChunks2 = 90;
// Chunk coordinates the world's scatter can have items in; the rebuild and
// the queries never look outside them.
inline constexpr int32_t kWorldChunkMin = -2;
inline constexpr int32_t kWorldChunkMax = 130;

struct Job {
  std::shared_ptr<const Source> source;              // the world
  std::shared_ptr<ChunkCache> cache;                 // the streamer's cache
  std::shared_ptr<const KeySet> depleted;            // snapshot; may be null (empty)
  std::shared_ptr<const trunks::Profiles> profiles;  // null: no trunks
  double x = 0, z = 0;                               // camera, world units
  Settings settings;
  unsigned workers = 0;  // chunk builders; 0: the machine's parallelism
};

// Piece kinds: the scatter kinds 0..10, then these.
enum PieceKind : uint8_t { kStump = 11, kBerries = 12, kFruits = 13, kTrees = 14, kHeath = 15 };

struct PieceKey {
  int32_t variant = 0;
  uint8_t kind = 0;  // piece kind 0..15
  uint8_t mode = 0;  // 0 near, 1 far, 3 far but casting, 2 impostor
  int8_t view = -1;  // side seen from, 0..7, or -1 near the camera
  friend bool operator==(const PieceKey&, const PieceKey&) = default;
  friend auto operator<=>(const PieceKey&, const PieceKey&) = default;
};

// "kind|mode|view|variant", e.g. "pine|0|-1|3" or "trees|2|5|0".
std::string piece_text(const PieceKey& key);

struct Piece {
  PieceKey key;
  std::vector<float> values;  // whole instances of 16 floats
};

struct Built {
  std::vector<Piece> pieces;                // ordered by key; none empty
  std::vector<trunks::TrunkPlace> trunks;   // trees near the camera
  uint32_t seed = 0;                        // the seed of the world it ran on
  int64_t chunks = 0;                       // chunk lists drawn from
  int64_t items = 0;                        // draw requests that gave instances
  double ms = 0;                            // duration, milliseconds
};

// The chunks of the window around camera chunk (cx, cz), in visit order: dz
// from -7 to 7, dx from -7 to 7, those within 6.5 chunks and inside the
// world's chunk range. At most 137.
std::vector<ChunkKey> window_chunks(int32_t cx, int32_t cz);

// Runs the job. None when `stop` was requested before it finished. Throws
// what a chunk worker threw (std::bad_alloc, say), or the system's refusal
// of a worker, unchanged: the job then has no result.
std::optional<Built> rebuild(const Job& job, std::stop_token stop = {});

}  // namespace scene::scatter
