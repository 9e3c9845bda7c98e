// The people crowd's renderer. Once per rendered frame it decides which
// persons are drawn, at which level of detail (separate meshes, then
// impostor cards for distant humans), which of them cast shadows and which
// get the per-vertex body bend, and writes one 16-float instance record per
// drawn person into the engine's multimesh buffers ("buckets").
//
// With L mesh levels there are 7*L + 9 buckets: mesh bucket kind*L + level
// for the seven body kinds, impostor buckets 7*L (kind 0) and 7*L + 1
// (kind 1), and shadow bucket 7*L + 2 + kind holding a second copy of
// every shadow caster. Distances are in world units, the camera and the
// persons in world coordinates.
//
// Main thread only. The per-frame arrays are kept between frames, so a
// steady crowd allocates nothing per frame; the nearest and bend
// selections are partial selections, not sorts.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "crowd/people/person.hpp"
#include "crowd/people/recoil.hpp"
#include "crowd/render/impostor.hpp"

namespace people {

// A culling plane a*x + b*y + c*z = d whose normal points out of the view.
using Plane = std::array<float, 4>;

class Renderer {
 public:
  // Mesh levels above this are not made: the bucket numbers must stay below
  // 0xFFFF, and no crowd has more than a handful of meshes per kind.
  static constexpr uint32_t kMaxLevels = 255;
  static constexpr uint16_t kNotDrawn = 0xFFFF;

  // A renderer for `levels` mesh levels (limited to kMaxLevels) with the
  // default settings: human ends 15, 40, 100, 1500; animal ends 20, 260,
  // 260; nearest 16; shadow end 80; bend most 24 within 40; impostors on.
  explicit Renderer(uint32_t levels);

  // The end distances of the levels of humans (kinds 0 and 1) and of the
  // other kinds (an empty list draws none of them), how many persons are
  // drawn at the finest level at most, the distance within which mesh-level
  // persons cast shadows, and whether humans beyond the mesh levels become
  // impostors. Lists of any length are taken.
  void set_ends(std::span<const float> human, std::span<const float> animal, uint32_t nearest, float shadow_end,
                bool impostors);
  // At most `most` persons nearer than `end` get the body bend.
  void set_bend(uint32_t most, float end);

  uint32_t levels() const { return levels_; }
  std::span<const float> human_ends() const { return human_.ends; }
  std::span<const float> animal_ends() const { return animal_.ends; }
  uint32_t nearest() const { return nearest_; }
  float shadow_end() const { return shadow_end_; }
  bool impostors() const { return impostors_; }
  uint32_t bend_most() const { return bend_most_; }
  float bend_end() const { return bend_end_; }

  // 7 * levels + 9.
  uint32_t bucket_count() const { return 7 * levels_ + 9; }
  uint32_t impostor_bucket(uint8_t kind) const { return 7 * levels_ + (kind == 0 ? 0 : 1); }
  uint32_t shadow_bucket(uint8_t kind) const { return 7 * levels_ + 2 + kind % 7; }

  // Decides for every person its bucket, shadow and bend flags, and counts
  // the instances of each bucket, the persons per level (the last entry for
  // impostors), the shadow casters and the bent persons. A person whose
  // body middle (y + 0.9) lies more than 2.2 outside any plane is culled.
  void classify(std::span<const Person> persons, recoil::Vec3 camera, std::span<const Plane> planes);

  // Writes the record of every person that `classify` drew, in person
  // order, into `buffers` (one per bucket, in bucket order, 16 floats per
  // instance; each bucket filled from its first slot), and a second copy of
  // each shadow caster into its kind's shadow bucket. `persons` must be the
  // ones just classified. A record whose bucket has no buffer, or does not
  // fit in it, is not written.
  void write(std::span<const Person> persons, const ImpostorClips& clips, std::span<const std::span<float>> buffers);

  // Results of the last classification.
  std::span<const uint32_t> counts() const { return counts_; }
  std::span<const uint32_t> per_level() const { return per_level_; }
  uint32_t casters() const { return casters_; }
  uint32_t bent() const { return bent_; }
  uint16_t bucket(std::size_t person) const { return person < buckets_.size() ? buckets_[person] : kNotDrawn; }
  bool shadow(std::size_t person) const { return person < shadow_.size() && shadow_[person] != 0; }
  bool bend(std::size_t person) const { return person < bend_.size() && bend_[person] != 0; }

 private:
  // An end list with the squares the level search compares against: the
  // first `levels` squared, then the largest square of the rest (a person
  // within it is beyond the mesh levels but still drawn).
  struct Ends {
    std::vector<float> ends;
    std::vector<float> squares;  // of the first min(levels, size) ends
    float beyond = -1;           // largest square of the others; -1 when none
    bool any = false;
    float last_square = 0;       // of the last end
    void set(std::span<const float> e, uint32_t levels);
    // The first level whose end's square exceeds d2: below `levels`, or
    // `levels` itself for any farther one; -1 when none does.
    int32_t level(float d2, uint32_t levels) const;
  };

  struct Near {
    float d2;
    uint32_t index;
  };

  uint32_t levels_;
  Ends human_;
  Ends animal_;
  uint32_t nearest_ = 16;
  float shadow_end_ = 80;
  bool impostors_ = true;
  uint32_t bend_most_ = 24;
  float bend_end_ = 40;

  std::vector<uint16_t> buckets_;
  std::vector<uint8_t> shadow_;
  std::vector<uint8_t> bend_;
  std::vector<int32_t> level_;  // per person; -1 when not drawn
  std::vector<float> d2_;       // per person
  std::vector<uint32_t> counts_;
  std::vector<uint32_t> per_level_;
  std::vector<uint32_t> cursor_;  // per bucket, while writing
  std::vector<Near> nearest_scratch_;
  std::vector<Near> bend_scratch_;
  uint32_t casters_ = 0;
  uint32_t bent_ = 0;
};

}  // namespace people
