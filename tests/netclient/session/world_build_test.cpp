// The world a state names, and its generator built at once or on a worker
// (and why a worker built none), or at once when the system refuses every
// thread (and why that built none).
#include <chrono>
#include <cmath>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "common/thread.hpp"
#include "netclient/session/world_build.hpp"
#include "sim/world/world_gen.hpp"
#include "tests/netclient/session/fake_room.hpp"
#include "tests/sim/world/world_digest.hpp"
#include "tests/support/job_fault.hpp"
#include "tests/support/refuse_threads.hpp"

namespace {

using namespace std::chrono_literals;
using session::WorldKey;
using sessiontest::ServerState;

schema::Decoder decoder_of(const ServerState& state) {
  auto d = schema::Decoder::from_handshake(sessiontest::handshake());
  EXPECT_TRUE(d) << d.error();
  const auto full = state.full();
  d->decode(std::span<const uint8_t>(full).subspan(1));
  EXPECT_EQ(d->failures, 0u) << d->last_error.value_or("");
  return std::move(*d);
}

TEST(WorldKey, SeedAndVersionSaturate) {
  const double nan = std::nan("");
  struct Case {
    const char* name;
    std::optional<double> seed, version;
    std::optional<WorldKey> want;
  };
  const Case cases[] = {
      {"plain", 1234, 7, WorldKey{1234, 7}},
      {"version 300", 1, 300, WorldKey{1, 255}},
      {"version -5", 1, -5, WorldKey{1, 0}},
      {"seed 5e9", 5e9, 3, WorldKey{4294967295u, 3}},
      {"negative seed", -1, 3, WorldKey{0, 3}},
      {"fractions truncate", 2.9, 4.9, WorldKey{2, 4}},
      {"a NaN version counts as none", 5, nan, WorldKey{5, 2}},
      {"a NaN seed is no number on the wire", nan, 3, std::nullopt},
      {"no version", 99, std::nullopt, WorldKey{99, 2}},
      {"no seed", std::nullopt, 7, std::nullopt},
  };
  for (const Case& c : cases) {
    ServerState s;
    if (c.seed) s.root("seed", *c.seed);
    if (c.version) s.root("genVersion", *c.version);
    EXPECT_EQ(session::world_key(decoder_of(s)), c.want) << c.name;
  }
}

TEST(WorldKey, AFieldOfAnotherKindIsNoNumber) {
  // A seed that arrives as text: the schema of this state says so.
  auto d = schema::Decoder::from_handshake(testwire::reflection(
      {{0, {}, {{"seed", "string"}, {"genVersion", "boolean"}}}}, 0));
  ASSERT_TRUE(d);
  d->decode(testwire::Stream().field(0, 0).str("12").field(0, 1).byte(1).b);
  EXPECT_EQ(session::world_key(*d), std::nullopt);
}

TEST(WorldBuild, SmallLevelsAtOnceDrainageOnAWorker) {
  auto small = session::WorldBuild::start({0x1234u, 7});  // bit 31 clear: level 1
  EXPECT_FALSE(small.on_worker());
  auto got = small.take();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->gen->level, 1);
  EXPECT_GE(got->ms, 0.0);
  EXPECT_FALSE(small.take()) << "handed out once";

  auto big = session::WorldBuild::start({0x80012345u, 5});
  EXPECT_TRUE(big.on_worker());
  std::optional<session::BuiltWorld> built;
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (!(built = big.take()) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(2ms);
  ASSERT_TRUE(built);
  EXPECT_EQ(built->gen->level, 5);
  EXPECT_TRUE(built->gen->drainage());
  EXPECT_GT(built->ms, 0.0);

  // Dropped while building: the worker is let go of. It is ended here, as
  // the library ends its threads before it goes: left running until the
  // process exits, it would find the statics it made (the drainage's kept
  // arrays) destroyed under it.
  { auto dropped = session::WorldBuild::start({0x80012346u, 5}); }
  common::end_threads();
}

// A build that fails on its worker hands nothing over and says why; the
// worker is let go of.
TEST(WorldBuild, AWorkerThatFailsSaysWhy) {
  std::optional<test_support::JobFault> fault(std::in_place, "world build");
  auto big = session::WorldBuild::start({0x80012345u, 5});
  ASSERT_TRUE(big.on_worker());
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (big.failure().empty() && std::chrono::steady_clock::now() < end) {
    EXPECT_FALSE(big.take());
    std::this_thread::sleep_for(1ms);
  }
  fault.reset();
  EXPECT_EQ(big.failure(), "out of memory");
  EXPECT_FALSE(big.on_worker());
  EXPECT_FALSE(big.take()) << "and nothing later either";
}

// With every thread refused, the worker and the river model's helpers, the
// world is built at once on the calling thread: the same world, no failure.
// Allowed again, a build goes to its worker as before.
TEST(WorldBuild, EveryThreadRefusedBuildsTheSameWorldAtOnce) {
  const worldtest::Golden& g = worldtest::kCarvedGolden[0];
  ASSERT_EQ(g.level, 5);
  {
    const test_support::RefuseThreads refused;
    auto b = session::WorldBuild::start({g.seed, g.version});
    EXPECT_FALSE(b.on_worker());
    const auto built = b.take();
    ASSERT_TRUE(built);
    EXPECT_TRUE(b.failure().empty());
    EXPECT_EQ(built->gen->level, 5);
    EXPECT_EQ(worldtest::digest(*built->gen), g.digest);
    EXPECT_GE(refused.refused(), 2) << "the worker and a helper of the river model";
  }
  auto again = session::WorldBuild::start({g.seed, g.version});
  EXPECT_TRUE(again.on_worker());
  std::optional<session::BuiltWorld> built;
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (!(built = again.take()) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(2ms);
  ASSERT_TRUE(built);
  EXPECT_EQ(worldtest::digest(*built->gen), g.digest);
}

// A build at once that fails (the worker refused, or none wanted) throws
// nothing: it hands back why, as a worker that failed does.
TEST(WorldBuild, ABuildAtOnceThatFailsSaysWhy) {
  struct Case {
    const char* name;
    bool refuse;
    bool worker;
  };
  for (const Case c : {Case{"worker refused", true, true}, Case{"no worker wanted", false, false}}) {
    SCOPED_TRACE(c.name);
    std::optional<test_support::RefuseThreads> refused;
    if (c.refuse) refused.emplace();
    const test_support::JobFault fault("world build");
    std::optional<session::WorldBuild> b;
    ASSERT_NO_THROW(b.emplace(session::WorldBuild::start({0x80012345u, 5}, c.worker)));
    EXPECT_FALSE(b->on_worker());
    EXPECT_FALSE(b->take());
    EXPECT_EQ(b->failure(), "out of memory");
    EXPECT_FALSE(b->take()) << "and nothing later either";
    EXPECT_EQ(fault.began(), 1);
  }
}

// The session's own builds with every thread the library starts refused, as
// a process short of memory for thread stacks meets them: the world (with
// rivers, built on a worker in the game) and the solids of many new
// buildings come at once, the same as built normally, and nothing escapes
// `update`; a build at once that fails is said and tried again.
struct SessionBuilds : sessiontest::Fixture {
  SessionBuilds() {
    auto sm = seam();
    sm.world_worker = true;  // as the game's sessions are
    s = session::Session::connect(with_user(), std::move(sm));
  }
  // Frames of engine time until `done` holds (failed builds wait their
  // retry delays on this clock), at most a minute of it.
  template <class F>
  bool frames_until(F done) {
    for (int i = 0; i < 3600 && !done(); ++i) run(16666667ns);
    return done();
  }
};

bool said(const std::deque<std::string>& failures, std::string_view what) {
  for (const std::string& f : failures)
    if (f.starts_with(what)) return true;
  return false;
}

TEST(SessionBuilds, EveryThreadRefusedTheWorldComesAtOnceTheSame) {
  const worldtest::Golden& g = worldtest::kCarvedGolden[0];
  for (const bool fails_once : {false, true}) {
    SCOPED_TRACE(fails_once ? "the build at once fails once" : "built at once");
    SessionBuilds f;
    f.state.root("seed", g.seed).root("genVersion", g.version);
    f.me_at(4000, 10, 4000);
    std::optional<test_support::RefuseThreads> refused(std::in_place);
    std::optional<test_support::JobFault> fault;
    if (fails_once) fault.emplace("world build", 1);
    ASSERT_NO_THROW(f.join());
    ASSERT_NO_THROW(EXPECT_TRUE(f.frames_until([&] { return f.s.world != nullptr; })));
    EXPECT_EQ(f.s.world->level, 5);
    EXPECT_EQ(worldtest::digest(*f.s.world), g.digest);
    EXPECT_EQ(f.s.phase_text(), "joined");
    EXPECT_EQ(said(f.s.job_failures, "world build: out of memory"), fails_once);
    EXPECT_EQ(f.s.job_failures.size(), fails_once ? 1u : 0u);
    EXPECT_GE(refused->refused(), 1);

    // Allowed again: the next world is built on its worker.
    refused.reset();
    fault.reset();
    const worldtest::Golden& next = worldtest::kCarvedGolden[1];
    f.state.root("seed", next.seed).root("genVersion", next.version);
    f.frame(f.state.full_again());
    f.update();
    EXPECT_FALSE(f.s.world) << "joining while the worker builds";
    ASSERT_TRUE(f.until([&] { return f.s.world != nullptr; }));
    EXPECT_EQ(worldtest::digest(*f.s.world), next.digest);
  }
}

TEST(SessionBuilds, EveryThreadRefusedTheSolidsComeAtOnceTheSame) {
  // Solids built normally, on their worker.
  const auto huts = [](sessiontest::Fixture& f) {
    f.state.root("seed", 1234).root("genVersion", 3);
    for (int i = 0; i < 12; ++i) {
      f.state.put("buildings", "h" + std::to_string(i),
                  {{"type", std::string("hut")}, {"gx", 500.0 + 3 * i}, {"gz", 510.0}, {"rot", 0.0}});
    }
    f.me_at(4096, 20, 4096);
  };
  sessiontest::Fixture normal;
  huts(normal);
  normal.join();
  ASSERT_TRUE(normal.until([&] { return normal.s.solids->placed().size() == 12; }));
  for (const bool fails_once : {false, true}) {
    SCOPED_TRACE(fails_once ? "the build at once fails once" : "built at once");
    sessiontest::Fixture f;
    huts(f);
    const test_support::RefuseThreads refused;
    std::optional<test_support::JobFault> fault;
    if (fails_once) fault.emplace("solids build", 1);
    ASSERT_NO_THROW(f.join());
    bool done = false;
    ASSERT_NO_THROW(done = [&] {
      for (int i = 0; i < 3600 && f.s.solids->placed().size() != 12; ++i) f.run(16666667ns);
      return f.s.solids->placed().size() == 12;
    }());
    ASSERT_TRUE(done);
    EXPECT_EQ(said(f.s.job_failures, "solids build: out of memory"), fails_once);
    EXPECT_EQ(f.s.job_failures.size(), fails_once ? 1u : 0u);
    EXPECT_GE(refused.refused(), 1);
    ASSERT_EQ(f.s.bases.size(), normal.s.bases.size());
    for (std::size_t i = 0; i < 12; ++i) {
      EXPECT_EQ(f.s.solids->placed()[i].gx, normal.s.solids->placed()[i].gx);
      EXPECT_EQ(f.s.solids->placed()[i].base, normal.s.solids->placed()[i].base);
    }
  }
}

}  // namespace
