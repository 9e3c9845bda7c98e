// The session over fake connections: the world of the replicated seed, the
// pilot, game messages, the refresh of solids and pads, builds that fail on
// their workers, moves and pings.
#include <chrono>
#include <cmath>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/retry.hpp"
#include "netclient/protocol.hpp"
#include "sim/world/world_gen.hpp"
#include "tests/netclient/session/fake_room.hpp"
#include "tests/support/job_fault.hpp"
#include "tests/support/secret.hpp"

namespace {

using namespace std::chrono_literals;
using sessiontest::Bytes;
using sessiontest::Fixture;
using sessiontest::eastwick;

json::Value parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(*v) : json::Value();
}

std::vector<std::pair<std::string, std::string>> queued(const session::Session& s) {
  std::vector<std::pair<std::string, std::string>> out;
  s.messages.each_since(0, [&](const session::Message& m) { out.emplace_back(m.type, m.payload.json_text()); });
  return out;
}

// A joined session in a level-1 world (seed bit 31 clear: built at once).
struct Joined : Fixture {
  Joined() {
    state.root("seed", 1234).root("genVersion", 3);
    me_at(4096, 20, 4096);
    join();
  }
};

TEST(Session, StartsConnectingWithItsOwnCopyOfTheConfig) {
  conn::Config c = Fixture::with_user();
  c.world_code = "OAKS";
  Fixture f(c);
  EXPECT_EQ(f.s.phase_text(), "connecting: starting");
  EXPECT_EQ(f.s.away(), "");
  EXPECT_FALSE(f.s.joined());
  ASSERT_EQ(f.net->count(), 1u);
  EXPECT_EQ(f.link().config.world_code, "OAKS");
  EXPECT_SECRET_EQ(f.link().config.password, "secret");
  EXPECT_FALSE(f.s.ping_stats());
  EXPECT_FALSE(f.s.plan_route(1)) << "no world, pilot or state yet";
  f.push(conn::event::Status{"signing in"});
  f.update();
  EXPECT_EQ(f.s.phase_text(), "connecting: signing in");
}

TEST(Session, JoinBuildsTheWorldOnceAndPlacesThePilot) {
  Joined f;
  EXPECT_EQ(f.s.phase_text(), "joined");
  EXPECT_TRUE(f.s.joined());
  ASSERT_TRUE(f.s.world);
  EXPECT_EQ(f.s.world_key, (session::WorldKey{1234, 3}));
  ASSERT_TRUE(f.s.pilot);
  EXPECT_EQ(f.s.pilot->walker.pos.x, 4096);
  ASSERT_TRUE(f.s.first_state);
  EXPECT_SECRET_EQ(f.s.config.token, "tok-1") << "the signed-in token is kept";

  // The same seed and version again: the generator stays.
  const auto first = f.s.world;
  auto rocks = f.s.rocks;
  f.s.rocks->set_depleted("1,2,3", true);
  f.state.root("seed", 1234);
  f.frame(f.state.full_again());
  f.update();
  EXPECT_EQ(f.s.world, first);
  EXPECT_EQ(f.s.rocks, rocks);

  // A new version in a patch changes nothing; in a full state it builds a
  // new generator and new rocks.
  f.state.root("genVersion", 4);
  f.patch();
  f.update();
  EXPECT_EQ(f.s.world, first);
  f.state.root("genVersion", 4);
  f.frame(f.state.full_again());
  f.update();
  ASSERT_TRUE(f.s.world);
  EXPECT_NE(f.s.world, first);
  EXPECT_EQ(f.s.world_key, (session::WorldKey{1234, 4}));
  EXPECT_NE(f.s.rocks, rocks);
  EXPECT_FALSE(f.s.rocks->is_depleted("1,2,3"));

  // A full state without a seed forgets the key but keeps the generator;
  // the next seed builds again even when it is the same.
  const auto second = f.s.world;
  f.state.unset_root("seed");
  f.frame(f.state.full_again());
  f.update();
  EXPECT_FALSE(f.s.world_key);
  EXPECT_EQ(f.s.world, second);
  f.state.root("seed", 1234);
  f.frame(f.state.full_again());
  f.update();
  EXPECT_NE(f.s.world, second);
}

TEST(Session, ThePilotComesWithTheOwnSampleAndMovesOnlyInAWorld) {
  Fixture f;
  f.me_at(100, 5, 200);
  f.join();  // no seed: no world
  ASSERT_TRUE(f.s.pilot) << "the player's own body makes the pilot";
  EXPECT_FALSE(f.s.world);
  f.sent();
  f.run(1s, pilot::InputFrame{1, 0, 0, 0});
  EXPECT_EQ(f.s.pilot->walker.pos.z, 200) << "no step without a world";
  for (const Bytes& b : f.sent()) EXPECT_FALSE(sessiontest::room_data(b)) << "no move without a world";

  f.state.root("seed", 99);
  f.frame(f.state.full_again());
  f.run(1s, pilot::InputFrame{1, 0, 0, 0});
  EXPECT_TRUE(f.s.joined());
  EXPECT_LT(f.s.pilot->walker.pos.z, 199) << "walking forward (yaw 0 faces -z)";
}

// Connects the fixture's session with worlds that have rivers built on a
// worker, as the game's sessions are.
void connect_with_world_worker(Fixture& f) {
  auto sm = f.seam();
  sm.world_worker = true;
  f.s = session::Session::connect(Fixture::with_user(), std::move(sm));
}

TEST(Session, AWorldWithRiversIsBuiltOnAWorkerWhileTheSessionJoins) {
  Fixture f;
  connect_with_world_worker(f);
  f.state.root("seed", 0x80012345u).root("genVersion", 5);
  f.me_at(4000, 10, 4000);
  f.join();
  EXPECT_TRUE(f.s.room.joined());
  EXPECT_FALSE(f.s.world);
  EXPECT_EQ(f.s.phase_text(), "joining");
  EXPECT_FALSE(f.s.joined());
  ASSERT_TRUE(f.until([&] { return f.s.world != nullptr; }));
  EXPECT_EQ(f.s.world->level, 5);
  EXPECT_GT(f.s.gen_ms, 0.0);
  EXPECT_EQ(f.s.phase_text(), "joined");
  EXPECT_TRUE(f.s.joined());
}

// Frames of engine time (16 ms each, real time passing too, for the
// workers) until `done` holds; at most 30 s of real time.
template <class F>
bool frames_until(Fixture& f, F done) {
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    f.clock->advance(16ms);
    f.update();
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A world build that fails on its worker is said and started again on a
// worker, so that the session does not stay without a world; the session
// reads as joining meanwhile. The second failure in a row is said with its
// count, the third not at all.
TEST(Session, AWorldBuildThatFailsOnItsWorkerIsSaidAndBuiltAgain) {
  Fixture f;
  connect_with_world_worker(f);
  f.state.root("seed", 0x80012345u).root("genVersion", 5);
  f.me_at(4000, 10, 4000);
  test_support::JobFault fault("world build", 3);
  f.join();
  ASSERT_TRUE(frames_until(f, [&] {
    if (f.s.world) return true;
    EXPECT_EQ(f.s.phase_text(), "joining");
    return false;
  }));
  EXPECT_EQ(fault.began(), 4);
  EXPECT_EQ(f.s.job_failures, (std::deque<std::string>{"world build: out of memory",
                                                       "world build: out of memory (failed 2 times in a row)"}));
  EXPECT_EQ(f.s.world->level, 5);
  EXPECT_EQ(f.s.phase_text(), "joined");
  EXPECT_TRUE(f.s.joined());
}

// A world build that keeps failing (here built at once, on the session's
// own thread) is tried again ever less often: at the next frame after the
// first failure, then after 125 ms doubling up to 4 s; only the 1st, 2nd,
// 4th, 8th, ... failure is said. Once the machine allows, the world comes;
// the world's arrival ends the run, so that a later failure is a first one
// again. A full state without a seed ends the wait.
TEST(Session, AWorldBuildThatKeepsFailingIsTriedLessOftenUntilItComes) {
  Fixture f;
  f.state.root("seed", 1234).root("genVersion", 3);
  f.me_at(4096, 20, 4096);
  std::optional<test_support::JobFault> fault(std::in_place, "world build");
  f.join();
  f.run(10s);
  // Started at 0, 0.02, 0.15, 0.4, 0.9, 1.9, 3.9 and 7.9 s: not 600 times.
  EXPECT_EQ(fault->began(), 8);
  EXPECT_EQ(f.s.job_failures, (std::deque<std::string>{"world build: out of memory",
                                                       "world build: out of memory (failed 2 times in a row)",
                                                       "world build: out of memory (failed 4 times in a row)",
                                                       "world build: out of memory (failed 8 times in a row)"}));
  EXPECT_FALSE(f.s.world);
  EXPECT_EQ(f.s.world_key, (session::WorldKey{1234, 3}));
  EXPECT_EQ(f.s.phase_text(), "joining");
  EXPECT_FALSE(f.s.joined());
  f.s.job_failures.clear();

  fault->heal();
  f.run(4s);
  ASSERT_TRUE(f.s.world) << "the world comes once the machine allows";
  EXPECT_EQ(fault->began(), 9);
  EXPECT_TRUE(f.s.job_failures.empty());
  EXPECT_TRUE(f.s.joined());

  // Another world, failing once: said as a first failure, and built at the
  // next frame.
  fault.emplace("world build", 1);
  f.state.root("genVersion", 4);
  f.frame(f.state.full_again());
  f.update();
  EXPECT_EQ(f.s.job_failures, (std::deque<std::string>{"world build: out of memory"}));
  EXPECT_FALSE(f.s.world);
  f.run(20ms);
  ASSERT_TRUE(f.s.world);
  EXPECT_EQ(f.s.world_key, (session::WorldKey{1234, 4}));

  // A full state without a seed while a build waits: the wait ends, and the
  // session is joined without a world.
  fault.emplace("world build");
  f.state.root("genVersion", 5);
  f.frame(f.state.full_again());
  f.run(100ms);
  const int began = fault->began();
  EXPECT_GE(began, 2);
  f.state.unset_root("seed");
  f.frame(f.state.full_again());
  f.run(10s);
  EXPECT_EQ(fault->began(), began);
  EXPECT_FALSE(f.s.world_key);
  EXPECT_TRUE(f.s.joined());
}

TEST(Session, GameMessagesAreHandledAndQueued) {
  Joined f;
  const double x = f.s.pilot->walker.pos.x, z = f.s.pilot->walker.pos.z;
  f.message("batch", parse(R"(["a", 1, 2, 3, "b"])"));
  f.message("batch", parse(R"(["self", {"stamina": 1}])"));
  f.message("batch", parse(R"({"self": {}})"));
  f.message("self", parse(R"({"stamina": 1.5, "inventory": {"canoe": 1}})"));
  f.message("depleted", parse(R"({"keys": ["k1", 5, "k2"]})"));
  f.message("resource", parse(R"({"key": "k1", "depleted": false})"));
  f.message("resource", parse(R"({"key": "k3", "depleted": true})"));
  f.message("resource", parse(R"({"key": "k2", "depleted": "yes"})"));
  f.message("teleport", parse(fmt::format(R"({{"x": {}, "y": 50, "z": {}, "yaw": 1}})", x + 3, z)));
  f.message("teleport", parse(R"({"x": 10, "y": 50})"));
  f.message("teleport", parse(R"({"x": 10, "y": 50, "z": "far"})"));
  f.update();

  const std::vector<std::pair<std::string, std::string>> want = {
      {"a", "1"},
      {"self", R"({"stamina":1})"},
      {"self", R"({"stamina":1.5,"inventory":{"canoe":1}})"},
      {"depleted", R"({"keys":["k1",5,"k2"]})"},
      {"resource", R"({"key":"k1","depleted":false})"},
      {"resource", R"({"key":"k3","depleted":true})"},
      {"resource", R"({"key":"k2","depleted":"yes"})"},
      {"teleport", fmt::format(R"({{"x":{},"y":50,"z":{},"yaw":1}})", x + 3, z)},
      {"teleport", R"({"x":10,"y":50})"},
      {"teleport", R"({"x":10,"y":50,"z":"far"})"},
  };
  EXPECT_EQ(queued(f.s), want);
  EXPECT_EQ(f.s.pilot->stamina, 1.5) << "a batched self message does not reach the pilot";
  EXPECT_TRUE(f.s.pilot->canoe);
  EXPECT_FALSE(f.s.rocks->is_depleted("k1"));
  EXPECT_FALSE(f.s.rocks->is_depleted("k2")) << "a depleted flag that is no boolean counts as false";
  EXPECT_TRUE(f.s.rocks->is_depleted("k3"));
  EXPECT_EQ(f.s.rocks->depleted_count(), 1u);
  const auto stats = f.s.pilot->stats();
  EXPECT_EQ(stats.teleports, 1u) << "teleports without three numbers are ignored";
  EXPECT_EQ(stats.snapbacks, 1u);
  EXPECT_EQ(f.s.pilot->walker.pos.x, x + 3);
}

// A room-data frame of `type` with the given MessagePack payload bytes.
Bytes data_frame(std::string_view type, const Bytes& payload) {
  Bytes f = protocol::room_data(type, std::nullopt);
  f.insert(f.end(), payload.begin(), payload.end());
  return f;
}

TEST(Session, HandledMessagesAreReadWithinTheFramesBudgetAndQueuedAnyway) {
  Joined f;
  const double x = f.s.pilot->walker.pos.x, z = f.s.pilot->walker.pos.z;
  // A teleport carrying 30,000 empty maps: 30 kB of bytes, over 20 MB
  // decoded, more than a frame reads.
  Bytes big = {0x85, 0xa1, 'x'};
  wire::pack(big, json::Value(x + 2));
  big.insert(big.end(), {0xa1, 'y', 0x32, 0xa1, 'z'});
  wire::pack(big, json::Value(z));
  big.insert(big.end(), {0xa3, 'y', 'a', 'w', 0x01, 0xa3, 'p', 'a', 'd', 0xdd, 0x00, 0x00, 0x75, 0x30});
  big.resize(big.size() + 30000, 0x80);
  ASSERT_GT(wire::measure(big)->tree, session::ReadBudget::kPerFrame);
  f.frame(data_frame("teleport", big));
  f.message("teleport", parse(fmt::format(R"({{"x": {}, "y": 50, "z": {}}})", x + 3, z)));
  f.update();
  EXPECT_EQ(f.s.pilot->stats().teleports, 1u) << "only the small one was read";
  EXPECT_EQ(f.s.pilot->walker.pos.x, x + 3);
  EXPECT_EQ(f.s.messages.unread(), 1u);
  EXPECT_EQ(f.s.messages.size(), 2u) << "both wait for the scripts";
  std::string maps;
  for (int i = 0; i < 30000; ++i) maps += i == 0 ? "{}" : ",{}";
  EXPECT_EQ(f.s.messages.entries().front().payload.json_text(),
            fmt::format(R"({{"x":{},"y":50,"z":{},"yaw":1,"pad":[{}]}})", x + 2, z, maps));
  const auto warnings = f.s.messages.take_warnings();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].rfind("game message \"teleport\" not read: decoding it would take ", 0), 0u) << warnings[0];

  // Each frame has a budget of its own: messages that fit it one at a time
  // are all read.
  Bytes keys = {0x81, 0xa4, 'k', 'e', 'y', 's', 0xdd, 0x00, 0x02, 0x22, 0xe0};
  for (int i = 0; i < 140000; ++i) keys.insert(keys.end(), {0xa1, 'k'});
  const uint64_t tree = wire::measure(keys)->tree;
  ASSERT_LT(tree, session::ReadBudget::kPerFrame);
  ASSERT_GT(2 * tree, session::ReadBudget::kPerFrame);
  f.frame(data_frame("depleted", keys));
  f.update();
  f.frame(data_frame("depleted", keys));
  f.update();
  EXPECT_EQ(f.s.messages.unread(), 1u);
  EXPECT_TRUE(f.s.rocks->is_depleted("k"));
}

TEST(Session, ABatchLongerThanTheQueueKeepsItsNewestPairs) {
  Joined f;
  const uint64_t before = f.s.messages.next_seq();
  // 5,000 pairs ("t", n), one in ten without a text for a type, and a
  // trailing element; then a batch of raw bytes, which has no text types.
  json::Array items;
  for (int i = 0; i < 5000; ++i) {
    items.push_back(i % 10 == 9 ? json::Value(int64_t{9}) : json::Value("t"));
    items.push_back(json::Value(int64_t{i}));
  }
  items.push_back(json::Value("tail"));
  f.message("batch", json::Value(std::move(items)));
  f.frame(Bytes{protocol::kRoomDataBytes, 0xa5, 'b', 'a', 't', 'c', 'h', 0xa1, 't', 0x01});
  f.update();
  const auto got = queued(f.s);
  ASSERT_EQ(got.size(), session::MessageQueue::kCapacity);
  // The first 404 of the 4,500 pairs with a text type went.
  EXPECT_EQ(got.front(), (std::pair<std::string, std::string>{"t", "448"}));
  EXPECT_EQ(got.back(), (std::pair<std::string, std::string>{"t", "4998"}));
  EXPECT_EQ(f.s.messages.next_seq(), before + 4500) << "every pair with a text type was numbered";
  EXPECT_EQ(f.s.messages.evicted(), 4500u - session::MessageQueue::kCapacity);
  EXPECT_EQ(f.s.messages.entries().front().seq, before + 4500 - session::MessageQueue::kCapacity);
}

TEST(Session, AMessageSentBeforeTheJoinWaitsOnTheConnection) {
  Fixture f;
  f.state.root("seed", 1234).root("genVersion", 3);
  f.me_at(4096, 20, 4096);
  f.s.send("chat", json::Value("early"));
  f.join();
  f.s.send("chat", json::Value("joined"));
  std::vector<std::string> chats;
  for (const Bytes& b : f.sent()) {
    if (const auto m = sessiontest::room_data(b); m && m->first == "chat") chats.push_back(json::write(m->second));
  }
  EXPECT_EQ(chats, (std::vector<std::string>{R"("early")", R"("joined")"}));
}

TEST(Session, ServerErrorsKeepTheNewest) {
  Joined f;
  for (int i = 0; i < 4100; ++i) {
    Bytes frame{protocol::kError};
    testwire::Stream s;
    s.num(i % 100).str("err " + std::to_string(i));
    frame.insert(frame.end(), s.b.begin(), s.b.end());
    f.frame(std::move(frame));
  }
  f.update();
  ASSERT_EQ(f.s.server_errors.size(), session::Session::kMaxServerErrors);
  EXPECT_EQ(f.s.server_errors.front(), "4 err 4");
  EXPECT_EQ(f.s.server_errors.back(), "99 err 4099");
}

TEST(Session, SolidsAndPadsFollowTheBuildings) {
  Fixture f;
  f.state.root("seed", 1234).root("genVersion", 3);
  eastwick(f.state);
  f.me_at(4096, 20, 4096);
  f.join();
  ASSERT_TRUE(f.s.world);
  EXPECT_EQ(f.s.solids->placed().size(), 3u);
  EXPECT_EQ(f.s.fires.size(), 2u) << "the campfire and the hearth of a level-2 longhouse";
  EXPECT_EQ(f.s.pads_rev, 1u);
  EXPECT_TRUE(f.s.world->pads_present());

  // Within half a second nothing is read again.
  auto solids = f.s.solids;
  f.state.put("buildings", "k2", {{"gx", 530.0}});
  f.patch();
  f.clock->advance(400ms);
  f.update();
  EXPECT_EQ(f.s.solids, solids);
  f.clock->advance(100ms);
  f.update();
  EXPECT_NE(f.s.solids, solids);
  EXPECT_EQ(f.s.pads_rev, 2u) << "a padded building moved";

  // Only the form changes: the solids stay.
  solids = f.s.solids;
  f.state.put("buildings", "k3", {{"form", 2.0}});
  f.patch();
  f.run(600ms);
  EXPECT_EQ(f.s.solids, solids);
  EXPECT_EQ(f.s.pads_rev, 2u);

  // An unpadded building moves: new solids, same pads.
  const uint64_t pads = f.s.pads_hash;
  f.state.put("buildings", "k1", {{"gx", 519.0}});
  f.patch();
  f.run(600ms);
  EXPECT_NE(f.s.solids, solids);
  EXPECT_EQ(f.s.pads_hash, pads);
  EXPECT_EQ(f.s.pads_rev, 2u);

  // A new version with the same buildings: the new generator gets the pads.
  const auto old = f.s.world;
  f.state.root("genVersion", 2);
  f.frame(f.state.full_again());
  f.update();
  ASSERT_TRUE(f.s.world);
  EXPECT_NE(f.s.world, old);
  EXPECT_TRUE(f.s.world->pads_present());
  EXPECT_EQ(f.s.world->pads()->list().size(), 2u);
  EXPECT_EQ(f.s.pads_rev, 3u);
  EXPECT_EQ(f.s.solids->placed().size(), 3u);

  // Every building gone: hash 0, no solids, no pads.
  for (const char* k : {"k1", "k2", "k3"}) f.state.remove("buildings", k);
  f.patch();
  f.run(600ms);
  EXPECT_EQ(f.s.buildings_hash, 0u);
  EXPECT_EQ(f.s.pads_hash, 0u);
  EXPECT_TRUE(f.s.solids->placed().empty());
  EXPECT_FALSE(f.s.world->pads_present());
  EXPECT_EQ(f.s.pads_rev, 4u);
  EXPECT_EQ(f.s.fires.size(), 0u);
}

// A world of level 3 with twelve new huts in a row, too many to sample on
// the session's own thread, and the local player beside them.
void twelve_huts(Fixture& f) {
  f.state.root("seed", 1234).root("genVersion", 3);
  for (int i = 0; i < 12; ++i) {
    f.state.put("buildings", "h" + std::to_string(i),
                {{"type", std::string("hut")}, {"gx", 500.0 + 3 * i}, {"gz", 510.0}, {"rot", 0.0}});
  }
  f.me_at(4096, 20, 4096);
}

TEST(Session, ManyNewBaseHeightsAreSampledOnAWorker) {
  Fixture f;
  twelve_huts(f);
  f.join();
  EXPECT_TRUE(f.s.solids->placed().empty()) << "the previous solids serve meanwhile";
  ASSERT_TRUE(f.until([&] { return f.s.solids->placed().size() == 12; }));
  EXPECT_EQ(f.s.bases.size(), 12u);

  // One new building: sampled at once.
  const auto solids = f.s.solids;
  f.state.put("buildings", "h0", {{"gx", 480.0}});
  f.patch();
  f.run(500ms);
  EXPECT_NE(f.s.solids, solids);
  EXPECT_EQ(f.s.solids->placed().size(), 12u);

  // A new world drops solids still being built for the old one.
  for (int i = 0; i < 12; ++i) f.state.put("buildings", "h" + std::to_string(i), {{"gz", 520.0}});
  f.patch();
  f.run(500ms);
  f.state.root("genVersion", 5);
  f.frame(f.state.full_again());
  f.update();
  EXPECT_TRUE(f.s.solids->placed().empty());
  ASSERT_TRUE(f.until([&] { return f.s.solids->placed().size() == 12; }));
  EXPECT_EQ(f.s.solids->placed()[0].gz, 520);
}

// Solids whose build fails on its worker are said once and built again at
// the next refresh; the previous solids serve meanwhile.
TEST(Session, FailedSolidsAreSaidAndBuiltAgain) {
  Fixture f;
  twelve_huts(f);
  std::optional<test_support::JobFault> fault(std::in_place, "solids build");
  f.join();
  ASSERT_TRUE(f.until([&] { return !f.s.job_failures.empty(); }));
  fault.reset();
  EXPECT_EQ(f.s.job_failures, (std::deque<std::string>{"solids build: out of memory"}));
  EXPECT_TRUE(f.s.solids->placed().empty()) << "the previous solids serve meanwhile";
  f.run(500ms);
  ASSERT_TRUE(f.until([&] { return f.s.solids->placed().size() == 12; }));
  EXPECT_EQ(f.s.job_failures.size(), 1u);
}

// Solids that keep failing are built again at ever fewer refreshes (the
// delay after failures in a row grows to 4 s, the refreshes come every
// half second), and said on the 1st, 2nd, 4th, ... failure only; once the
// machine allows, they come.
TEST(Session, SolidsThatKeepFailingAreBuiltLessOftenUntilTheyCome) {
  Fixture f;
  twelve_huts(f);
  test_support::JobFault fault("solids build");
  f.join();
  const auto start = f.clock->now();
  ASSERT_TRUE(frames_until(f, [&] { return f.clock->now() - start >= 10s; }));
  // 20 refreshes; a build at most at the first 4 and then once every
  // 1, 2 and 4 s (fewer when the workers are slow to end).
  EXPECT_GE(fault.began(), 3);
  EXPECT_LE(fault.began(), 9);
  ASSERT_GE(f.s.job_failures.size(), 2u);
  EXPECT_LE(f.s.job_failures.size(), 4u);
  for (std::size_t k = 0; k < f.s.job_failures.size(); ++k)
    EXPECT_EQ(f.s.job_failures[k], "solids build: out of memory" + std::string(common::InARow(1u << k).text()));
  EXPECT_TRUE(f.s.solids->placed().empty());
  fault.heal();
  ASSERT_TRUE(frames_until(f, [&] { return f.s.solids->placed().size() == 12; }));
}

TEST(Session, MovesGoOutThrottledAndPingsOneAtATime) {
  Joined f;
  // The frame that joined: a ping as soon as the room is joined, and the
  // first move at once.
  std::vector<Bytes> frames = f.sent();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0], (Bytes{protocol::kPing}));
  ASSERT_TRUE(sessiontest::room_data(frames[1]));
  EXPECT_EQ(sessiontest::room_data(frames[1])->first, "move");

  // One second of running at 60 frames a second.
  std::vector<double> move_times{0};
  double t = 0;
  for (int i = 0; i < 60; ++i) {
    f.clock->advance(16666667ns);
    t += 1.0 / 60;
    f.update(pilot::InputFrame{1, 0, 0, pilot::kRun});
    for (const Bytes& b : f.sent()) {
      const auto m = sessiontest::room_data(b);
      ASSERT_TRUE(m);
      EXPECT_EQ(m->first, "move");
      move_times.push_back(t);
    }
  }
  EXPECT_EQ(move_times.size(), 11u) << "one every 100 ms";
  for (size_t i = 1; i < move_times.size(); ++i) EXPECT_GE(move_times[i] - move_times[i - 1], 0.1 - 1e-9);
  EXPECT_EQ(f.s.pilot->stats().moves, move_times.size());
  EXPECT_EQ(f.s.room.sent, move_times.size());

  // With the ping outstanding, none goes out at 2 s.
  const auto pings = [&] {
    int n = 0;
    for (const Bytes& b : f.sent()) n += b == Bytes{protocol::kPing};
    return n;
  };
  f.run(1500ms);
  EXPECT_EQ(pings(), 0);
  // The echo comes back at 2.5 s; the ping timer last fired at 2 s.
  f.frame(Bytes{protocol::kPing});
  f.run(1400ms);
  EXPECT_EQ(f.s.room.rtts.size(), 1u);
  EXPECT_EQ(pings(), 0);
  f.run(200ms);
  EXPECT_EQ(pings(), 1);
  EXPECT_TRUE(f.s.ping_stats());
}

TEST(Session, PingStatsArePercentilesOfTheKeptRoundTrips) {
  Joined f;
  struct Case {
    std::vector<double> rtts;
    double p50, p99;
  };
  const Case cases[] = {
      {{7}, 7, 7},
      {{5, 1, 3}, 3, 5},
      {{4, 1, 3, 2}, 3, 4},  // index round(1.5) = 2: halves away from zero
      {{-0.0, 0.0}, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    f.s.room.rtts.assign(c.rtts.begin(), c.rtts.end());
    const auto stats = f.s.ping_stats();
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->first, c.p50);
    EXPECT_EQ(stats->second, c.p99);
  }
  std::vector<double> many;
  for (int i = 100; i > 0; --i) many.push_back(i);
  f.s.room.rtts.assign(many.begin(), many.end());
  EXPECT_EQ(f.s.ping_stats(), (std::pair<double, double>{51, 99}));
  f.s.room.rtts.clear();
  EXPECT_FALSE(f.s.ping_stats());
}

TEST(Session, TheOwnFactsReachThePilot) {
  Joined f;
  f.state.put("players", "me", {{"cls", std::string("scout")}, {"riding", true}, {"dead", true}});
  f.state.put("mounts", "u1", {{"bond", 60.0}, {"yaw", 1.25}});
  f.state.put("fighters", "u1", {{"since", 5.0}});
  f.patch();
  f.update();
  const pilot::Pilot& p = *f.s.pilot;
  EXPECT_TRUE(p.scout);
  EXPECT_TRUE(p.riding);
  EXPECT_TRUE(p.dead);
  EXPECT_TRUE(p.fighter);
  EXPECT_EQ(p.bond, 60.0);
  EXPECT_EQ(p.mount_yaw, 1.25);
  f.sent();
  f.run(500ms, pilot::InputFrame{1, 0, 0, 0});
  for (const Bytes& b : f.sent()) EXPECT_FALSE(sessiontest::room_data(b)) << "the dead send no moves";
}

TEST(Session, AnAutopilotRouteIsPlannedInTheCallAndFollowed) {
  Fixture f;
  f.state.root("seed", 1234).root("genVersion", 3);
  eastwick(f.state);
  f.me_at(4096, 20, 4096);
  f.join();
  const auto texts = f.s.plan_route(7);
  ASSERT_TRUE(texts);
  ASSERT_TRUE(f.s.autopilot);
  EXPECT_FALSE(texts->empty());
  EXPECT_EQ(*texts, f.s.autopilot->texts);
  EXPECT_EQ(f.s.autopilot->index, 0u);
  EXPECT_EQ(f.s.autopilot->rng, 7u);
  const double x = f.s.pilot->walker.pos.x, z = f.s.pilot->walker.pos.z;
  f.run(2s);  // no input from the scripts: the autopilot steers
  EXPECT_GT(std::abs(f.s.pilot->walker.pos.x - x) + std::abs(f.s.pilot->walker.pos.z - z), 1.0);
  EXPECT_GT(f.s.autopilot->secs, 1.9);
}

}  // namespace

namespace {

TEST(Session, PatchesOfOneUpdateAreAllDecodedAndSampledOnceAtTheLatest) {
  Fixture f;
  f.join();  // no player yet, no world
  // Many patches in one update: the bot's last position is what the view
  // holds, and the player that a patch brought in has its pilot before
  // the "self" message that follows it in the same update.
  for (int i = 1; i <= 50; ++i) {
    f.state.put("bots", "b1", {{"name", std::string("bot")}, {"x", 10.0 + i}, {"y", 1.0}, {"z", 5.0}});
    f.patch();
  }
  f.me_at(100, 5, 200);
  f.patch();
  f.message("self", parse(R"({"stamina": 42})"));
  f.update();
  EXPECT_EQ(f.s.room.patches, 51u) << "every patch decoded";
  ASSERT_TRUE(f.s.pilot);
  EXPECT_EQ(f.s.pilot->stamina, 42);
  std::vector<zelk::Body> bodies;
  f.s.bodies(bodies);
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0].x, 60.0f);
}

}  // namespace
