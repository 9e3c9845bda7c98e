// The world generator of the seed and generation version that a full state
// names. Levels 1 to 4 build in well under a millisecond and are built at
// once; levels 5 to 7 also build the drainage model, tens of milliseconds
// (more than a frame), so they are built on a worker thread ("zelk-world")
// while the session waits in its joining phase, and collected by polling.
//
// A WorldBuild is owned and polled by one thread (the engine's main
// thread); the worker sees only the seed and version and hands back the
// finished generator, or why it has none (`failure`), through a slot of its
// own. Dropping a build lets go of its worker
// without waiting (the generator it makes is then released unused).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "netclient/schema.hpp"
#include "netclient/session/worker_result.hpp"

namespace world {
class WorldGen;
}

namespace session {

// The seed and generation version of a world.
struct WorldKey {
  uint32_t seed = 0;
  uint8_t version = 0;
  friend bool operator==(const WorldKey&, const WorldKey&) = default;
};

// The world a state names: the root field "seed" when it is a number
// (unsigned, signed or float), saturated into 0..4294967295, and
// "genVersion" saturated into 0..255 (2 when missing or not a number); NaN
// gives 0. None without a numeric seed.
std::optional<WorldKey> world_key(const schema::Decoder& d);

// A generator and how long its build took.
struct BuiltWorld {
  std::shared_ptr<world::WorldGen> gen;
  double ms = 0;
};

// Builds the generator of `key` on the calling thread, timing it.
BuiltWorld build_world(WorldKey key);

// Work to do on the worker with the finished generator before it is handed
// over (filling caches that the first frames would otherwise fill on the
// main thread). Runs on the worker thread: it may only touch what is safe
// there.
using Warm = std::function<void(const world::WorldGen&)>;

class WorldBuild {
 public:
  // Starts building the generator of `key`: on a worker when its level
  // builds a drainage model and `worker` is true, then `warm` is run with
  // it there; else at once without `warm` (also when no thread can be
  // started). Never throws: a build at once that fails hands back why as
  // a worker's failure does (`take` finds nothing, `failure` says why).
  static WorldBuild start(WorldKey key, bool worker = true, Warm warm = {});

  WorldBuild(WorldBuild&&) noexcept = default;
  WorldBuild& operator=(WorldBuild&&) noexcept = default;
  ~WorldBuild() = default;

  // The finished generator, once; none while it is being built, and after
  // the worker failed (see `failure`). Never blocks.
  std::optional<BuiltWorld> take();
  // Why the worker ended without a generator, once `take` found that it
  // did, or why the build at once failed; empty otherwise.
  const std::string& failure() const noexcept { return result_.failure(); }
  WorldKey key() const noexcept { return key_; }
  // Whether the build runs on a worker.
  bool on_worker() const noexcept { return result_.on_worker(); }

 private:
  WorldBuild() = default;
  WorldKey key_;
  WorkerResult<BuiltWorld> result_;
};

}  // namespace session
