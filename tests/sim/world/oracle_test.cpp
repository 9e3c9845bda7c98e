// Compares the generator with the same formulas run by Node (V8), bit for
// bit, over many points: the random stream, the hash, the noise layers, the
// terrain and climate of levels 1 to 4, the raw terrain of every level and
// the day clock.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "sim/js/math.hpp"
#include "sim/world/random.hpp"
#include "sim/world/time_of_day.hpp"
#include "sim/world/world_gen.hpp"
#include "tests/sim/world/world_oracle.hpp"

namespace {

using worldtest::ask_node;
using worldtest::hex;
using worldtest::same_bits;
using worldtest::unhex;
using worldtest::words;

TEST(Oracle, Mulberry32Streams) {
  const uint32_t seeds[] = {0u, 1u, 12345u, 0x80000000u, 0xFFFFFFFFu};
  std::vector<std::string> req;
  // Each request is answered by one line at the same index, so lines[i] belongs to seeds[i]. The
  // number after the seed is how many draws come back, written in decimal.
  for (uint32_t s : seeds) req.push_back("m " + std::to_string(s) + " 600");
  const auto lines = ask_node("world_ref.js", req);
  ASSERT_EQ(lines.size(), req.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    auto stream = world::random::mulberry32(seeds[i]);
    const auto ws = words(lines[i]);
    ASSERT_EQ(ws.size(), 600u);
    for (const auto& w : ws) ASSERT_EQ(stream.next_u32(), std::stoul(w)) << "seed " << seeds[i];
  }
}

TEST(Oracle, HashIntOverAwkwardArguments) {
  // The fixed seed gives the same arguments on each run, so a failing request can be reproduced.
  std::mt19937_64 rng(7);
  const double specials[] = {0.0, -0.0, -1.0, 1.0, 0.5, -0.5, 2147483647.0, 2147483648.0,
                             -2147483649.0, 4294967295.0, 4294967296.0, 4294967301.0,
                             -4294967301.5, 1e20, -1e300, INFINITY, -INFINITY, NAN, 123456789.75};
  auto pick = [&]() -> double {
    switch (rng() % 4) {
      case 0: return specials[rng() % std::size(specials)];
      // Whole numbers from -10000 to 10000.
      case 1: return static_cast<double>(static_cast<int64_t>(rng() % 20001) - 10000);
      // The shift leaves 53 bits, which a double holds exactly. Scaled by 2^-20 they stay below
      // 2^33, so the result runs from -4e9 to about 4.59e9, with fractions, and passes the 32-bit
      // limits on both sides.
      case 2: return std::ldexp(static_cast<double>(rng() >> 11), -20) - 4e9;
      default: return static_cast<double>(static_cast<int32_t>(rng()));
    }
  };
  std::vector<double> args;
  std::vector<std::string> req;
  for (int i = 0; i < 3000; ++i) {
    double a = pick(), b = pick(), c = pick(), d = pick();
    // Four values are stored for each request, so request i starts at args[4 * i] when the answers
    // are checked.
    args.insert(args.end(), {a, b, c, d});
    req.push_back("h " + hex(a) + " " + hex(b) + " " + hex(c) + " " + hex(d));
  }
  const auto lines = ask_node("world_ref.js", req);
  ASSERT_EQ(lines.size(), req.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    const uint32_t got = world::random::hash_int(args[4 * i], args[4 * i + 1], args[4 * i + 2], args[4 * i + 3]);
    ASSERT_EQ(got, std::stoul(lines[i])) << req[i];
  }
}

TEST(Oracle, NoiseLayersAtManyPoints) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> small(-12.0, 12.0), wide(-4000.0, 4000.0);
  const uint32_t seeds[] = {1u, 0x80000077u, 0xDEADBEEFu};
  struct P {
    uint32_t seed;
    int layer;
    double x, y;
  };
  std::vector<P> pts;
  for (int i = 0; i < 24000; ++i) {
    // The checking loop picks its generator by the same i % 3, so the points must keep this order.
    // Dropping or sorting points would pair them with the wrong seed.
    const uint32_t s = seeds[i % 3];
    const int layer = static_cast<int>(rng() % 10);
    double x, y;
    if (i % 3 == 0) {
      x = wide(rng);
      y = wide(rng);
    } else if (i % 7 == 0) {  // near lattice vertices and cell edges
      const double t = (std::floor(small(rng)) + std::floor(small(rng))) * 0.21132486540518713;
      x = std::floor(small(rng)) - t + (rng() % 3) * 1e-17;
      y = std::floor(small(rng)) - t;
    } else {
      x = small(rng);
      y = small(rng);
    }
    pts.push_back({s, layer, x, y});
  }
  std::vector<std::string> req;
  for (const P& p : pts) {
    req.push_back("n " + std::to_string(p.seed) + " " + std::to_string(p.layer) + " " + hex(p.x) + " " + hex(p.y));
  }
  const auto lines = ask_node("world_ref.js", req);
  ASSERT_EQ(lines.size(), req.size());
  std::shared_ptr<world::WorldGen> gens[3];
  for (int k = 0; k < 3; ++k) gens[k] = world::WorldGen::bare(seeds[k], 4);
  int bad = 0;
  for (size_t i = 0; i < pts.size(); ++i) {
    const double got = gens[i % 3]->noise(pts[i].layer).get(pts[i].x, pts[i].y);
    // The counter rises on each mismatch because it is reached only when the bits differ, while
    // the comparison limits the messages to the first four. The total is judged after the loop.
    if (!same_bits(got, unhex(lines[i])) && ++bad < 5) {
      ADD_FAILURE() << req[i] << " got " << hex(got) << " want " << lines[i];
    }
  }
  EXPECT_EQ(bad, 0);
}

// The terrain's powers (island fall-off, mountains, ridges) at the kinds of
// arguments it passes; a mismatch here explains any terrain mismatch below.
TEST(Oracle, PowersTheTerrainTakes) {
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> unit(-1.0, 1.0), pos(0.0, 2.0);
  std::vector<std::pair<double, double>> qs;
  // Negative bases are paired only with the whole exponent 4, so no query asks for a fractional
  // power of a negative number. The other bases run from 0 up to 2, 1 and 2.4 in turn.
  for (int i = 0; i < 4000; ++i) {
    qs.emplace_back(unit(rng), 4.0);
    qs.emplace_back(pos(rng), 0.25);
    qs.emplace_back(pos(rng) * 0.5, 2.4);
    qs.emplace_back(pos(rng) * 1.2, 1.1);
  }
  std::vector<std::string> req;
  for (auto [x, y] : qs) req.push_back("p " + hex(x) + " " + hex(y));
  const auto lines = ask_node("world_ref.js", req);
  ASSERT_EQ(lines.size(), req.size());
  int bad = 0;
  for (size_t i = 0; i < qs.size(); ++i) {
    // Math libraries may round pow differently in the last bit, and terrain built on it is
    // compared bit for bit, so no tolerance is allowed here.
    const double got = js::math::pow_v8(qs[i].first, qs[i].second);
    if (!same_bits(got, unhex(lines[i])) && ++bad <= 3) {
      ADD_FAILURE() << "pow(" << hex(qs[i].first) << ", " << qs[i].second << ") got " << hex(got) << " want "
                    << lines[i];
    }
  }
  EXPECT_EQ(bad, 0) << "of " << qs.size();
}

// World points: mostly inside the world, some outside, some on coasts.
std::vector<std::pair<double, double>> world_points(uint64_t seed, int n) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> inside(0.0, 8192.0), outside(-3000.0, 11000.0);
  std::vector<std::pair<double, double>> pts;
  for (int i = 0; i < n; ++i) {
    // One point in ten comes from the wider square. That square contains the world too, and (8192
    // / 14000)^2 is about 0.34, so roughly a third of these points still land inside.
    if (i % 10 == 0) pts.emplace_back(outside(rng), outside(rng));
    else pts.emplace_back(inside(rng), inside(rng));
  }
  return pts;
}

TEST(Oracle, TerrainAtLevelsOneToFourAndRawAtEveryLevel) {
  struct Gen {
    uint32_t seed;
    uint8_t version;
    bool raw_only;
  };
  // One seed appears with versions 2, 4, 5 and 6, so a seed alone does not identify an entry. The
  // entries marked raw_only are compared without carving.
  const Gen gens[] = {{0x1234567u, 0, false},    {0x7ABCDEFu, 4, false},   {0x80000321u, 2, false},
                      {0xC0000321u, 3, false},   {0x80000321u, 4, false},  {0x9E3779B9u, 4, false},
                      {0x80000321u, 5, true},    {0x80000321u, 6, true},   {0xC0FFEE00u, 7, true}};
  std::vector<std::string> req;
  struct Q {
    const Gen* g;
    bool raw;
    double x, z;
  };
  std::vector<Q> qs;
  int gi = 0;
  for (const Gen& g : gens) {
    // Node is sent the level, while the generator under test is built from the seed and version.
    // Both sides therefore rely on generation_level giving the level that the generator uses.
    const int level = world::generation_level(g.seed, g.version);
    for (auto [x, z] : world_points(100 + gi++, 1500)) {
      // The size is read before the push, so queries 0, 5, 10 and so on are raw. Each entry adds
      // 1500 points, which gives 300 raw ones where raw_only is false.
      const bool raw = g.raw_only || (qs.size() % 5 == 0);
      // The address of the array element is kept as the key for the generator map below. It stays
      // valid because gens lives until the test ends.
      qs.push_back({&g, raw, x, z});
      req.push_back("t " + std::to_string(g.seed) + " " + std::to_string(level) + " " + (raw ? "1 " : "0 ") +
                    hex(x) + " " + hex(z));
    }
  }
  const auto lines = ask_node("world_ref.js", req);
  ASSERT_EQ(lines.size(), req.size());
  std::map<const Gen*, std::shared_ptr<world::WorldGen>> made;
  for (const Gen& g : gens) made[&g] = world::WorldGen::bare(g.seed, g.version);
  int bad = 0, land = 0, wet = 0;
  for (size_t i = 0; i < qs.size(); ++i) {
    const world::Terrain t = made[qs[i].g]->seed_terrain(qs[i].raw, qs[i].x, qs[i].z);
    const auto w = words(lines[i]);
    // The answer holds height, river, bank and water in that order. The count is checked first
    // because the next lines index all four.
    ASSERT_EQ(w.size(), 4u) << lines[i];
    const bool ok = same_bits(t.height, unhex(w[0])) && same_bits(t.river, unhex(w[1])) &&
                    same_bits(t.bank, unhex(w[2])) && same_bits(t.water, unhex(w[3]));
    if (!ok && ++bad < 5) {
      ADD_FAILURE() << req[i] << "\n got  " << hex(t.height) << " " << hex(t.river) << " " << hex(t.bank) << " "
                    << hex(t.water) << "\n want " << lines[i];
    }
    // Each comparison adds 0 or 1. The totals guard the test itself: points that all fell in open
    // sea could agree while exercising little of the terrain code.
    land += t.height > 20;
    wet += t.water > 0;
  }
  EXPECT_EQ(bad, 0);
  EXPECT_GT(land, 1000);  // the points exercise mountains, not only sea
  EXPECT_GT(wet, 0);
}

TEST(Oracle, SamplesAtLevelsOneToFour) {
  const std::pair<uint32_t, uint8_t> gens[] = {
      {0x2468ACEu, 0}, {0x80000321u, 2}, {0xC0000321u, 3}, {0x80000321u, 4}, {0xA5A5A5A5u, 4}};
  std::vector<std::string> req;
  std::vector<std::tuple<int, double, double>> qs;
  for (int k = 0; k < 5; ++k) {
    const int level = world::generation_level(gens[k].first, gens[k].second);
    // Seeds from 500 up give other points than the terrain test, which starts at 100.
    for (auto [x, z] : world_points(500 + k, 1500)) {
      qs.emplace_back(k, x, z);
      req.push_back("s " + std::to_string(gens[k].first) + " " + std::to_string(level) + " " + hex(x) + " " + hex(z));
    }
  }
  const auto lines = ask_node("world_ref.js", req);
  ASSERT_EQ(lines.size(), req.size());
  std::shared_ptr<world::WorldGen> made[5];
  for (int k = 0; k < 5; ++k) made[k] = world::WorldGen::create(gens[k].first, gens[k].second);
  int bad = 0;
  std::set<int> biomes;
  for (size_t i = 0; i < qs.size(); ++i) {
    auto [k, x, z] = qs[i];
    const world::TerrainSample s = made[k]->sample(x, z);
    const auto w = words(lines[i]);
    ASSERT_EQ(w.size(), 4u);
    // The first three words are doubles compared by their bits, while the biome is a plain decimal
    // number compared as an integer.
    const bool ok = same_bits(s.height, unhex(w[0])) && same_bits(s.moisture, unhex(w[1])) &&
                    same_bits(s.temperature, unhex(w[2])) && int(s.biome) == std::stoi(w[3]);
    if (!ok && ++bad < 5) ADD_FAILURE() << req[i] << " got biome " << int(s.biome) << " want " << lines[i];
    biomes.insert(s.biome);
  }
  EXPECT_EQ(bad, 0);
  // Matching samples from only a few biomes would say little about the choice between them, so at
  // least seven different ones must turn up.
  EXPECT_GE(biomes.size(), 7u);
}

TEST(Oracle, DayClock) {
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> t01(-0.2, 1.2), dts(-50.0, 400.0);
  const double edges[] = {0.22, 0.78, 0.25, 0.75, 0.27, 0.3, 0.2, 0.8, 0.0, 0.99, 1.0, NAN};
  std::vector<std::tuple<double, double, double>> qs;
  // The step of 14.4 is a hundredth of the length 1440, so each edge value is tried with a small
  // move.
  for (double t : edges) qs.emplace_back(t, 14.4, 1440.0);
  // Start times may lie slightly outside 0 to 1 and steps may be negative. With the short length
  // of 90, a step of 400 spans more than four whole lengths.
  for (int i = 0; i < 2000; ++i) qs.emplace_back(t01(rng), dts(rng), i % 2 ? 1440.0 : 90.0);
  std::vector<std::string> req;
  for (auto [t, dt, l] : qs) req.push_back("d " + hex(t) + " " + hex(dt) + " " + hex(l));
  const auto lines = ask_node("world_ref.js", req);
  ASSERT_EQ(lines.size(), req.size());
  for (size_t i = 0; i < qs.size(); ++i) {
    auto [t, dt, l] = qs[i];
    const double got = world::time::advance_time(t, dt, l);
    // One start time is NaN, and an ordinary equality test would reject a NaN result even when
    // both sides agree.
    ASSERT_TRUE(same_bits(got, unhex(lines[i]))) << req[i] << " got " << hex(got) << " want " << lines[i];
  }
}

}  // namespace
