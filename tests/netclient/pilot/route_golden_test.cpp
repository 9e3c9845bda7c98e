// Plans over real terrain at generation levels 1, 4 and 7 against digests of
// their waypoints, texts and start values: the speed of the search (its ring
// scans spread over several threads, the trial walks) must never change a
// plan. The digests hold for this platform's sine, cosine and atan2 (plans
// use them), and a plan made on one thread equals the plan made on many.
#include <bit>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "netclient/pilot/autopilot.hpp"
#include "sim/world/world_gen.hpp"

namespace {

using pilot::Autopilot;
using pilot::Target;

struct Digest {
  uint64_t h = 14695981039346656037ull;
  void bytes(const void* p, std::size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  }
  void num(double v) {
    const uint64_t bits = std::bit_cast<uint64_t>(v);
    bytes(&bits, sizeof bits);
  }
};

uint64_t digest(const Autopilot& a) {
  Digest d;
  for (const pilot::Waypoint& w : a.waypoints) {
    const auto leg = static_cast<unsigned char>(w.leg);
    d.bytes(&leg, 1);
    d.num(w.x);
    d.num(w.z);
  }
  for (const std::string& t : a.texts) d.bytes(t.c_str(), t.size() + 1);
  d.bytes(&a.rng, sizeof a.rng);
  d.num(a.anchor_x);
  d.num(a.anchor_z);
  return d.h;
}

struct Case {
  int level;
  double x, z;
  std::vector<Target> targets;  // empty: around the player
  uint64_t want;
};

std::shared_ptr<const world::WorldGen> world_at(int level) {
  static std::shared_ptr<const world::WorldGen> worlds[8];
  auto& w = worlds[level];
  if (!w) w = world::WorldGen::create(level == 1 ? 0x00012345u : 0x80012345u, static_cast<uint8_t>(level));
  return w;
}

TEST(RouteGolden, PlansOverRealTerrainKeepTheirDigests) {
  const std::vector<Case> cases = {
      {1, 5915.4, 1481.2, {{5975.4, 1481.2}}, 0x4ae9d3722d81ce03ull},
      {1, 4636.9, 3184.8, {{4700, 3150}, {6000, 6000}}, 0xe58e0452471802f9ull},
      {1, 2471.9, 3310.0, {{2531.9, 3310.0}}, 0xa53ddc3970d043b2ull},
      {1, 5434.0, 5088.8, {}, 0xac9897eb0aad9d89ull},
      {1, 5923.2, 3732.2, {{5983.2, 3732.2}}, 0x3580db5083824cbdull},
      {4, 5937.1, 5101.0, {{5997.1, 5101.0}}, 0x032b8025394a0a34ull},
      {4, 4636.9, 3184.8, {{4696.9, 3184.8}}, 0x401a24b1509471d9ull},
      {4, 2471.9, 3310.0, {}, 0x74ba653fd0a8e240ull},
      {4, 5923.2, 3732.2, {{5983.2, 3732.2}}, 0xc423ce1f8d9ba0c0ull},
      {4, 4317.2, 3712.6, {{4377.2, 3712.6}, {4257.2, 3712.6}}, 0x42c342ba8bd079cbull},
      {7, 5937.1, 5101.0, {{5997.1, 5101.0}}, 0x3f7c316dd50844acull},
      {7, 4636.9, 3184.8, {{4696.9, 3184.8}}, 0x760539128882bd5bull},
      {7, 2471.9, 3310.0, {{2531.9, 3310.0}}, 0x0891daca1716b5a7ull},
      {7, 5434.0, 5088.8, {}, 0x9089f0f6590e6b18ull},
      {7, 5923.2, 3732.2, {{5983.2, 3732.2}}, 0x36e95b45e201e4eeull},
      {7, 4317.2, 3712.6, {{4377.2, 3712.6}}, 0xd03b47923e0250e2ull},
      // Out at sea: no cliff within reach, every ring searched.
      {1, 150, 150, {}, 0x5ebd64a0cbf24300ull},
      {7, 150, 150, {}, 0x5ebd64a0cbf24300ull},
      {7, 8050, 8050, {}, 0x106052c2814a3f9eull},
      {4, 150, 8050, {}, 0x1c3eb7a97784d915ull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.level << " at " << c.x << ", " << c.z);
    const Autopilot many = Autopilot::plan(*world_at(c.level), c.targets, 11, c.x, c.z);
    EXPECT_EQ(digest(many), c.want);
    EXPECT_EQ(digest(Autopilot::plan(*world_at(c.level), c.targets, 11, c.x, c.z, 1)), c.want) << "on one thread";
  }
}

}  // namespace
