// The trees' trunk profiles for the walker's collision, built once per
// process from the vegetation model files that ship with the game's
// resources: the model index "res://models/world/veg.json" and the vertex
// file "res://models/world/veg.bin". The engine side reads the two files and
// hands their bytes here; this module parses them and builds the 20 profiles
// in a fixed order (the index the rebuild stores in its trunk records).
//
// Profile index and model key:
//   0..4    "pine|0|0" .. "pine|0|4"
//   5..15   "broadleaf|0|0" .. "broadleaf|0|10"
//   16      "fruit|0|0"
//   17..19  "cactus|0|0" .. "cactus|0|2"
//
// Index file: a JSON object whose "models" array holds objects with "key"
// (text), "count" (vertices) and "offset" (the model's first float in the
// vertex file). Vertex file: little-endian 32-bit floats. A model with count
// c and offset o owns the 10 c floats from o on, in planes of c vertices:
// positions (3 c), normals (3 c), 3 c not read here, one bark value per
// vertex (c). Vertices 3t, 3t + 1, 3t + 2 form triangle t; a triangle is
// bark when all three of its bark values are below 0.5.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "sim/trunks/trunks.hpp"

namespace scene::scatter {

inline constexpr std::size_t kProfileCount = 20;
inline constexpr std::string_view kVegIndexPath = "res://models/world/veg.json";
inline constexpr std::string_view kVegDataPath = "res://models/world/veg.bin";

// The model key of profile index i (0..19).
std::string model_key(std::size_t i);

// The vertex file's floats: consecutive 4-byte little-endian groups from the
// start; a trailing group of fewer than 4 bytes is ignored.
std::vector<float> model_floats(std::string_view bytes);

struct LoadedProfiles {
  // Exactly 20 profiles, or null when the index is not JSON or has no
  // "models" array. A model that is missing, duplicated after its first
  // entry, has a count or offset that is not a non-negative whole number, or
  // whose floats run past the vertex file, gets an empty profile (which
  // never pushes); the other slots are unaffected.
  std::shared_ptr<const trunks::Profiles> profiles;
  double ms = 0;  // time spent building, milliseconds
};
LoadedProfiles load_profiles(std::string_view index_json, std::string_view vertex_bytes);

// The line reported after loading: "scatter: the trees' bark for the
// walker, 20 models in 1.5 ms".
std::string profiles_report(std::size_t count, double ms);

// A load-once slot: the first `get` runs the loader (other callers wait for
// it); every call returns what it produced, for the rest of the slot's life.
// A null result is final too.
class ProfileSlot {
 public:
  using Loader = std::function<std::shared_ptr<const trunks::Profiles>()>;
  std::shared_ptr<const trunks::Profiles> get(const Loader& loader);
  // Whether a loader has run.
  bool loaded() const;

 private:
  mutable std::mutex mutex_;
  bool loaded_ = false;
  std::shared_ptr<const trunks::Profiles> value_;
};

// The process-wide slot (read once per process; files changed later are not
// read again until the process restarts).
ProfileSlot& process_profiles();

}  // namespace scene::scatter
