// A golden trace: two settlements over two minutes of frames from a fixed
// seed, with errands of every trade, a knock-down, twins, a raid, a night at
// the campfire, a shrinking settlement and a moving camera. A digest of
// everything drawn catches a changed bit or a changed order of draws
// anywhere in the simulation.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <set>

#include "sim/js/math.hpp"
#include "sim/villagers/arrays.hpp"
#include "sim/villagers/villagers.hpp"
#include "tests/sim/villagers/fake_place.hpp"

namespace villagers {
namespace {

using test::FakePlace;
using test::hdist;
using K = world::ScatterKind;

// A 64-bit FNV-1a hash. Each byte is XORed in before the multiply, so the result depends on the
// order of the bytes as well as on their values.
struct Digest {
  uint64_t h = 0xCBF29CE484222325ull;
  void bytes(const void* p, size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i) {
      h ^= b[i];
      h *= 0x100000001B3ull;
    }
  }
  // The second call hashes the literal's terminating zero to mark where the string ends. Without
  // it the lists "ab", "c" and "a", "bc" would give the same digest.
  void text(const std::string& s) {
    bytes(s.data(), s.size());
    bytes("", 1);
  }
  void num(double d) { bytes(&d, sizeof d); }
};

// An island of radius 45 around (300, 300) with a round hut that pushes
// walkers out, a blocked yard, and woods, bushes and rocks from a fixed
// sequence.
struct Island : FakePlace {
  Island() {
    // Height falls from 3 at the centre to 0 at 45 units out. The dock set up in run_trace starts
    // 38 out, at about 0.47, and ends 48 out, at -0.2.
    ground = [](double x, double z) { return 3 - hdist(x, z, 300, 300) / 15; };
    pushes = [](Vec3& p) {
      const double d = hdist(p.x, p.z, 320, 290);
      // A point inside the hut moves along its ray from the centre to radius 4: (322, 290) has d =
      // 2 and goes to x = 320 + 2 * 4 / 2 = 324. At d = 0 the division would give NaN, so the
      // centre is left alone.
      if (d < 4 && d > 0) {
        p.x = 320 + (p.x - 320) * 4 / d;
        p.z = 290 + (p.z - 290) * 4 / d;
      }
    };
    blocked = [](double x, double z) { return (x >= 280 && x <= 288 && z >= 310 && z <= 318) || hdist(x, z, 320, 290) < 4; };
    floors = [](double x, double z) -> std::optional<double> {
      if (x >= 280 && x <= 288 && z >= 310 && z <= 318) return 6.0;
      return std::nullopt;
    };
    uint32_t s = 12345;
    const uint8_t kinds[] = {K::Broadleaf, K::Pine, K::Fruit, K::Rock, K::Bush};
    for (int i = 0; i < 160; ++i) {
      // Unsigned arithmetic wraps at 32 bits. The top 24 bits divided by 2^24 give a fraction in
      // [0, 1), so radii run from 20 up to 44, inside the shore at 45.
      s = s * 1664525u + 1013904223u;
      const double a = (s >> 8) * (6.283185307179586 / 16777216.0);
      s = s * 1664525u + 1013904223u;
      const double r = 20 + (s >> 8) * (24.0 / 16777216.0);
      add(kinds[i % 5], 300 + r * js::math::cos_v8(a), 300 + r * js::math::sin_v8(a), 0.6 + (i % 7) * 0.25);
    }
  }
};

// What the trace went through, so that it keeps covering every situation.
struct Seen {
  std::set<int32_t> states;
  std::set<int32_t> loads;
  std::set<std::string> items;
  size_t hide_frames = 0, work_frames = 0, max_shown = 0, min_shown = 1000;
};

uint64_t run_trace(Seen& seen) {
  Island place;
  Villagers vs;
  std::vector<Home> homes(2);
  homes[0].id = "1";
  homes[0].x = 300;
  homes[0].z = 300;
  homes[0].citizens = 10;
  homes[0].campfire = XZ{305, 300};
  homes[0].farms = {Rect{280, 285, 292, 293}, Rect{310, 305, 318, 317}};
  homes[0].docks = {Dock{{300, 338}, {300, 348}}};
  homes[1].id = "2:b";
  homes[1].x = 350;
  homes[1].z = 330;
  homes[1].citizens = 6.5;

  Digest d;
  const double dt = 1.0 / 60;
  double read_timer = 0;
  for (int f = 0; f < 120 * 60; ++f) {
    const double t = f * dt;
    read_timer -= dt;
    // The timer starts at 0, so the first frame syncs before any update. Later syncs come about
    // every quarter second, and the drop to 7 citizens waits for the first one from 105 s on.
    if (read_timer <= 0) {
      read_timer = 0.25;
      homes[0].citizens = t < 105 ? 10 : 7;
      vs.sync(homes);
    }
    if (f == 20 * 60) vs.down("1", 2, XZ{305, 305}, 302, 303, 2500);
    if (f == 21 * 60) vs.down("2:b", 9, std::nullopt, 0, 0, 2500);  // no such villager

    // Rebuilt each frame, so a twin exists just while its time window holds. "2:b" has six
    // villagers (6.5 rounded down), so its index 8 is a live twin without a villager, present
    // while index 1 has a dead one.
    std::map<std::pair<std::string, uint32_t>, Twin> twins;
    if (t >= 30 && t < 40) twins[{"1", 4}] = Twin{310 + (t - 30), 305, false};
    if (t >= 40 && t < 41) twins[{"1", 4}] = Twin{320, 305, true};
    if (t >= 40 && t < 45) twins[{"2:b", 8}] = Twin{345, 325, false};
    if (t >= 38 && t < 42) twins[{"2:b", 1}] = Twin{348, 331, t >= 39};
    const TwinLookup lookup = [&](std::string_view id, uint32_t i) -> std::optional<Twin> {
      const auto it = twins.find({std::string(id), i});
      if (it == twins.end()) return std::nullopt;
      return it->second;
    };
    std::vector<XZ> dangers;
    // About 156 from the first home and 99 from the second, so both lie within the flight range of
    // 160.
    if (t >= 82 && t < 90) dangers.push_back({420, 400});
    const bool night = t >= 92 && t < 110;
    const double ca = t * 0.05;
    const Vec3 camera{300 + 150 * js::math::cos_v8(ca), 30, 300 + 150 * js::math::sin_v8(ca)};

    const Frame frame = vs.update(homes, place, dt, camera, night, dangers, lookup);
    const Arrays a = pack(frame.shown, worked(vs), frame.hide);
    for (const std::string& k : a.keys) d.text(k);
    d.bytes(a.xforms.data(), a.xforms.size() * sizeof(float));
    for (const Shown& s : frame.shown) {
      d.num(s.x);
      d.num(s.y);
      d.num(s.z);
      d.num(s.yaw);
    }
    d.bytes(a.states.data(), a.states.size() * sizeof(int32_t));
    for (const std::string& k : a.items) d.text(k);
    d.bytes(a.loads.data(), a.loads.size() * sizeof(int32_t));
    for (const std::string& k : a.trades) d.text(k);
    for (const std::string& k : a.work) d.text(k);
    for (const std::string& k : a.hide) d.text(k);
    d.text("|");
    seen.states.insert(a.states.begin(), a.states.end());
    seen.loads.insert(a.loads.begin(), a.loads.end());
    seen.items.insert(a.items.begin(), a.items.end());
    seen.hide_frames += !a.hide.empty();
    seen.work_frames += !a.work.empty();
    seen.max_shown = std::max(seen.max_shown, a.keys.size());
    seen.min_shown = std::min(seen.min_shown, a.keys.size());
  }
  // The generator's final state also catches an extra draw that has not yet changed anything
  // shown.
  const uint64_t state = vs.rng.value_or(0);
  d.bytes(&state, sizeof state);
  return d.h;
}

TEST(Trace, TwoMinutesFromAFixedSeed) {
  Seen seen, again;
  const uint64_t first = run_trace(seen);
  EXPECT_EQ(first, run_trace(again));
  // Every trade worked, knocked down, seated, fled, hidden twins and strokes.
  for (int32_t st : {0, 1, 2, 3, 10, 11, 12, 13, 15, 16, 17, 18, 19, 20}) EXPECT_TRUE(seen.states.contains(st)) << st;
  for (int32_t l : {1, 2, 3, 5}) EXPECT_TRUE(seen.loads.contains(l)) << l;
  EXPECT_EQ(seen.items, (std::set<std::string>{"", "axe", "pick", "pot", "pole"}));
  EXPECT_GT(seen.hide_frames, 0u);
  EXPECT_GT(seen.work_frames, 0u);
  EXPECT_LT(seen.min_shown, seen.max_shown);
  // Any change to the world, the schedule or the order of hashing above changes this number too.
  // On a mismatch the message prints the new digest in hex.
  EXPECT_EQ(first, 0x0850cdb3b7581ebcull) << std::hex << "digest 0x" << first;
}

}  // namespace
}  // namespace villagers
