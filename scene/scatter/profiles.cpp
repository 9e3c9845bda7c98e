#include "scene/scatter/profiles.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <span>

#include "common/elapsed.hpp"
#include "json/value.hpp"
#include "sim/world/scatter.hpp"

namespace scene::scatter {
namespace {

// A whole number of 0 or more: a JSON integer, or a float with no fraction
// (12.0, 1e300); none for anything else. One beyond what a size holds comes
// back as the largest size: as a count or an offset it can only run past
// the end of the vertex file, and is said to.
std::optional<std::size_t> whole(const json::Value* v) {
  constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
  if (v == nullptr) return std::nullopt;
  if (v->kind() == json::Value::Kind::UInt) {
    if (v->as_uint() > kMax) return kMax;
    return static_cast<std::size_t>(v->as_uint());
  }
  if (v->kind() == json::Value::Kind::Float) {
    const double d = v->as_double();
    if (!(d >= 0) || std::trunc(d) != d) return std::nullopt;  // NaN too
    // The largest size as a double rounds up (to 2^64 for a 64-bit size):
    // anything from there on does not fit.
    if (d >= static_cast<double>(kMax)) return kMax;
    return static_cast<std::size_t>(d);
  }
  return std::nullopt;  // negative integers, text, ...
}

const json::Value* first_model(const json::Array& models, std::string_view key) {
  for (const json::Value& m : models) {
    if (!m.is_object()) continue;
    const json::Value* k = m.find("key");
    if (k != nullptr && k->is_string() && k->as_string() == key) return &m;
  }
  return nullptr;
}

struct BuiltModel {
  trunks::Profile profile;
  ModelFault fault = ModelFault::None;
};

// How far from the model's origin, in any one coordinate, a bark corner may
// lie. A tree at scale 1 stands about 10 units tall (the world's scatter
// heights) and its trunk is far narrower, so no real bark comes anywhere
// near 1,000; a corner beyond it is a broken vertex, and as bark it would
// give a trunk reaching out to it (a corner at 1e30 would push the walker
// out to 1e30, one at 3e38 an infinite distance). Within the bound a
// profile's radii stay below 1,415 (the diagonal of the bound's square).
constexpr float kFarthestCorner = 1000;

// A triangle's corners, all nine values numbers within the bound above: an
// infinite or huge corner can make an unbounded trunk, and a NaN one
// measures nothing.
bool near_corners(std::span<const float> positions, std::size_t t) {
  const std::size_t o = 9 * t;
  if (o + 9 > positions.size()) return false;
  for (std::size_t k = 0; k < 9; ++k)
    if (!(std::fabs(positions[o + k]) <= kFarthestCorner)) return false;  // NaN too
  return true;
}

// The largest horizontal stretch a tree of profile i can get, as a multiple
// of its scale: the rebuild draws a pine's or a broadleaf's from 0.85 up to
// (not including) 1.15 and scales a fruit tree or a cactus evenly.
double largest_stretch(std::size_t i) { return i < 16 ? 1.15 : 1.0; }

// The fixed circle radius, at scale 1, of the kind of profile i.
double circle_radius(std::size_t i) {
  if (i < 5) return world::ScatterKind::radius(world::ScatterKind::Pine);
  if (i < 16) return world::ScatterKind::radius(world::ScatterKind::Broadleaf);
  if (i == 16) return world::ScatterKind::radius(world::ScatterKind::Fruit);
  return world::ScatterKind::radius(world::ScatterKind::Cactus);
}

// Whether no tree of profile i can ever get a trunk. The rebuild gives one
// when reach × h + 0.3 > circle × s + player radius, reach at most the
// profile's widest bark, h below its largest stretch times s and the player
// radius (0.4) above the trunk's 0.3. So bark whose widest reach times that
// stretch stays within the circle never counts, whatever the scale: a
// conservative test that never names a model some tree could use.
bool within_circle(std::size_t i, const trunks::Profile& profile) {
  return profile.largest() * largest_stretch(i) <= circle_radius(i);
}

trunks::Vec3 corner(std::span<const float> v, std::size_t t, std::size_t k) {
  const std::size_t o = 9 * t + 3 * k;
  return {v[o], v[o + 1], v[o + 2]};
}

// Whether the model has bark triangles and the card test turned every one
// of them away: bark modelled, but too thin or too finely cut to count.
bool only_cards(std::span<const float> positions, std::span<const float> normals,
                const std::function<bool(std::size_t)>& is_bark) {
  const std::size_t triangles = std::min(positions.size(), normals.size()) / 9;
  bool any = false;
  for (std::size_t t = 0; t < triangles; ++t) {
    if (!is_bark(t)) continue;
    any = true;
    const std::array<trunks::Vec3, 3> p = {corner(positions, t, 0), corner(positions, t, 1), corner(positions, t, 2)};
    const std::array<trunks::Vec3, 3> n = {corner(normals, t, 0), corner(normals, t, 1), corner(normals, t, 2)};
    if (trunks::thick(p, n)) return false;
  }
  return any;
}

BuiltModel build_model(const json::Value& model, std::span<const float> floats) {
  const auto count = whole(model.find("count"));
  if (!count) return {{}, ModelFault::BadCount};
  const auto offset = whole(model.find("offset"));
  if (!offset) return {{}, ModelFault::BadOffset};
  const std::size_t c = *count;
  const std::size_t o = *offset;
  if (c > (std::numeric_limits<std::size_t>::max() - o) / 10) return {{}, ModelFault::PastEnd};
  if (o + 10 * c > floats.size()) return {{}, ModelFault::PastEnd};
  const std::span<const float> positions = floats.subspan(o, 3 * c);
  const std::span<const float> normals = floats.subspan(o + 3 * c, 3 * c);
  const std::span<const float> bark = floats.subspan(o + 9 * c, c);
  const std::function<bool(std::size_t)> is_bark = [&](std::size_t t) {
    const std::size_t v = 3 * t;
    return v + 2 < bark.size() && bark[v] < 0.5f && bark[v + 1] < 0.5f && bark[v + 2] < 0.5f &&
           near_corners(positions, t);
  };
  BuiltModel out;
  out.profile = trunks::Profile::from_triangles(positions, normals, is_bark);
  // No reach: no bark, bark only as thin cards, or bark entirely below the
  // ground (or on the axis). The second is worth telling apart: the model
  // has its bark, cut in a way the card test passes over.
  if (!(out.profile.largest() > 0))
    out.fault = only_cards(positions, normals, is_bark) ? ModelFault::Cards : ModelFault::NoBark;
  return out;
}

// The words a warning uses for each fault.
std::string_view fault_text(ModelFault f) {
  switch (f) {
    case ModelFault::Missing:
      return "not in veg.json";
    case ModelFault::BadCount:
      return "count not a whole number of 0 or more";
    case ModelFault::BadOffset:
      return "offset not a whole number of 0 or more";
    case ModelFault::PastEnd:
      return "past the end of veg.bin";
    case ModelFault::NoBark:
      return "no bark";
    case ModelFault::Cards:
      return "bark only thin cards";
    case ModelFault::WithinCircle:
      return "bark within the fixed circle";
    case ModelFault::None:
      break;
  }
  return "";
}

}  // namespace

std::string model_key(std::size_t i) {
  if (i < 5) return "pine|0|" + std::to_string(i);
  if (i < 16) return "broadleaf|0|" + std::to_string(i - 5);
  if (i == 16) return "fruit|0|0";
  return "cactus|0|" + std::to_string(i - 17);
}

std::vector<float> model_floats(std::string_view bytes) {
  std::vector<float> out(bytes.size() / 4);
  for (std::size_t i = 0; i < out.size(); ++i) {
    uint32_t w = 0;
    for (int b = 3; b >= 0; --b) w = (w << 8) | static_cast<uint8_t>(bytes[i * 4 + static_cast<std::size_t>(b)]);
    out[i] = std::bit_cast<float>(w);
  }
  return out;
}

LoadedProfiles load_profiles(std::string_view index_json, std::string_view vertex_bytes) {
  LoadedProfiles out;
  // No text at all is a missing file, said as such: there is no reason to
  // give beyond that.
  if (index_json.empty()) return out;
  // Editors may save the index with a byte order mark: one is passed over.
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  if (index_json.starts_with(kBom)) index_json.remove_prefix(kBom.size());
  // The reader's reason is one of its fixed messages and a line and column,
  // never the file's own bytes, so it fits the one line of the report.
  const auto index = json::parse(index_json);
  if (!index) {
    out.index_fault = "is not JSON (" + index.error() + ")";
    return out;
  }
  if (!index->is_object()) {
    out.index_fault = "is not a JSON object";
    return out;
  }
  const std::vector<float> floats = model_floats(vertex_bytes);
  const auto start = std::chrono::steady_clock::now();
  const json::Value* models = index->find("models");
  if (models == nullptr || !models->is_array()) {
    out.index_fault = "has no \"models\" array";
    return out;
  }
  auto profiles = std::make_shared<trunks::Profiles>(kProfileCount);
  for (std::size_t i = 0; i < kProfileCount; ++i) {
    const json::Value* m = first_model(models->as_array(), model_key(i));
    if (m == nullptr) {
      out.faults[i] = ModelFault::Missing;
      continue;
    }
    BuiltModel built = build_model(*m, floats);
    if (built.fault == ModelFault::None && within_circle(i, built.profile)) built.fault = ModelFault::WithinCircle;
    (*profiles)[i] = std::move(built.profile);
    out.faults[i] = built.fault;
  }
  out.profiles = std::move(profiles);
  out.ms = common::elapsed_ms(start);
  return out;
}

ProfilesReport profiles_report(const LoadedProfiles& loaded) {
  constexpr std::string_view kFixedCircle = "trees stop the player at a fixed circle only";
  if (!loaded.profiles && loaded.index_fault.empty()) {
    return {false, "scatter: no trees' bark for the walker in " + std::string(kVegIndexPath) + " and veg.bin: " +
                       std::string(kFixedCircle)};
  }
  if (!loaded.profiles) {
    return {false, "scatter: no trees' bark for the walker: " + std::string(kVegIndexPath) + " " +
                       loaded.index_fault + "; " + std::string(kFixedCircle)};
  }
  std::size_t with_bark = 0;
  for (ModelFault f : loaded.faults)
    if (f == ModelFault::None) ++with_bark;
  char ms[64];
  std::snprintf(ms, sizeof ms, "%.1f", loaded.ms);
  const std::string head = "scatter: the trees' bark for the walker, ";
  if (with_bark == kProfileCount) return {true, head + std::to_string(kProfileCount) + " models in " + ms + " ms"};

  std::string text = head + std::to_string(with_bark) + " of " + std::to_string(kProfileCount) + " models in " + ms +
                     " ms; models without a trunk (their trees stop the player at a fixed circle only): ";
  bool first_group = true;
  for (ModelFault f : {ModelFault::Missing, ModelFault::BadCount, ModelFault::BadOffset, ModelFault::PastEnd,
                       ModelFault::NoBark, ModelFault::Cards, ModelFault::WithinCircle}) {
    bool first_key = true;
    for (std::size_t i = 0; i < kProfileCount; ++i) {
      if (loaded.faults[i] != f) continue;
      if (first_key) {
        if (!first_group) text += "; ";
        text += fault_text(f);
        text += ": ";
        first_group = false;
      } else {
        text += ", ";
      }
      text += model_key(i);
      first_key = false;
    }
  }
  return {false, std::move(text)};
}

std::shared_ptr<const trunks::Profiles> ProfileSlot::get(const Loader& loader) {
  std::lock_guard lock(mutex_);
  if (!loaded_) {
    value_ = loader ? loader() : nullptr;
    loaded_ = true;
  }
  return value_;
}

bool ProfileSlot::loaded() const {
  std::lock_guard lock(mutex_);
  return loaded_;
}

ProfileSlot& process_profiles() {
  static ProfileSlot slot;
  return slot;
}

}  // namespace scene::scatter
