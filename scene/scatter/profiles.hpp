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
// bark when all three of its bark values are below 0.5 and its nine
// position values are numbers from -1,000 to 1,000 (a corner at infinity,
// or at 1e30, would give a trunk of that reach, which would push the walker
// out as far; no tree's bark comes near the bound). The profile
// builder then passes over bark that is a thin card by its shape and
// normals (`trunks::thick`). The index may start with one UTF-8 byte order
// mark.
//
// What was read is said in one line per process (`profiles_report`): the
// good line only when all 20 models have bark that some tree can use as a
// trunk, otherwise one warning naming each model without a trunk and why,
// or why the index could not be read.
// A tree whose model has no trunk still stops the walker at its kind's
// fixed circle (the scattered objects' collision radius times the tree's
// scale); a trunk only adds to that.
#pragma once

#include <array>
#include <cstdint>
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

// Why a model gave no trunk shape; the first that applies, in this order.
enum class ModelFault : uint8_t {
  None,          // the model has bark that some tree can use
  Missing,       // no entry in the index has its key
  BadCount,      // "count" is not a whole number of 0 or more
  BadOffset,     // "offset" is not a whole number of 0 or more
  PastEnd,       // its 10 c floats run past the end of the vertex file (a count
                 // or offset too large for any file, such as 1e300, included)
  NoBark,        // read, but no bark reaches out above the ground: none of its
                 // triangles is bark (count 0 included), or its bark lies
                 // entirely below y = 0 or on the axis
  Cards,         // it has bark triangles, but every one is a thin card
  WithinCircle,  // it has bark, but its widest reach anywhere times the
                 // largest horizontal stretch of its kind's trees (1.15 for
                 // a pine or a broadleaf, 1 for a fruit tree or a cactus) is
                 // at most its kind's circle radius: no tree of it can ever
                 // get a trunk
};

struct LoadedProfiles {
  // Exactly 20 profiles, or null when the index is missing, is not JSON,
  // not a JSON object or has no "models" array. A model that is missing, duplicated after its first
  // entry, has a count or offset that is not a non-negative whole number, or
  // whose floats run past the vertex file, gets an empty profile (which
  // never pushes); the other slots are unaffected.
  std::shared_ptr<const trunks::Profiles> profiles;
  // Per profile index, why it gives no trunk (all None when `profiles` is
  // null).
  std::array<ModelFault, kProfileCount> faults{};
  // Why an index that is there gave no profiles, as a clause after its
  // path: "is not JSON (number out of range at line 1 column 40)", "is not
  // a JSON object", "has no \"models\" array". Empty when there are
  // profiles, and for an index of no text at all, which is how the engine
  // hands over a missing file. Short and of printable ASCII whatever the
  // file holds: the JSON reader's reasons are fixed words and a place.
  std::string index_fault;
  double ms = 0;  // time spent building, milliseconds
};
LoadedProfiles load_profiles(std::string_view index_json, std::string_view vertex_bytes);

// The one line to say after loading: `good` (said through the engine's
// print) only when all 20 models have bark some tree can use, "scatter:
// the trees' bark for the walker, 20 models in 1.5 ms"; otherwise a
// warning. With some models read it counts them and names the others
// grouped by fault:
//   scatter: the trees' bark for the walker, 18 of 20 models in 0.4 ms;
//   models without a trunk (their trees stop the player at a fixed circle
//   only): not in veg.json: pine|0|3; no bark: fruit|0|0
// (one line); the groups in the order of ModelFault, "bark within the
// fixed circle" last. With no profiles at all, the index missing:
//   scatter: no trees' bark for the walker in res://models/world/veg.json
//   and veg.bin: trees stop the player at a fixed circle only
// or there but not an index, with the reason (`index_fault`):
//   scatter: no trees' bark for the walker: res://models/world/veg.json is
//   not JSON (recursion limit exceeded at line 1 column 513); trees stop
//   the player at a fixed circle only
struct ProfilesReport {
  bool good = false;
  std::string text;
};
ProfilesReport profiles_report(const LoadedProfiles& loaded);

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
