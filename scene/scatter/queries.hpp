// Synchronous questions about single scatter items, answered from the same
// chunk item lists, keys, model choices and transforms that the rebuild
// draws: the items of some kinds near a point (`nearby`), the drawable data
// of one item for felling it (`felled`), the nearest tree of one trunk model
// (`find_model`), and how a felled tree falls (`fall_way`).
//
// Threads: called on the engine's main thread while rebuild workers may
// fill the same cache. The cache lock is held for one lookup or insertion
// at a time, never while a chunk is built or scanned.
//
// Chunks are fetched in one of three ways: `nearby` builds what is missing
// and stores it in the shared cache; `find_model` builds what is missing
// for the call only; `felled` builds its chunks for the call only;
// `fall_way` sees cached chunks only.
//
// Limits on what the scripts pass: reaches of `nearby` and `find_model`
// above kMaxReach act as kMaxReach, and a negative or not-a-number reach
// finds nothing; their windows are clipped to the world's chunk range
// (kWorldChunkMin..kWorldChunkMax), where every item of the world lies, so
// a far-off point costs nothing and finds what it would have found.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "scene/scatter/chunk_cache.hpp"
#include "scene/scatter/keys.hpp"
#include "scene/scatter/source.hpp"

namespace scene::scatter {

inline constexpr double kMaxReach = 512;

// What the queries read of the streamer.
struct Items {
  const Source* source = nullptr;  // null: no world
  ChunkCache* cache = nullptr;
  const KeySet* depleted = nullptr;
};

struct NearbyHit {
  uint8_t kind = 0;  // 0..10 (a loose stone is a rock, 3)
  float x = 0, y = 0, z = 0, scale = 0;
  bool depleted = false;  // its key is in the set
  bool chopped = false;   // its key followed by "#chop" is
  std::string key;
};

// Every item of one of `kinds` (scatter kind names) within reach of (x, z),
// in window order (cz, then cx, ascending) and record order. Unknown names
// match nothing. Chunks of the window that are missing are built here and
// stored in the cache, even when nothing is asked for.
std::vector<NearbyHit> nearby(const Items& items, double x, double z, double reach,
                              std::span<const std::string> kinds);

struct Felled {
  std::string_view kind;                     // kind name ("rock" for a loose stone)
  std::optional<int64_t> shape;              // trees and rocks: the model variant (rocks 0)
  std::optional<std::array<float, 16>> buf;  // trees and rocks: the instance
  double x = 0, y = 0, z = 0, scale = 0;
};

// The item named by `key` ("cx,cz,id"; cx and cz 32-bit decimal integers
// with an optional sign, parts after the third ignored). None for a key that
// does not parse, an id that no item other than a fill shrub carries, or
// without a world.
std::optional<Felled> felled(const Items& items, std::string_view key);

// Reads "cx,cz,id" as above: the chunk and the id text.
struct ParsedKey {
  int32_t cx = 0, cz = 0;
  std::string_view id;
};
std::optional<ParsedKey> parse_key(std::string_view key);

struct FoundModel {
  float x = 0, y = 0, z = 0, scale = 0;
  int64_t model = 0;
};

// Trunk model numbers: pine variants 0..4, broadleaf variants as 5..15, the
// fruit tree 16, cactus variants as 17..19.
inline constexpr int64_t kModelCount = 20;

// The nearest tree drawn with trunk model `model` within reach of (x, z),
// searched ring by ring of chunks around the point's chunk; the first ring
// with a hit ends the search.
std::optional<FoundModel> find_model(const Items& items, double x, double z, double reach, int64_t model);

struct FallWay {
  float dx = 0, dz = 0;  // horizontal fall direction
  float tilt = 0;        // final tilt from the vertical, radians
};

// How a tree of trunk length `length` (held to 2..40) standing at (x, z)
// falls, pushed toward (away_x, away_z): the turn of up to 75 degrees either
// way that avoids steep ground and neighbours, and how far it tilts before
// the trunk meets the ground. Without a world: the direction, lying flat.
FallWay fall_way(const Items& items, double x, double z, double away_x, double away_z, double length);

}  // namespace scene::scatter
