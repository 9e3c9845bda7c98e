// The weather of the world: a deterministic field over position and a clock
// (cloud cover, precipitation, storms, blowing dust, wind and a weather kind),
// from three noise layers that drift with the clock and from the terrain's
// height, moisture and temperature; plus how wet the recent past was and an
// air-humidity factor. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "scene/world/terrain.hpp"
#include "sim/world/noise.hpp"

namespace scene::weather {

// The three noise layers of one seed's weather, shuffled in this order by one
// mulberry32 stream seeded with the seed's low 32 bits XOR 0x77EA7.
struct Noises {
  world::Noise2D n0, n1, n2;
  static Noises of(int64_t seed);
};

// One weather sample; every number is 0..1.
struct WeatherField {
  // "dust", "storm", "snow", "rain", "cloudy" or "clear".
  std::string_view kind;
  double cloud = 0;
  double precip = 0;
  double storm = 0;
  double dust = 0;
  double wind = 0;
  bool snow = false;  // precipitation falls as snow here

  // The weather at (x, z) at weather-clock time `clock`.
  static WeatherField at(const Noises& noises, const Terrain& terrain, double x, double z,
                         double clock);
  // The kind of a sample, first match: dust above 0.35, storm above 0.3,
  // precipitation above 0.2 (snow or rain), cloud above 0.55, else clear.
  static std::string_view kind_of(const WeatherField& w);
};

// The largest of six precipitation samples at clock - 60k (k = 1..6),
// weighted 1, 5/6, ..., 1/6 so that older rain counts less; at least 0.
double recent_rain(const Noises& noises, const Terrain& terrain, double x, double z, double clock);

// Humidity factor 0.7..1.3 of the air at (x, z) for a listener at height y:
// moist ground and sea within 400 units raise it, height above 60 lowers it.
double humidity_at(const Terrain& terrain, double x, double y, double z);

}  // namespace scene::weather
