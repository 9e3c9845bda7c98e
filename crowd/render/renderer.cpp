/*
 * Sorts the people of a frame into draw buckets and then fills one instance buffer per bucket.
 * `classify` gives each person a level from its distance, applies the caps on the finest level and
 * on bends, and counts the records of each bucket. `write` follows those results by person index,
 * so it needs the same persons in the same order as the last `classify`. New ends and bend limits
 * take effect at the next `classify`.
 */
#include "crowd/render/renderer.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "crowd/render/instance.hpp"

namespace people {

namespace {

const float kDefaultHumanEnds[] = {15, 40, 100, 1500};
const float kDefaultAnimalEnds[] = {20, 260, 260};

// Half the body's height above the feet, and its bounding radius.
constexpr float kMiddle = 0.9f;
constexpr float kRadius = 2.2f;

// Ties go to the lower index, so that a selection does not depend on the
// order the partial selection happens to leave.
template <class Near>
bool nearer(const Near& a, const Near& b) {
  return a.d2 < b.d2 || (a.d2 == b.d2 && a.index < b.index);
}

// Persons in these four states get no card: past the mesh levels they keep the coarsest mesh.
bool impostor_state(uint8_t state) {
  return state != kRiding && state != kSeated && state != kPosed && state != kBoating;
}

}  // namespace

// Splits the ends into one per mesh level and a remainder that only sets how far people are drawn
// past the meshes. With 3 levels, ends of 15, 40, 100 and 1500 give squares 225, 1600 and 10000,
// and `beyond` 2250000. Without a remainder `beyond` stays -1, which no squared distance is below.
void Renderer::Ends::set(std::span<const float> e, uint32_t levels) {
  ends.assign(e.begin(), e.end());
  const std::size_t n = std::min<std::size_t>(levels, ends.size());
  squares.resize(n);
  for (std::size_t j = 0; j < n; ++j) squares[j] = ends[j] * ends[j];
  beyond = -1;
  for (std::size_t j = n; j < ends.size(); ++j) beyond = std::max(beyond, ends[j] * ends[j]);  // NaN stays out
  any = !ends.empty();
  last_square = any ? ends.back() * ends.back() : 0.0f;
}

// The first end strictly farther than the person wins, so one exactly at an end falls to the next
// level. A result equal to `levels` means past the meshes but still in range, and -1 means not
// drawn.
int32_t Renderer::Ends::level(float d2, uint32_t levels) const {
  for (std::size_t j = 0; j < squares.size(); ++j) {
    if (squares[j] > d2) return static_cast<int32_t>(j);
  }
  return beyond > d2 ? static_cast<int32_t>(levels) : -1;
}

Renderer::Renderer(uint32_t levels) : levels_(std::min(levels, kMaxLevels)) {
  human_.set(kDefaultHumanEnds, levels_);
  animal_.set(kDefaultAnimalEnds, levels_);
  counts_.assign(bucket_count(), 0);
  per_level_.assign(levels_ + 1, 0);
}

void Renderer::set_ends(std::span<const float> human, std::span<const float> animal, uint32_t nearest,
                        float shadow_end, bool impostors) {
  human_.set(human, levels_);
  animal_.set(animal, levels_);
  nearest_ = nearest;
  shadow_end_ = shadow_end;
  impostors_ = impostors;
}

void Renderer::set_bend(uint32_t most, float end) {
  bend_most_ = most;
  bend_end_ = end;
}

void Renderer::classify(std::span<const Person> persons, recoil::Vec3 camera, std::span<const Plane> planes) {
  const std::size_t n = persons.size();
  const uint32_t levels = levels_;
  buckets_.assign(n, kNotDrawn);
  shadow_.assign(n, 0);
  bend_.assign(n, 0);
  level_.assign(n, -1);
  d2_.assign(n, 0.0f);
  counts_.assign(bucket_count(), 0);
  per_level_.assign(levels + 1, 0);
  casters_ = 0;
  bent_ = 0;
  nearest_scratch_.clear();
  bend_scratch_.clear();

  // Levels, with riders limited to the animals' range and the persons
  // beyond the mesh levels made impostors or drawn at the coarsest mesh.
  for (std::size_t i = 0; i < n; ++i) {
    const Person& p = persons[i];
    const float cx = p.x, cy = p.y + kMiddle, cz = p.z;
    bool culled = false;
    for (const Plane& pl : planes) {
      // The planes face outward: a person is dropped only when its whole bounding sphere lies
      // outside one of them.
      if (pl[0] * cx + pl[1] * cy + pl[2] * cz - pl[3] > kRadius) {
        culled = true;
        break;
      }
    }
    if (culled) continue;
    const float dx = cx - camera.x, dy = cy - camera.y, dz = cz - camera.z;
    const float d2 = dx * dx + dy * dy + dz * dz;
    int32_t j = (p.human() ? human_ : animal_).level(d2, levels);
    if (j < 0) continue;
    // With the default ends a rider 300 away is dropped, since 90000 is at least 260 * 260 =
    // 67600, though the human ends reach 1500.
    if (p.state == kRiding && animal_.any && d2 >= animal_.last_square) continue;
    if (static_cast<uint32_t>(j) >= levels && !(p.human() && impostors_ && impostor_state(p.state))) {
      // No mesh level exists at all when there are none: then only
      // impostors can be drawn.
      if (levels == 0) continue;
      j = static_cast<int32_t>(levels - 1);
    }
    level_[i] = j;
    d2_[i] = d2;
    if (j == 0 && levels > 0) nearest_scratch_.push_back({d2, static_cast<uint32_t>(i)});
  }

  // Only the nearest few at the finest level.
  if (nearest_scratch_.size() > nearest_) {
    // The partial selection leaves the `nearest_` closest before `keep`; the others move down one
    // level, or stay at level 0 when it is the only one.
    const auto keep = nearest_scratch_.begin() + nearest_;
    std::nth_element(nearest_scratch_.begin(), keep, nearest_scratch_.end(), nearer<Near>);
    const int32_t next = levels == 1 ? 0 : 1;
    for (auto it = keep; it != nearest_scratch_.end(); ++it) level_[it->index] = next;
  }

  // Bend the nearest few that move at a mesh level.
  const float bend_end2 = bend_end_ * bend_end_;
  for (std::size_t i = 0; i < n; ++i) {
    const Person& p = persons[i];
    const int32_t j = level_[i];
    // Impostors are skipped because their records carry no bend.
    if (j < 0 || static_cast<uint32_t>(j) >= levels || !p.human()) continue;
    if (!(p.recoil.active || p.strike_on == 1)) continue;
    if (d2_[i] < bend_end2) bend_scratch_.push_back({d2_[i], static_cast<uint32_t>(i)});
  }
  // The cap keeps the closest candidates, and only those are marked.
  if (bend_scratch_.size() > bend_most_) {
    std::nth_element(bend_scratch_.begin(), bend_scratch_.begin() + bend_most_, bend_scratch_.end(), nearer<Near>);
    bend_scratch_.resize(bend_most_);
  }
  for (const Near& b : bend_scratch_) bend_[b.index] = 1;
  bent_ = static_cast<uint32_t>(bend_scratch_.size());

  // Buckets and shadows.
  const float shadow2 = shadow_end_ * shadow_end_;
  for (std::size_t i = 0; i < n; ++i) {
    const int32_t j = level_[i];
    if (j < 0) continue;
    const uint8_t kind = persons[i].kind;
    const uint32_t level = static_cast<uint32_t>(j);
    // Mesh buckets run level by level within each kind: with 3 levels, kind 2 at level 1 is 1 + 3
    // * 2 = 7. The remainder keeps them below 7 * `levels`, where `write` expects impostors to
    // begin.
    const uint32_t b = level < levels ? level + levels * (kind % 7u) : impostor_bucket(kind);
    buckets_[i] = static_cast<uint16_t>(b);
    ++counts_[b];
    ++per_level_[std::min(level, levels)];
    // Only meshes cast shadows. A caster is counted twice, in its own bucket and in the shadow
    // bucket, as `write` emits its record to both.
    if (level < levels && d2_[i] < shadow2) {
      shadow_[i] = 1;
      ++counts_[shadow_bucket(kind)];
      ++casters_;
    }
  }
}

void Renderer::write(std::span<const Person> persons, const ImpostorClips& clips,
                     std::span<const std::span<float>> buffers) {
  cursor_.assign(bucket_count(), 0);
  auto put = [&](uint32_t b, const Instance& r) {
    // The cursor advances even when the record is then dropped for a missing or full buffer. Only
    // whole records fit: 40 floats hold 2.
    const std::size_t slot = cursor_[b]++;
    if (b >= buffers.size()) return;
    const std::span<float> buf = buffers[b];
    if (buf.size() / kInstanceFloats <= slot) return;
    std::memcpy(buf.data() + slot * kInstanceFloats, r.data(), sizeof r);
  };

  // Persons added since `classify` have no bucket and are left out.
  const std::size_t n = std::min(persons.size(), buckets_.size());
  const uint32_t first_impostor = 7 * levels_;
  for (std::size_t i = 0; i < n; ++i) {
    const uint32_t b = buckets_[i];
    if (b == kNotDrawn) continue;
    const Person& p = persons[i];
    Instance r;
    if (b >= first_impostor) {
      r = mesh_instance(p, {0, 0, 0});
      // An impostor takes its sheet frame in the first custom float; the others are cleared of the
      // rows and weights that `mesh_instance` put there.
      r[kCustom + 0] = static_cast<float>(impostor_frame(p, clips));
      r[kCustom + 1] = r[kCustom + 2] = r[kCustom + 3] = 0;
    } else {
      std::array<float, 3> words{0, 0, 0};
      if (bend_[i]) {
        if (const auto bend = p.body_bend()) words = bend->packed();
      }
      r = mesh_instance(p, words);
    }
    put(b, r);
    // The shadow gets the identical record, bend included, so it matches the drawn body.
    if (shadow_[i]) put(shadow_bucket(p.kind), r);
  }
}

}  // namespace people
