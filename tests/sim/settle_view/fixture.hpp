// Test fixture: a settlement view over plain records, with the ground given
// by functions of (x, z), scattered objects by chunk, a depleted set and tile
// yields by hex.
#pragma once

#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sim/map/hex.hpp"
#include "sim/settle_view/settle.hpp"
#include "tests/sim/settlement/fake_ground.hpp"

namespace settle::test {

using settlement::placement::FakeGround;
using settlement::placement::Scattered;

// Scattered objects by chunk (64 m), with a count of the chunk reads.
struct FakeScatter {
  std::map<std::pair<double, double>, std::vector<Scattered>> chunks;
  mutable int reads = 0;

  void add(double x, double z, uint8_t kind, uint32_t id, double scale = 1) {
    chunks[{std::floor(x / 64), std::floor(z / 64)}].push_back({x, z, scale, id, kind});
  }
};

inline constexpr uint8_t kTree = 0, kRock = 3;

// The key of the hex under a world point.
inline std::string hex_at(double x, double z) {
  const auto h = map::hex::world_to_hex(x, z);
  return map::hex::hex_key(h.q, h.r);
}

class Scene {
 public:
  using Field = FakeGround::Field;

  // Level ground at height 5 without water; the player "p1" of realm "r1".
  Scene() { own("p1", "r1", ""); }

  Scene& own(std::string user, std::string realm, std::string home) {
    snap.own = {std::move(user), std::move(realm), std::move(home)};
    return *this;
  }
  Scene& ground(Field height, Field water = {}, Field flow = {}) {
    ground_ = std::make_shared<FakeGround>(std::move(height), std::move(water), std::move(flow));
    return *this;
  }
  Scene& tile(std::string key, std::string owner, std::string settlement = "") {
    snap.tiles.push_back({std::move(key), std::move(owner), std::move(settlement)});
    return *this;
  }
  // The tile under a world point.
  Scene& tile_at(double x, double z, std::string owner, std::string settlement = "") {
    return tile(hex_at(x, z), std::move(owner), std::move(settlement));
  }
  Scene& settlement(std::string id, double x, double z) {
    snap.settlements.push_back({std::move(id), x, z});
    return *this;
  }
  Scene& building(BuildingRec b) {
    snap.buildings.push_back(std::move(b));
    return *this;
  }
  // A campfire of settlement `id` at cell (gx, gz), with the settlement.
  Scene& campfire(std::string id, double gx, double gz) {
    settlement(id, gx * 2 + 2, gz * 2 + 2);
    BuildingRec b;
    b.key = "fire:" + id;
    b.type = "campfire";
    b.settlement = id;
    b.gx = gx;
    b.gz = gz;
    return building(std::move(b));
  }

  View view() const {
    Env env;
    env.ground = ground_;
    env.scatter = [this](double cx, double cz, std::vector<Scattered>& out) {
      ++scatter.reads;
      out.clear();
      if (auto it = scatter.chunks.find({cx, cz}); it != scatter.chunks.end()) out = it->second;
    };
    env.tile = tiles;
    env.depleted = [this](std::string_view key) { return gone.count(std::string(key)) > 0; };
    return View(snap, std::move(env));
  }

  Snapshot snap;
  FakeScatter scatter;
  std::set<std::string> gone;
  TileFn tiles;

 private:
  std::shared_ptr<FakeGround> ground_ = std::make_shared<FakeGround>([](double, double) { return 5.0; });
};

inline BuildingRec rec(std::string key, std::string type, double gx, double gz) {
  BuildingRec b;
  b.key = std::move(key);
  b.type = std::move(type);
  b.gx = gx;
  b.gz = gz;
  return b;
}

}  // namespace settle::test
