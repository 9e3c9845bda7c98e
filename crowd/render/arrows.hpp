// Arrows stuck in people. An arrow that hits is fixed to the tracked bone
// it struck (`Arrows::stick`), in that bone's rest frame; each frame its
// world transform is rebuilt from the bone's current pose and the body
// bend (`Arrows::frame`), with a short quiver after the hit. Arrows go
// after 45 seconds, when their person is gone or gets up again, and by the
// caps: 6 per person and 256 in all, the oldest going first.
//
// Main thread only; the list is owned by the crowd engine class.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crowd/people/feed.hpp"
#include "crowd/people/person.hpp"
#include "crowd/render/rig.hpp"

namespace stuck {

// One stuck arrow; point, dir and up in the bone's bind frame.
struct Stuck {
  std::string key;  // the person's key
  uint8_t bone = 0;  // tracked bone 0 to 7
  Vec3 point;        // the arrow's centre
  Vec3 dir;          // flight direction, unit length
  Vec3 up;           // the body's up at the hit, unit length
  float age = 0;     // seconds since it stuck
  uint32_t revives = 0;  // the person's revives when it stuck
};

struct StickResult {
  bool stuck = false;
  float side = 0;  // -1..1: where the arrow struck across its flight, for a twist kick
};

class Arrows {
 public:
  static constexpr std::size_t kMax = 256;
  static constexpr std::size_t kPerPerson = 6;
  static constexpr float kLifetime = 45;  // seconds
  static constexpr float kQuiver = 0.6f;  // seconds

  // Sticks an arrow that reached the world point `at` flying along `way`
  // into the person of `key`: into the head sphere for a head shot, else
  // into the nearest of the body spheres (root, lower spine, chest). A shot
  // that misses every sphere still sticks at the edge of the nearest.
  // Only human kinds take arrows, and only when the rig can pose them.
  StickResult stick(const Rig& rig, std::string_view key, const people::Person& person, Vec3 at, Vec3 way,
                    bool head);

  // Ages the arrows by dt (below 0 or not finite counts as 0), drops the
  // finished ones and returns 12 floats per remaining arrow in list order:
  // the engine's transform layout with the arrow's -z along its flight and
  // its y toward the body's up.
  std::vector<float> frame(const Rig& rig, const people::Feed& feed, float dt);

  // Oldest first.
  std::span<const Stuck> list() const { return list_; }
  std::size_t size() const { return list_.size(); }

 private:
  std::vector<Stuck> list_;
};

}  // namespace stuck
