// What the scatter tests share: chunk records written by hand, a source
// whose chunks are known lists over a fixture terrain, and a spawner that
// runs a rebuild on the calling thread, so that streaming decisions can be
// checked without waiting for a worker.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "scene/scatter/chunk_cache.hpp"
#include "scene/scatter/chunk_items.hpp"
#include "scene/scatter/source.hpp"
#include "scene/scatter/streamer.hpp"
#include "scene/world/fixture_terrain.hpp"

namespace scatter_test {

namespace sc = scene::scatter;

// One item record (kind code, id, x, y, z, scale, rotation, tint, variant).
struct Rec {
  float code = 0, id = 0, x = 0, y = 0, z = 0, scale = 1, rotation = 0;
  float r = 1, g = 1, b = 1, variant = 0;
};

inline std::vector<float> list(std::initializer_list<Rec> recs) {
  std::vector<float> out;
  for (const Rec& r : recs)
    out.insert(out.end(), {r.code, r.id, r.x, r.y, r.z, r.scale, r.rotation, r.r, r.g, r.b, r.variant});
  return out;
}

// Chunks are the lists put here (others are empty) over a fixture terrain;
// builds are counted. Pads are set by the test thread between jobs.
class ListSource final : public sc::Source {
 public:
  explicit ListSource(scene::FixtureTerrain terrain = scene::FixtureTerrain::flat(10))
      : terrain_(std::move(terrain)) {}

  void put(int32_t cx, int32_t cz, std::vector<float> items) { lists_[{cx, cz}] = std::move(items); }
  void set_pads(std::vector<world::Pad> pads) {
    std::lock_guard lock(mutex_);
    pads_ = world::Pads::make(std::move(pads));
    ++rev_;
  }

  const scene::Terrain& terrain() const override { return terrain_; }
  std::vector<float> build(int32_t cx, int32_t cz) const override {
    builds.fetch_add(1);
    if (fail) throw std::runtime_error("no chunk here");
    const auto it = lists_.find({cx, cz});
    return it == lists_.end() ? std::vector<float>{} : it->second;
  }
  uint64_t pads_rev() const override {
    std::lock_guard lock(mutex_);
    return rev_;
  }
  std::shared_ptr<const world::Pads> pads() const override {
    std::lock_guard lock(mutex_);
    return pads_;
  }

  mutable std::atomic<int> builds{0};
  bool fail = false;

 private:
  scene::FixtureTerrain terrain_;
  std::map<std::pair<int32_t, int32_t>, std::vector<float>> lists_;
  mutable std::mutex mutex_;
  std::shared_ptr<const world::Pads> pads_;
  uint64_t rev_ = 0;
};

// Runs the rebuild on the calling thread: the job is delivered before
// `update` returns. The returned thread is empty.
inline std::expected<common::Thread, std::string> run_inline(std::function<void(std::stop_token)> body) {
  body(std::stop_token{});
  return common::Thread();
}

// Counts the rebuilds it starts (inline).
struct Counter {
  int starts = 0;
  sc::Streamer::Spawn spawn() {
    return [this](std::function<void(std::stop_token)> body) -> std::expected<common::Thread, std::string> {
      ++starts;
      return run_inline(std::move(body));
    };
  }
};

// Holds the started job until the test runs it: the job is then "in
// flight" for as long as the test likes. Holding it asks for no memory (the
// job's body is moved in), so that a test that refuses the memory of an
// update meets only the update's own requests.
struct Deferred {
  std::function<void(std::stop_token)> body;
  int starts = 0;
  sc::Streamer::Spawn spawn() {
    return [this](std::function<void(std::stop_token)> b) -> std::expected<common::Thread, std::string> {
      ++starts;
      body = std::move(b);
      return common::Thread();
    };
  }
  void run() {
    ASSERT_TRUE(body);
    std::exchange(body, nullptr)(std::stop_token{});
  }
  // Runs the held job, if any.
  void run_held() {
    if (body) run();
  }
};

// A fixture terrain of one height function (Grassland, no water).
inline scene::FixtureTerrain ground(std::function<double(double, double)> h, uint32_t seed = 1) {
  scene::FixtureTerrain::Options o;
  o.seed = seed;
  o.has_water = false;
  o.ground = std::move(h);
  return scene::FixtureTerrain(std::move(o));
}

}  // namespace scatter_test
