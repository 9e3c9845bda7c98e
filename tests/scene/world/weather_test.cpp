// The weather field: kind precedence, the storm and snow rules, determinism
// and the seed's low 32 bits, recent rain, and the humidity factor over
// hand-built land and sea.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string_view>

#include "scene/world/fixture_terrain.hpp"
#include "scene/world/weather.hpp"

namespace {

using scene::FixtureTerrain;
using scene::weather::Noises;
using scene::weather::WeatherField;

// Several rows put a value exactly on its limit, which must not count: were storm compared with
// greater-or-equal, the third row would answer storm instead of rain. The snow flag matters only
// once precip passes its limit; alone it gives no kind, as the last row shows.
TEST(Weather, KindFollowsItsOrderOfPrecedence) {
  struct Case {
    double dust, storm, precip;
    bool snow;
    double cloud;
    std::string_view want;
  };
  const Case cases[] = {
      {0.36, 0.9, 0.9, true, 0.9, "dust"},      // dust beats everything
      {0.35, 0.31, 0.9, false, 0.9, "storm"},   // dust at 0.35 is not dust
      {0.0, 0.3, 0.21, false, 0.9, "rain"},     // storm at 0.3 is not a storm
      {0.0, 0.3, 0.21, true, 0.9, "snow"},      // rain falls as snow
      {0.0, 0.0, 0.2, true, 0.56, "cloudy"},    // precip at 0.2 is dry
      {0.0, 0.0, 0.0, false, 0.55, "clear"},    // cloud at 0.55 is clear
      {0.0, 0.0, 0.0, true, 0.0, "clear"},
  };
  for (const Case& c : cases) {
    WeatherField w;
    w.dust = c.dust;
    w.storm = c.storm;
    w.precip = c.precip;
    w.snow = c.snow;
    w.cloud = c.cloud;
    EXPECT_EQ(WeatherField::kind_of(w), c.want) << c.dust << " " << c.storm << " " << c.precip;
  }
}

// Fields over a clock sweep at one point of a flat fixture.
template <typename Check>
void sweep(const FixtureTerrain& land, int64_t seed, Check check) {
  const Noises n = Noises::of(seed);
  // 292 clocks (0 to 39867) at three points give 876 samples a sweep.
  for (double clock = 0; clock < 40000; clock += 137) {
    for (double x : {100.0, 2500.0, 6100.0}) check(WeatherField::at(n, land, x, 3000, clock));
  }
}

TEST(Weather, FieldsStayInRangeAndKindMatchesThem) {
  FixtureTerrain::Options o;
  o.moisture = 0.55;
  o.temperature = 0.6;
  const FixtureTerrain land(o);
  sweep(land, 31337, [](const WeatherField& w) {
    // A failed ASSERT leaves only this lambda, so the sweep goes on with its next sample. A NaN
    // fails here too, as it compares false with both bounds.
    for (double v : {w.cloud, w.precip, w.storm, w.dust, w.wind}) {
      ASSERT_GE(v, 0);
      ASSERT_LE(v, 1);
    }
    EXPECT_EQ(w.kind, WeatherField::kind_of(w));
  });
}

TEST(Weather, NoStormAtOrBelowTemperatureFourTenths) {
  FixtureTerrain::Options o;
  o.moisture = 0.9;
  o.temperature = 0.4;
  const FixtureTerrain land(o);
  int wet = 0;
  sweep(land, 5, [&](const WeatherField& w) {
    EXPECT_EQ(w.storm, 0);
    // Without a storm, wind comes from dust and precip: 0.2 and 0.5 give 0.14 + 0.15 = 0.29. The
    // comparison is exact, so even a reordered sum in the field could fail it by a last bit.
    EXPECT_EQ(w.wind, std::fmin(1.0, 0.7 * w.dust + 0.3 * w.precip));
    wet += w.precip > 0.2;
  });
  EXPECT_GT(wet, 0);  // the sweep reaches rain at all
}

TEST(Weather, SnowAboveHeight150WhateverTheTemperature) {
  FixtureTerrain::Options o;
  o.moisture = 0.9;
  o.temperature = 0.9;
  o.ground = [](double, double) { return 150.5; };
  const FixtureTerrain high(o);
  // The first terrain is swept only after this reassignment, so the test relies on it still having
  // its ground at 150.5.
  o.ground = [](double, double) { return 150.0; };
  const FixtureTerrain at150(o);
  int falls = 0;
  sweep(high, 77, [&](const WeatherField& w) {
    // The flag is expected in dry samples too; it tells how rain would fall, not that it falls.
    EXPECT_TRUE(w.snow);
    EXPECT_NE(w.kind, "rain");
    falls += w.kind == "snow";
  });
  EXPECT_GT(falls, 0);
  sweep(at150, 77, [](const WeatherField& w) { EXPECT_FALSE(w.snow); });
}

TEST(Weather, SameSeedSameWeatherAndOnlyTheLow32BitsCount) {
  FixtureTerrain::Options o;
  o.moisture = 0.6;
  const FixtureTerrain land(o);
  // Adding 2^32 or taking away 7 * 2^40 leaves the low 32 bits alone, even where the seed turns
  // negative; the last seed differs within them.
  const Noises a = Noises::of(0x1234567), b = Noises::of(0x1234567 + (int64_t{1} << 32)),
               c = Noises::of(0x1234567 - (int64_t{7} << 40)), other = Noises::of(0x1234568);
  int differs = 0;
  for (double t = 0; t < 5000; t += 250) {
    const WeatherField wa = WeatherField::at(a, land, 1234.5, 4321.5, t);
    for (const Noises* n : {&a, &b, &c}) {
      const WeatherField w = WeatherField::at(*n, land, 1234.5, 4321.5, t);
      EXPECT_EQ(w.cloud, wa.cloud);
      EXPECT_EQ(w.precip, wa.precip);
      EXPECT_EQ(w.dust, wa.dust);
      EXPECT_EQ(w.kind, wa.kind);
    }
    // One differing cloud among the 20 times is enough, since two seeds may agree at some of them.
    differs += WeatherField::at(other, land, 1234.5, 4321.5, t).cloud != wa.cloud;
  }
  EXPECT_GT(differs, 0);
}

TEST(Weather, RecentRainIsTheLargestWeightedEarlierSample) {
  FixtureTerrain::Options o;
  o.moisture = 0.9;
  const FixtureTerrain land(o);
  const Noises n = Noises::of(2024);
  const double weight[6] = {1, 5.0 / 6, 4.0 / 6, 3.0 / 6, 2.0 / 6, 1.0 / 6};
  int rained = 0;
  for (double clock = 0; clock < 30000; clock += 311) {
    // The samples lie 60 to 360 before the clock, and the present one is not among them. Precip
    // 0.6 at 180 before (k = 3) counts 0.6 * 4/6 = 0.4. At clock 0 the sampled times are negative,
    // so the field must answer there as well.
    const double r = scene::weather::recent_rain(n, land, 800, 900, clock);
    double best = 0;
    for (int k = 1; k <= 6; ++k) {
      const double p = WeatherField::at(n, land, 800, 900, clock - 60 * k).precip;
      EXPECT_GE(r, p * weight[k - 1] - 1e-15);
      best = std::fmax(best, p * weight[k - 1]);
    }
    EXPECT_NEAR(r, best, 1e-15);
    rained += r > 0;
  }
  EXPECT_GT(rained, 0);
}

// Land at 10 with sea (ground -5) from 300 units out: all eight probes at 400
// find sea.
FixtureTerrain island(double moisture) {
  FixtureTerrain::Options o;
  o.moisture = moisture;
  // The centre must stay the point where the humidity test asks, (1000, 1000), or the probes no
  // longer all reach the sea.
  o.ground = [](double x, double z) { return std::hypot(x - 1000, z - 1000) > 300 ? -5.0 : 10.0; };
  return FixtureTerrain(o);
}

TEST(Weather, HumidityFromMoistureSeaAndHeight) {
  struct Case {
    double moisture, y;
    bool sea;
    double want;
  };
  // v = (0.9 (m - 0.5) + 0.06) + S((m - 0.35) 4) (cnt 0.125 0.35) - 0.35 S((y - 60) / 160)
  const Case cases[] = {
      {0.5, 0, false, 1.06},
      {0.5, 0, true, 1.06 + 0.648 * 0.35},  // S(0.6) = 0.648
      {0.5, 60, true, 1.06 + 0.648 * 0.35},
      {0.5, 220, true, 1.06 + 0.648 * 0.35 - 0.35},
      {0.35, 220, true, 0.7},  // m <= 0.35: the sea adds nothing, the height caps it
      {1.0, 0, true, 1.3},                                        // capped
      {0.0, 500, false, 0.7},                                     // capped
  };
  for (const Case& c : cases) {
    // The landlocked case keeps the fixture's default ground, which must offer the probes no sea,
    // or 1.06 would gain a sea term.
    const FixtureTerrain land = c.sea ? island(c.moisture) : [&] {
      FixtureTerrain::Options o;
      o.moisture = c.moisture;
      return FixtureTerrain(o);
    }();
    EXPECT_NEAR(scene::weather::humidity_at(land, 1000, c.y, 1000), c.want, 1e-12)
        << c.moisture << " " << c.y << " " << c.sea;
  }
}

}  // namespace
