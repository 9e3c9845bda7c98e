// The settings of both crowds and the soldier side's services.
#include <algorithm>
#include <limits>

#include "crowd/crowd/crowd.hpp"

namespace crowd {

namespace {

// A count from the scripts: below 0 as 0, beyond 32 bits as the largest.
uint32_t count_of(int64_t v) noexcept {
  // Clamping comes before the narrowing cast, which would otherwise wrap: -5 gives 0, and
  // 4294967296 gives 4294967295 where a bare cast would give 0.
  if (v <= 0) return 0;
  return v > int64_t{std::numeric_limits<uint32_t>::max()} ? std::numeric_limits<uint32_t>::max()
                                                           : static_cast<uint32_t>(v);
}

}  // namespace

// The soldier table must be replaced first, because the callback below reads its durations and
// loop flags from the member.
void Crowd::set_clips(std::span<const float> table) {
  soldier_clips_ = soldiers::anim::Clips::from_flat(table);
  // The people's impostor sheet was baked from the same table: its groups
  // are the soldier weapons and its animations the soldier clips.
  impostor_clips_ = people::ImpostorClips::from([this](uint32_t body, uint32_t group, uint32_t animation) {
    const soldiers::anim::Entry& e = soldier_clips_.entry(static_cast<uint8_t>(body), static_cast<uint8_t>(group),
                                                          static_cast<uint8_t>(animation));
    return people::ClipTiming{e.duration, e.looping};
  });
}

// Builds a whole new renderer, carrying the level-of-detail ends over from the old one.
void Crowd::set_variants(std::span<const int32_t> bodies, int64_t lods) {
  std::vector<uint8_t> variants(bodies.size());
  // Keeps the low byte of each body number: 257 becomes 1 and -1 becomes 255.
  std::transform(bodies.begin(), bodies.end(), variants.begin(),
                 [](int32_t v) { return static_cast<uint8_t>(static_cast<uint32_t>(v) & 0xFFu); });
  // This is a view into the present renderer, so the values are copied into a vector before the
  // assignment replaces their owner.
  const std::span<const float> ends = soldier_renderer_.ends();
  soldier_renderer_ = soldiers::render::Renderer(std::move(variants), count_of(lods),
                                                 std::vector<float>(ends.begin(), ends.end()));
}

void Crowd::set_lod_ends(std::span<const float> ends) {
  soldier_renderer_.set_ends(std::vector<float>(ends.begin(), ends.end()));
}

void Crowd::set_shadow_end(float end) { soldier_renderer_.set_shadow_end(end); }

// The heights and water are copied, so the caller's arrays need not outlive the call.
void Crowd::set_ground(std::span<const float> heights, std::span<const float> water, float x0, float z0,
                       float step, int64_t n) {
  battle_ground_.heights.assign(heights.begin(), heights.end());
  battle_ground_.water.assign(water.begin(), water.end());
  battle_ground_.n = count_of(n);
  battle_ground_.x0 = x0;
  battle_ground_.z0 = z0;
  battle_ground_.step = step;
}

// Takes the variant count and the ground as they stand now, so set_variants and set_ground belong
// before it. When no battle can be made, the previous one stays.
void Crowd::spawn_battle(int64_t n, float x, float z, float facing, int64_t seed) {
  auto b = soldiers::battle::Battle::make(n, seed, soldier_renderer_.variants().size(), battle_ground_, x, z,
                                          facing);
  if (b) battle_ = std::move(*b);
}

// Flattens each pose to three consecutive floats: body kind, weapon, row.
std::vector<float> Crowd::impostor_bake() const {
  const auto poses = soldier_clips_.impostor_bake();
  std::vector<float> out;
  out.reserve(poses.size() * 3);
  for (const auto& p : poses) {
    out.push_back(p.body_kind);
    out.push_back(p.weapon);
    out.push_back(p.row);
  }
  return out;
}

void Crowd::feed(const soldiers::feed::Frame& frame, float dt, float delay, std::vector<uint8_t>& taken) {
  soldiers::feed::intake(soldier_feed_, frame, soldier_clips_, soldier_renderer_.variants(), dt, delay, taken);
}

// Creates the people renderer afresh. people_ends and people_bend do nothing until this has run,
// and must be called again after a repeat.
void Crowd::people_setup(std::span<const float> table, int64_t lods) {
  people_clips_ = people::PeopleClips::from_flat(table);
  people_renderer_.emplace(count_of(lods));
}

// Replaces all coats of one body kind; an empty list clears them.
void Crowd::people_coats(int64_t body, std::span<const int32_t> flat) {
  // Only the body kinds exist; a wild index must not size the table.
  if (body < 0 || body >= kBodyKinds) return;
  const auto kind = static_cast<std::size_t>(body);
  // Grows only as far as needed: body 3 on an empty table makes four entries, the first three
  // without coats. The reference below is taken after the resize, which may move the entries.
  if (coats_.size() <= kind) coats_.resize(kind + 1);
  std::vector<Coat>& entry = coats_[kind];
  entry.clear();
  // Six values make one coat and an incomplete last group is ignored: 14 values give two coats.
  for (std::size_t i = 0; i + 6 <= flat.size(); i += 6) {
    Coat c;
    // Negative values keep their bit pattern here, unlike in count_of: -1 becomes 0xFFFFFFFF.
    for (std::size_t k = 0; k < 6; ++k) c[k] = static_cast<uint32_t>(flat[i + k]);
    entry.push_back(c);
  }
}

void Crowd::people_ends(std::span<const float> human, std::span<const float> animal, int64_t nearest,
                        float shadow_end, bool impostors) {
  if (!people_renderer_) return;
  people_renderer_->set_ends(human, animal, count_of(nearest), shadow_end, impostors);
}

void Crowd::people_bend(int64_t most, float end) {
  if (!people_renderer_) return;
  people_renderer_->set_bend(count_of(most), end);
}

// Hands out the colours once per change: the flag is cleared here, so the next call returns an
// empty span until the palette changes again. The result is a view, not a copy.
std::span<const std::array<float, 3>> Crowd::take_palette() {
  if (!palette_.changed()) return {};
  palette_.clear_changed();
  return palette_.colours();
}

}  // namespace crowd
