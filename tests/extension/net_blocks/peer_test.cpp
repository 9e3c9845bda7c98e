// ZelkNet's villagers_net, map and settle blocks against the local test room
// server: a ZelkNet started and updated as the scripts do until joined, then
// each block's methods answer from the replicated state the server sends,
// and follow it when it changes (an alliance, a knock-down); and the largest
// base image stopped promptly when the library is deinitialised.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "extension/extension.hpp"
#include "netclient/territory/map_state.hpp"
#include "sim/map/territory.hpp"
#include "sim/settlement/buildings.hpp"
#include "sim/territory/territory.hpp"
#include "tables/tables.hpp"
#include "tests/extension/net_blocks/support.hpp"
#include "tests/support/test_server.hpp"

namespace {

using namespace blocks_test;
using namespace std::chrono_literals;

// The realm r1 (the signed-in player's, user id u1) holds hex 16,16 with
// settlement "12" (5 citizens) and its campfire at the hex centre, and two
// more settlements: "7" to the south, the colony "30" near by. Realm r2
// holds the neighbouring hex 17,16 with settlement "40".
constexpr double kHomeX = 5320.0, kHomeZ = 3072.0;
constexpr double kEastX = 5542.5625;  // centre of hex 17,16 (rounded)
constexpr int64_t kFireGx = 2659, kFireGz = 1535;

const char* const kScenario = R"({"room": {
  "bots": 0, "animals": 0, "patch_ms": 50,
  "settlements": [
    {"key": "12", "name": "Eastwick", "owner": "r1", "ownerName": "Bea", "x": 5320, "z": 3072, "level": 1,
     "citizens": 5},
    {"key": "7", "name": "Southby", "owner": "r1", "ownerName": "Bea", "x": 5320, "z": 3672, "level": 0},
    {"key": "30", "owner": "r1", "ownerName": "Bea", "x": 5420, "z": 3072, "level": 0, "colony": true},
    {"key": "40", "name": "Far", "owner": "r2", "ownerName": "Cy", "x": 5542.5625, "z": 3072, "level": 0}
  ],
  "buildings": [
    {"key": "k1", "type": "campfire", "settlement": "12", "gx": 2659, "gz": 1535, "rot": 0},
    {"key": "k2", "type": "hut", "settlement": "12", "gx": 2663, "gz": 1539, "rot": 1}
  ],
  "tiles": [
    {"key": "16,16", "owner": "r1", "settlement": "12"},
    {"key": "17,16", "owner": "r2", "settlement": "40"}
  ]
}})";

class NetBlocksPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (test_support::find_node().empty()) GTEST_SKIP() << "node is not installed";
    server_.emplace(test_support::TestServer::Options{.scenario = kScenario});
    ASSERT_TRUE(server_->ok()) << server_->error();
    net = fresh_net();
    call(net, "start",
         {Variant(server_->url()), Variant("ana"), Variant("secret"), Variant("{}"), Variant(""), Variant("")});
    ASSERT_TRUE(run_until([&] { return as<bool>(call(net, "joined")); })) << text(call(net, "phase"));
  }

  void frame() {
    call(net, "update", {Variant(1.0 / 60), Variant(0.0), Variant(0.0), Variant(0.0), Variant(int64_t{0}),
                         Variant(false)});
  }

  // Frames, with a moment of real time for the network, until `done`.
  template <class F>
  bool run_until(F done, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      frame();
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  void act(const std::string& json) {
    std::string why;
    EXPECT_TRUE(server_->act(json, &why)) << json << ": " << why;
  }

  std::optional<test_support::TestServer> server_;
  engine::Ref<extension::ZelkNet> net;
};

std::vector<std::string> trip_ids(const engine::Array& trips) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < trips.size(); ++i) {
    const auto d = as<engine::Dictionary>(trips[i]);
    EXPECT_EQ(keys(d), (std::vector<std::string>{"id", "name", "d"}));
    out.push_back(text(d.get(Variant("id"))));
  }
  return out;
}

TEST_F(NetBlocksPeer, TheMapAnswersFromTheReplicatedTerritoryAndFollowsAnAlliance) {
  EXPECT_EQ(text(call(net, "map_realm")), "r1");

  const auto tile = as<engine::Dictionary>(call(net, "map_tile", {Variant(int64_t{16}), Variant(int64_t{16})}));
  EXPECT_EQ(keys(tile), (std::vector<std::string>{"biome", "land", "height", "food", "wood", "stone"}));
  EXPECT_EQ(tile.get(Variant("biome")).type(), engine::VariantType::Int);
  const double land = as<double>(tile.get(Variant("land")));

  const auto all = as<engine::PackedVector3Array>(call(net, "map_all_hexes"));
  ASSERT_EQ(all.size(), 1591u);
  EXPECT_EQ(all[0].x, 0.0f);
  EXPECT_EQ(all[0].y, 0.0f);
  bool found = false;
  for (const engine::Vector3& h : all) {
    EXPECT_TRUE(h.z >= 0.0f && h.z <= 1.0f) << h.x << "," << h.y;
    if (h.x == 16.0f && h.y == 16.0f) {
      found = true;
      EXPECT_EQ(h.z, static_cast<float>(land));
    }
  }
  EXPECT_TRUE(found);

  // Claimable: the free neighbours of the own hex with enough land, each
  // once; never the neighbour that r2 holds.
  const double shore = tables::tables().settlement.MIN_SHORE_CLAIM;
  std::set<std::pair<int, int>> listed;
  const auto claimable = as<engine::Array>(call(net, "map_claimable"));
  for (std::size_t i = 0; i < claimable.size(); ++i) {
    const auto h = as<engine::Vector2i>(claimable[i]);
    EXPECT_TRUE(listed.insert({h.x, h.y}).second) << "listed twice";
  }
  for (const territory::Vec2i& n : territory::hex_neighbors(16, 16)) {
    const int q = n.x, r = n.y;
    if (q == 17 && r == 16) {
      EXPECT_FALSE(listed.contains({q, r}));
      continue;
    }
    const auto t = as<engine::Dictionary>(call(net, "map_tile", {Variant(int64_t{q}), Variant(int64_t{r})}));
    EXPECT_EQ(listed.contains({q, r}), !(as<double>(t.get(Variant("land"))) < shore)) << q << "," << r;
  }
  EXPECT_LE(listed.size(), 5u);

  // Homes: the smallest non-colony id of each owner.
  const auto homes = as<engine::Dictionary>(call(net, "map_homes"));
  EXPECT_EQ(keys(homes), (std::vector<std::string>{"r1", "r2"}));
  EXPECT_EQ(text(homes.get(Variant("r1"))), "7");
  EXPECT_EQ(text(homes.get(Variant("r2"))), "40");

  // Trips from the settlement under the player: non-colonies first, nearest
  // first; another realm's settlement only once allied.
  EXPECT_EQ(trip_ids(as<engine::Array>(call(net, "map_trips", {Variant(kHomeX), Variant(kHomeZ)}))),
            (std::vector<std::string>{"7", "30"}));
  EXPECT_TRUE(as<engine::Array>(call(net, "map_trips", {Variant(100.0), Variant(100.0)})).is_empty());

  auto attack = [&](int64_t q, int64_t r) { return text(call(net, "map_attack_problem", {Variant(q), Variant(r)})); };
  EXPECT_EQ(attack(16, 16), "none") << "an own hex";
  EXPECT_EQ(attack(20, 20), "none") << "a hex nobody holds";
  EXPECT_EQ(attack(17, 16), "") << "a bordering hex of a realm without a relation";

  act(R"({"do": "set", "change": {"map": "relations", "key": ")" + ::map::territory::relation_key("r1", "r2") +
      R"(", "fields": {"status": "ally"}}})");
  ASSERT_TRUE(run_until([&] { return attack(17, 16) != ""; }));
  EXPECT_EQ(attack(17, 16), "You're allies. End the alliance to attack them.");
  EXPECT_EQ(trip_ids(as<engine::Array>(call(net, "map_trips", {Variant(kHomeX), Variant(kHomeZ)}))),
            (std::vector<std::string>{"40", "7", "30"}));
}

// `update` keeps the map's caches warm: once the warmer's jobs are done, the
// roads of the current territory are answered from the cache, and the map
// call gives the same lines.
TEST_F(NetBlocksPeer, UpdateWarmsTheRoadsOfTheCurrentTerritory) {
  for (int i = 0; i < 5; ++i) frame();
  net->map_warmer().wait();
  const auto& core = net->core();
  ASSERT_NE(core.decoder(), nullptr);
  const territory::MapState state = zelk::read_map_state(*core.decoder(), core.session_id());
  const auto cached = territory::map_caches().answers.find(territory::road_signature(state, *core.world()));
  ASSERT_TRUE(cached) << "update did not warm the roads";
  const auto roads = as<engine::Array>(call(net, "map_roads"));
  ASSERT_EQ(roads.size(), cached->size());
  for (std::size_t i = 0; i < roads.size(); ++i) {
    const auto line = as<engine::PackedVector2Array>(roads[i]);
    ASSERT_EQ(line.size(), (*cached)[i].size());
    for (std::size_t k = 0; k < line.size(); ++k) {
      EXPECT_EQ(line[k].x, (*cached)[i][k].x);
      EXPECT_EQ(line[k].y, (*cached)[i][k].y);
    }
  }
}

TEST_F(NetBlocksPeer, TheSettlementToolsReadTheOwnRealmAndItsBuildings) {
  EXPECT_TRUE(as<bool>(call(net, "settle_owns", {Variant(kHomeX), Variant(kHomeZ)})));
  EXPECT_FALSE(as<bool>(call(net, "settle_owns", {Variant(kEastX), Variant(kHomeZ)}))) << "r2's hex";
  EXPECT_FALSE(as<bool>(call(net, "settle_owns", {Variant(100.0), Variant(100.0)}))) << "no home point";

  const auto panel = as<engine::Dictionary>(call(net, "settle_tile", {Variant(kHomeX), Variant(kHomeZ)}));
  EXPECT_EQ(keys(panel), (std::vector<std::string>{"q", "r", "key", "owner", "settlement", "land", "mine", "borders",
                                                   "cost", "realm", "corners"}));
  EXPECT_EQ(as<double>(panel.get(Variant("q"))), 16.0);
  EXPECT_EQ(as<double>(panel.get(Variant("r"))), 16.0);
  EXPECT_EQ(text(panel.get(Variant("key"))), "16,16");
  EXPECT_EQ(text(panel.get(Variant("owner"))), "r1");
  EXPECT_EQ(text(panel.get(Variant("settlement"))), "12");
  EXPECT_EQ(as<double>(panel.get(Variant("mine"))), 1.0);
  EXPECT_FALSE(as<bool>(panel.get(Variant("borders"))));
  EXPECT_EQ(text(panel.get(Variant("realm"))), "r1");
  const auto cost = as<engine::Dictionary>(panel.get(Variant("cost")));
  EXPECT_EQ(keys(cost), (std::vector<std::string>{"food", "wood", "stone"}));
  EXPECT_EQ(as<double>(cost.get(Variant("food"))), 10.0);
  EXPECT_EQ(as<double>(cost.get(Variant("wood"))), 15.0);
  EXPECT_EQ(as<double>(cost.get(Variant("stone"))), 5.0);
  const auto corners = as<engine::PackedVector3Array>(panel.get(Variant("corners")));
  ASSERT_EQ(corners.size(), 97u);
  EXPECT_EQ(corners[96], corners[0]);
  // The settlement tools' tile cache and the map's agree.
  const auto tile = as<engine::Dictionary>(call(net, "map_tile", {Variant(int64_t{16}), Variant(int64_t{16})}));
  EXPECT_EQ(as<double>(panel.get(Variant("land"))), as<double>(tile.get(Variant("land"))));
  EXPECT_TRUE(as<bool>(as<engine::Dictionary>(call(net, "settle_tile", {Variant(kEastX), Variant(kHomeZ)}))
                           .get(Variant("borders"))));

  EXPECT_EQ(as<engine::PackedVector3Array>(call(net, "settle_border")).size(), 192u) << "one own hex, six sides";

  // Income: the yields of the settlement's one hex, as 32-bit floats.
  EXPECT_EQ(as<engine::Vector3>(call(net, "settle_income", {Variant("12")})),
            (engine::Vector3{static_cast<float>(as<double>(tile.get(Variant("food")))),
                             static_cast<float>(as<double>(tile.get(Variant("wood")))),
                             static_cast<float>(as<double>(tile.get(Variant("stone"))))}));
  EXPECT_EQ(as<engine::Vector3>(call(net, "settle_income", {Variant("nowhere")})), (engine::Vector3{0, 0, 0}));

  // What stands at a point: the campfire over its box.
  const settlement::Rect fire =
      settlement::building_rect(settlement::BuildingType::kCampfire, kFireGx, kFireGz, 0);
  const auto hit = as<engine::Dictionary>(call(net, "settle_at", {Variant(kHomeX), Variant(kHomeZ)}));
  EXPECT_EQ(keys(hit), (std::vector<std::string>{"key", "type", "settlement", "rect", "y"}));
  EXPECT_EQ(text(hit.get(Variant("key"))), "k1");
  EXPECT_EQ(text(hit.get(Variant("type"))), "campfire");
  EXPECT_EQ(text(hit.get(Variant("settlement"))), "12");
  EXPECT_EQ(as<engine::Rect2>(hit.get(Variant("rect"))),
            (engine::Rect2{{static_cast<float>(fire.x0), static_cast<float>(fire.z0)},
                           {static_cast<float>(fire.x1 - fire.x0), static_cast<float>(fire.z1 - fire.z0)}}));
  EXPECT_TRUE(as<engine::Dictionary>(call(net, "settle_at", {Variant(100.0), Variant(100.0)})).is_empty());

  // Founding: a held hex is refused for anyone but its holder's user id,
  // the own realm's hex included (the realm is r1, the user id u1).
  for (double x : {kHomeX, kEastX}) {
    const auto f = as<engine::Dictionary>(call(net, "settle_found", {Variant(x), Variant(kHomeZ)}));
    EXPECT_EQ(text(f.get(Variant("problem"))), "Someone already holds this land") << x;
  }
  const auto f = as<engine::Dictionary>(call(net, "settle_found", {Variant(100.0), Variant(100.0)}));
  EXPECT_EQ(keys(f), (std::vector<std::string>{"gx", "gz", "x", "z", "y", "problem"}));
  EXPECT_EQ(as<double>(f.get(Variant("gx"))), 49.0);
  EXPECT_EQ(as<double>(f.get(Variant("gz"))), 49.0);
  EXPECT_EQ(as<double>(f.get(Variant("x"))), 100.0);
  EXPECT_EQ(as<double>(f.get(Variant("z"))), 100.0);

  EXPECT_EQ(call(net, "settle_wall", {Variant(double{kFireGx}), Variant(double{kFireGz}), Variant(0.0), Variant(8.0)})
                .type(),
            engine::VariantType::String);
}

TEST_F(NetBlocksPeer, TheGhostAndTheDockSnapPackTheirAnswers) {
  const std::vector<std::string> ghost_keys = {"grades", "floor", "gx", "gz", "problem", "snapped",
                                               "x",      "z",     "y",  "angle"};
  auto ghost = [&](const char* kind, int64_t rot) {
    return as<engine::Dictionary>(call(
        net, "settle_ghost", {Variant(kind), Variant(kHomeX + 12), Variant(kHomeZ + 12), Variant(rot), Variant(0.0)}));
  };
  const auto hut = ghost("hut", 0);
  std::vector<std::string> with_rect = ghost_keys;
  with_rect.push_back("rect");
  EXPECT_EQ(keys(hut), with_rect);
  EXPECT_TRUE(ghost("castle", 0).is_empty()) << "an unknown kind";

  // A longhouse turned by one quarter, either way, swaps its footprint.
  const auto straight = as<engine::Rect2>(ghost("longhouse", 0).get(Variant("rect")));
  for (int64_t rot : {1, -1, 3}) {
    const auto turned = ghost("longhouse", rot);
    const auto rect = as<engine::Rect2>(turned.get(Variant("rect")));
    EXPECT_EQ(rect.size.x, straight.size.y) << rot;
    EXPECT_EQ(rect.size.y, straight.size.x) << rot;
    EXPECT_DOUBLE_EQ(as<double>(turned.get(Variant("angle"))), static_cast<double>(rot) * (-M_PI / 2)) << rot;
  }

  // A dock snap answers the ghost's keys and its rotation, or nothing; a
  // huge reach is cut and still answers.
  for (int64_t reach : {int64_t{0}, int64_t{2}, int64_t{1} << 40}) {
    const auto snap = as<engine::Dictionary>(call(
        net, "settle_dock_snap", {Variant(kHomeX), Variant(kHomeZ), Variant(int64_t{0}), Variant(0.0), Variant(reach)}));
    if (snap.is_empty()) continue;
    std::vector<std::string> want = with_rect;
    want.push_back("rot");
    EXPECT_EQ(keys(snap), want);
    EXPECT_EQ(text(snap.get(Variant("problem"))), "");
    const int64_t rot = as<int64_t>(snap.get(Variant("rot")));
    EXPECT_TRUE(rot >= 0 && rot <= 3);
  }
}

// The villagers of settlement "12" (5 citizens) near the camera: stepped,
// drawn into the bodies snapshot, knocked down by the server's message,
// strikeable, and switched off.
TEST_F(NetBlocksPeer, VillagersStepStrikeAndGoOff) {
  const engine::Vector3 camera{static_cast<float>(kHomeX), 20.0f, static_cast<float>(kHomeZ)};
  auto step = [&] {
    frame();
    return as<int64_t>(call(net, "villagers_step", {Variant(1.0 / 60), Variant(camera)}));
  };
  int64_t shown = 0;
  for (int i = 0; i < 30; ++i) shown = step();
  const auto count = as<engine::Vector2i>(call(net, "villagers_count"));
  EXPECT_EQ(count.x, 5);
  EXPECT_EQ(count.y, shown);
  ASSERT_GT(shown, 0) << "no villager drawn near the camera";

  auto bodies = as<engine::Dictionary>(call(net, "bodies"));
  const std::vector<std::string> all = keys(bodies);
  const auto draws = std::find(all.begin(), all.end(), "draws");
  ASSERT_NE(draws, all.end());
  EXPECT_EQ(std::vector<std::string>(draws + 1, all.end()),
            (std::vector<std::string>{"vil_keys", "vil_xforms", "vil_states", "vil_items", "vil_loads", "vil_trades",
                                      "vil_work", "vil_hide"}));
  auto vil_keys = as<engine::PackedStringArray>(bodies.get(Variant("vil_keys")));
  ASSERT_EQ(static_cast<int64_t>(vil_keys.size()), shown);
  EXPECT_TRUE(vil_keys[0].utf8().starts_with("vil:12:"));

  // The first drawn villager is strikeable from right beside it, by the
  // realm that names its settlement only.
  const auto xforms = as<engine::PackedFloat32Array>(bodies.get(Variant("vil_xforms")));
  const double vx = xforms[0], vz = xforms[2];
  const std::string first = vil_keys[0].utf8();
  const int64_t index = std::stoll(first.substr(first.rfind(':') + 1));
  auto strike = [&](const char* settlement) {
    return as<engine::Dictionary>(call(net, "villager_strikeable",
                                       {Variant(vx + 0.1), Variant(vz), Variant(0.0), Variant(2.0),
                                        Variant(engine::PackedStringArray{engine::String(settlement)})}));
  };
  const auto hit = strike("12");
  EXPECT_EQ(keys(hit), (std::vector<std::string>{"settlement", "i", "x", "z"}));
  EXPECT_EQ(text(hit.get(Variant("settlement"))), "12");
  EXPECT_EQ(as<int64_t>(hit.get(Variant("i"))), index);
  EXPECT_TRUE(strike("7").is_empty());

  // The server knocks it down: drawn with state 3, and no longer strikeable.
  act(R"({"do": "send", "type": "villagerDown", "payload": {"settlement": "12", "i": )" + std::to_string(index) +
      R"(, "by": "nobody", "x": )" + std::to_string(vx) + R"(, "z": )" + std::to_string(vz) + R"(, "ms": 2500}})");
  auto down_state = [&]() -> int32_t {
    bodies = as<engine::Dictionary>(call(net, "bodies"));
    vil_keys = as<engine::PackedStringArray>(bodies.get(Variant("vil_keys")));
    const auto states = as<engine::PackedInt32Array>(bodies.get(Variant("vil_states")));
    for (std::size_t i = 0; i < vil_keys.size(); ++i)
      if (vil_keys[i].utf8() == first) return states[i];
    return -1;
  };
  ASSERT_TRUE(run_until([&] {
    step();
    return down_state() == 3;
  })) << "the knock-down never arrived";
  const auto after = strike("12");
  if (!after.is_empty()) {
    EXPECT_NE(as<int64_t>(after.get(Variant("i"))), index) << "a down villager was strikeable";
  }

  // Off: nothing drawn, the groups kept.
  call(net, "villagers_off", {Variant(true)});
  EXPECT_EQ(step(), 0);
  EXPECT_EQ(as<engine::Vector2i>(call(net, "villagers_count")), (engine::Vector2i{5, 0}));
  bodies = as<engine::Dictionary>(call(net, "bodies"));
  for (const char* key : {"vil_keys", "vil_work", "vil_hide"})
    EXPECT_TRUE(as<engine::PackedStringArray>(bodies.get(Variant(key))).is_empty()) << key;
  call(net, "villagers_off", {Variant(false)});
  EXPECT_GT(step(), 0);
}

// The base image of the session's world: started, polled until it arrives
// once, whatever px the take names; the image is whole and opaque.
TEST_F(NetBlocksPeer, TheBaseImageArrivesOnceWithItsOwnSize) {
  EXPECT_TRUE(call(net, "map_base_take", {Variant(int64_t{64})}).is_nil()) << "nothing started";
  const engine::PackedColorArray palette{engine::Color{0.2f, 0.5f, 0.2f, 1}};
  ASSERT_TRUE(as<bool>(call(net, "map_base_start",
                            {Variant(int64_t{10}), Variant(palette), Variant(engine::PackedFloat32Array{0.5f}),
                             Variant(engine::Color{0.1f, 0.2f, 0.6f, 1})})));
  Variant image;
  const auto end = std::chrono::steady_clock::now() + 240s;
  while (image.is_nil() && std::chrono::steady_clock::now() < end) {
    image = call(net, "map_base_take", {Variant(int64_t{4000})});
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_FALSE(image.is_nil()) << "no picture";
  EXPECT_EQ(host::class_of(image.object()), "Image");
  const host::ImageData* data = host::image(image.object());
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->width, 64);
  EXPECT_EQ(data->height, 64);
  EXPECT_EQ(data->format, 5);
  const std::vector<uint8_t>& bytes = data->bytes;
  ASSERT_EQ(bytes.size(), 64u * 64u * 4u);
  for (std::size_t i = 3; i < bytes.size(); i += 4) ASSERT_EQ(bytes[i], 255) << "pixel " << i / 4;
  EXPECT_TRUE(call(net, "map_base_take", {Variant(int64_t{64})}).is_nil()) << "taken twice";
}

// Quitting while the largest base image (4096 pixels a side) is drawn: the
// library's deinitialisation stops the job promptly (the job's thread is let
// go of like every job's, though its slot outlives the object), and no
// picture arrives.
TEST_F(NetBlocksPeer, DeinitialisingStopsTheLargestBaseImagePromptly) {
  const engine::PackedColorArray palette{engine::Color{0.2f, 0.5f, 0.2f, 1}};
  ASSERT_TRUE(as<bool>(call(net, "map_base_start",
                            {Variant(int64_t{4096}), Variant(palette), Variant(engine::PackedFloat32Array{0.5f}),
                             Variant(engine::Color{0.1f, 0.2f, 0.6f, 1})})));
  std::this_thread::sleep_for(300ms);  // deep in its work
  const auto t0 = std::chrono::steady_clock::now();
  extension::ZelkExtension().on_level_deinit(engine::InitLevel::Scene);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("[ quit ] ZelkNet map base 4096: deinitialisation %.3f s\n", took);
  EXPECT_LT(took, 1.0);
  EXPECT_TRUE(call(net, "map_base_take", {Variant(int64_t{4096})}).is_nil());
}

}  // namespace
