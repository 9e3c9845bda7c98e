// The world a state names, and its generator built at once or on a worker
// (and why a worker built none).
#include <chrono>
#include <cmath>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "common/thread.hpp"
#include "netclient/session/world_build.hpp"
#include "sim/world/world_gen.hpp"
#include "tests/netclient/session/fake_room.hpp"
#include "tests/support/job_fault.hpp"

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

}  // namespace
