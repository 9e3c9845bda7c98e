// Shoals, loose stones and building pads against the same formulas run by
// Node (V8), bit for bit.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "sim/js/math.hpp"
#include "sim/world/pads.hpp"
#include "sim/world/shoals.hpp"
#include "sim/world/stones.hpp"
#include "sim/world/world_gen.hpp"
#include "tests/sim/world/world_oracle.hpp"

namespace {

using worldtest::ask_node;
using worldtest::hex;
using worldtest::same_bits;
using worldtest::unhex;

// Decodes one answer line into doubles. A malformed word still takes its place in the result, as a
// NaN with a recorded failure, so later values keep their index. An empty line gives an empty
// vector, which matches a query that found nothing.
std::vector<double> numbers(const std::string& line) {
  std::vector<double> out;
  for (const std::string& w : worldtest::words(line)) out.push_back(unhex(w));
  return out;
}

TEST(WaterOracle, Shoals) {
  struct Q {
    uint32_t seed;
    uint8_t version;
    double x, z, r;
  };
  const Q qs[] = {
      {0x80000321u, 4, 4096, 4096, 6000},  // the whole world
      {0x9E3779B9u, 4, 4096, 4096, 6000},
      {0x80000321u, 2, 4096, 4096, 6000},
      {0x00012345u, 0, 4096, 4096, 6000},  // level 1
      {0x80000321u, 4, -1, 300, 350},      // negative cells
      {0x80000321u, 4, 5386.6087654680005, 903.89477821625758, 0},
      {0x80000321u, 4, 5000.25, 1200.5, 333.3},
      {0x80000321u, 5, 4096, 4096, 6000},  // carved rivers and lakes
      {0xC0000321u, 7, 4096, 4096, 6000},
  };
  std::vector<std::string> req;
  for (const Q& q : qs) {
    // The request carries the level, not the version, so the mapping from seed and version is
    // taken from the C++ side and is not itself compared here.
    const int level = world::generation_level(q.seed, q.version);
    std::ostringstream line;
    // Coordinates travel as bit patterns, so both sides start from the identical double; decimal
    // text could round it.
    line << "o " << q.seed << ' ' << level << ' ' << hex(q.x) << ' ' << hex(q.z) << ' ' << hex(q.r);
    req.push_back(line.str());
  }
  const auto lines = ask_node("water_ref.js", req);
  // The count check in ask_node does not stop the test, and lines[i] below needs one answer for
  // each request.
  ASSERT_EQ(lines.size(), req.size());
  size_t total = 0;
  for (size_t i = 0; i < std::size(qs); ++i) {
    auto g = world::WorldGen::create(qs[i].seed, qs[i].version);
    const auto got = world::shoals::shoals_near(*g, qs[i].x, qs[i].z, qs[i].r);
    const auto want = numbers(lines[i]);
    // An answer is a flat run of x, z pairs, hence twice the shoal count. Checking the size first
    // keeps the indexing of want in range.
    ASSERT_EQ(got.size() * 2, want.size()) << req[i];
    for (size_t k = 0; k < got.size(); ++k) {
      ASSERT_TRUE(same_bits(got[k].x, want[2 * k]) && same_bits(got[k].z, want[2 * k + 1])) << req[i] << " shoal " << k;
    }
    total += got.size();
  }
  // Two empty answers would compare equal, so a floor on the total shows that the queries did
  // reach shoals.
  EXPECT_GT(total, 1000u);
}

TEST(WaterOracle, LooseStones) {
  struct Q {
    uint32_t seed;
    uint8_t version;
    int cx, cz;
  };
  std::vector<Q> qs = {
      {0x80000321u, 4, 50, 43}, {0x80000321u, 4, 29, 36}, {0x80000321u, 4, 54, 34},  // slopes, rivers
      {0x80000321u, 4, 58, 39}, {0x80000321u, 4, 98, 39}, {0x80000321u, 4, 66, 27},  // snow
      {0x80000321u, 4, 63, 27}, {0x80000321u, 4, 45, 30}, {0x80000321u, 2, 50, 43},
      {0x80000321u, 3, 54, 34}, {0x00012345u, 0, 43, 29}, {0x80000321u, 4, -1, 40},
      // Carved rivers (river stones) and ridged mountains.
      {0x80000321u, 5, 60, 30}, {0x80000321u, 5, 50, 43}, {0x80000321u, 7, 65, 25},
      {0x80000321u, 7, 50, 43}, {0x80000321u, 6, 29, 36},
  };
  std::mt19937 rng(17);
  for (int i = 0; i < 16; ++i) {
    // Braces evaluate their elements left to right, so cx is the first draw and cz the second.
    // With the fixed generator seed, each run asks for the same chunks, in 0 to 127 on both axes.
    qs.push_back({i % 2 ? 0x9E3779B9u : 0xA5A5A5A5u, 4, static_cast<int>(rng() % 128), static_cast<int>(rng() % 128)});
  }
  std::vector<std::string> req;
  for (const Q& q : qs) {
    const int level = world::generation_level(q.seed, q.version);
    std::ostringstream line;
    line << "c " << q.seed << ' ' << level << ' ' << q.cx << ' ' << q.cz;
    req.push_back(line.str());
  }
  const auto lines = ask_node("water_ref.js", req);
  ASSERT_EQ(lines.size(), req.size());
  size_t records = 0;
  for (size_t i = 0; i < qs.size(); ++i) {
    auto g = world::WorldGen::create(qs[i].seed, qs[i].version);
    const auto got = world::stones::stones_chunk(*g, qs[i].cx, qs[i].cz);
    const auto want = numbers(lines[i]);
    ASSERT_EQ(got.size(), want.size()) << req[i];
    for (size_t k = 0; k < got.size(); ++k) {
      // Widening a float to double is exact, so the comparison in doubles loses nothing.
      ASSERT_TRUE(same_bits(static_cast<double>(got[k]), want[k]))
          << req[i] << " float " << k << " got " << got[k] << " want " << want[k];
    }
    // The result is a flat array with kRecord floats to a stone, so the division counts stones and
    // not floats.
    records += got.size() / world::stones::kRecord;
  }
  EXPECT_GT(records, 1500u);
}

TEST(WaterOracle, PadsOverRandomPoints) {
  std::mt19937_64 rng(23);
  std::uniform_real_distribution<double> pos(90, 130), half(0, 6), ang(-7, 7), lvl(-5, 40);
  std::vector<std::string> req;
  struct Q {
    std::shared_ptr<const world::Pads> pads;
    double x, z, h;
  };
  std::vector<Q> qs;
  for (int set = 0; set < 40; ++set) {
    std::vector<world::Pad> list;
    const int n = 1 + set % 4;
    std::ostringstream line;
    line << "p " << n;
    for (int i = 0; i < n; ++i) {
      // Each fifth set has pads of zero half width in x. Left to right evaluation inside the
      // braces fixes which draw fills which field.
      world::Pad p{pos(rng), pos(rng), set % 5 == 0 ? 0.0 : half(rng), half(rng), ang(rng), lvl(rng)};
      list.push_back(p);
      // This field order is the request format; the script has to read the six numbers of a pad in
      // the same sequence.
      for (double v : {p.x, p.z, p.half_x, p.half_z, p.angle, p.level}) line << ' ' << hex(v);
    }
    // Taken once all pads are written. Each request stands alone, so the 100 points of a set all
    // repeat this text, while on the C++ side they share one Pads object.
    const std::string head = line.str();
    auto pads = world::Pads::make(list);
    for (int k = 0; k < 100; ++k) {
      const double x = pos(rng), z = pos(rng), h = lvl(rng);
      qs.push_back({pads, x, z, h});
      std::ostringstream q;
      q << head << ' ' << hex(x) << ' ' << hex(z) << ' ' << hex(h);
      req.push_back(q.str());
    }
  }
  const auto lines = ask_node("water_ref.js", req);
  ASSERT_EQ(lines.size(), req.size());
  int moved = 0;
  for (size_t i = 0; i < qs.size(); ++i) {
    const double got = qs[i].pads->apply(qs[i].x, qs[i].z, qs[i].h);
    ASSERT_TRUE(same_bits(got, unhex(lines[i]))) << req[i] << " got " << hex(got);
    // Adds 1 for a point whose height a pad changed. Points that no pad touches come back as they
    // went in, so the floor below, over 500 of 4000, proves that the blending itself was
    // exercised.
    moved += got != qs[i].h;
  }
  EXPECT_GT(moved, 500);
}

TEST(WaterOracle, FootprintFlatness) {
  std::mt19937_64 rng(29);
  std::uniform_real_distribution<double> pos(-50, 50), half(0, 9), ang(-4, 4);
  struct Q {
    double x, z, hx, hz, angle;
  };
  std::vector<Q> qs;
  std::vector<std::string> req;
  for (int i = 0; i < 400; ++i) {
    // Mixes in edge shapes: a fixed half length of 0.4 at each seventh case and a zero half depth
    // at each fifth, with both at once when i is 0, 35, 70 and so on.
    const Q q{pos(rng), pos(rng), i % 7 == 0 ? 0.4 : half(rng), i % 5 == 0 ? 0.0 : half(rng) / 3, ang(rng)};
    qs.push_back(q);
    std::ostringstream line;
    line << "l " << hex(q.x) << ' ' << hex(q.z) << ' ' << hex(q.hx) << ' ' << hex(q.hz) << ' ' << hex(q.angle);
    req.push_back(line.str());
  }
  const auto lines = ask_node("water_ref.js", req);
  ASSERT_EQ(lines.size(), req.size());
  // The ground the footprints stand on: a wave along x with a gentle slope along z. The script
  // must evaluate the same expression for "l" requests, and sin_v8 stands in place of std::sin
  // because the last bits of a sine differ between libraries.
  auto height = [](double x, double z) { return js::math::sin_v8(x * 0.37) * 2 + z * 0.05; };
  int flat = 0;
  for (size_t i = 0; i < qs.size(); ++i) {
    const auto r = world::pads::pad_level(height, qs[i].x, qs[i].z, qs[i].hx, qs[i].hz, qs[i].angle);
    // An answer is a 0 or 1 for flat, then the level, lowest and highest heights as hex words.
    std::istringstream in(lines[i]);
    int want_flat;
    std::string level, lo, hi;
    in >> want_flat >> level >> lo >> hi;
    ASSERT_EQ(r.flat, want_flat == 1) << req[i];
    ASSERT_TRUE(same_bits(r.level, unhex(level)) && same_bits(r.lowest, unhex(lo)) &&
                same_bits(r.highest, unhex(hi)))
        << req[i];
    flat += r.flat;
  }
  // Both bounds matter: of 400 footprints, some must be flat and some not, or one outcome would go
  // untested.
  EXPECT_GT(flat, 20);
  EXPECT_LT(flat, 380);
}

}  // namespace
