// ZelkWorld's weather block: the weather field at a point and clock, the
// recent rain, and the air-humidity factor.
#include "engine/load_registry.hpp"
#include "extension/world.hpp"
#include "scene/world/weather.hpp"

namespace extension {

engine::Dictionary ZelkWorld::weather_at(int64_t seed, double x, double z, double clock) const {
  engine::Dictionary d;
  if (!world_) return d;
  // The noises are derived from the caller's seed on each call and this object keeps nothing
  // between calls. That seed is passed on in all its 64 bits and is separate from the one given to
  // generate, which is cut to 32.
  const scene::weather::Noises noises = scene::weather::Noises::of(seed);
  const auto w = scene::weather::WeatherField::at(noises, scene::GenTerrain(*world_), x, z, clock);
  put(d, "cloud", w.cloud);
  put(d, "precip", w.precip);
  put(d, "storm", w.storm);
  put(d, "snow", w.snow);
  put(d, "dust", w.dust);
  put(d, "wind", w.wind);
  put(d, "kind", w.kind);
  return d;
}

double ZelkWorld::recent_rain(int64_t seed, double x, double z, double clock) const {
  if (!world_) return 0.0;
  // Derived as in weather_at, so a script needs to pass the same seed to both for the rain to
  // belong to the same weather.
  const scene::weather::Noises noises = scene::weather::Noises::of(seed);
  return scene::weather::recent_rain(noises, scene::GenTerrain(*world_), x, z, clock);
}

double ZelkWorld::humidity_at(double x, double y, double z) const {
  // The neutral answer is 1, not 0: as a factor it leaves what it multiplies unchanged.
  if (!world_) return 1.0;
  return scene::weather::humidity_at(scene::GenTerrain(*world_), x, y, z);
}

namespace {

const engine::MethodBlock<ZelkWorld> kWorldWeather([](engine::ClassBinder<ZelkWorld>& c) {
  c.bind("weather_at", &ZelkWorld::weather_at, "seed", "x", "z", "clock");
  c.bind("recent_rain", &ZelkWorld::recent_rain, "seed", "x", "z", "clock");
  c.bind("humidity_at", &ZelkWorld::humidity_at, "x", "y", "z");
});

}  // namespace

}  // namespace extension
