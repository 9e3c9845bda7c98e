// ZelkPlayer as a script drives it: before a spawn, over a world without a
// generator, and over a generated world (the command count, the button
// byte, a second spawn, standing still on the ground).
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "extension/player.hpp"
#include "tests/extension/net/support.hpp"

namespace {

using namespace net_test;

engine::Ref<extension::ZelkPlayer> fresh_player() {
  return extension_test::create<extension::ZelkPlayer>("ZelkPlayer");
}

engine::Vector3 step(const engine::Ref<extension::ZelkPlayer>& p, int64_t buttons = 0, double forward = 0) {
  return as<engine::Vector3>(invoke(p, "step", {Variant(forward), Variant(0.0), Variant(0.0), Variant(buttons)}));
}

// A small generated world, shared by the tests.
const engine::Ref<extension::ZelkWorld>& land() {
  static const engine::Ref<extension::ZelkWorld> w = [] {
    auto made = extension_test::create<extension::ZelkWorld>("ZelkWorld");
    invoke(made, "generate", {Variant(int64_t{0x80000005}), Variant(int64_t{3})});
    return made;
  }();
  return w;
}

TEST(ZelkPlayer, NothingBeforeASpawnAndNoMovementWithoutAGenerator) {
  const auto p = fresh_player();
  EXPECT_EQ(step(p, 0, 1), (engine::Vector3{0, 0, 0}));
  EXPECT_EQ(as<engine::Vector3>(invoke(p, "position", {})), (engine::Vector3{0, 0, 0}));
  EXPECT_EQ(p->sequence(), 0u) << "no command before a spawn";
  EXPECT_EQ(as<double>(invoke(p, "tick_seconds", {})), static_cast<double>(0.05f));

  const auto bare = extension_test::create<extension::ZelkWorld>("ZelkWorld");
  invoke(p, "spawn", {Variant(bare), Variant(100.0), Variant(200.0)});
  EXPECT_EQ(as<engine::Vector3>(invoke(p, "position", {})), (engine::Vector3{100, 0, 200}));
  EXPECT_EQ(step(p, 4, 1), (engine::Vector3{100, 0, 200}));
  EXPECT_EQ(p->sequence(), 1u) << "the command counts even without a generator";

  harness::ErrorCapture errors;
  const auto out = extension_test::call(engine::Ref<engine::Object>(p), "spawn",
                                         {Variant(), Variant(1.0), Variant(2.0)});
  EXPECT_EQ(out.error.code, engine::CallError::Code::InvalidArgument) << "the world is required";
  EXPECT_EQ(as<engine::Vector3>(invoke(p, "position", {})), (engine::Vector3{100, 0, 200}));
}

TEST(ZelkPlayer, StepsOverTheTerrainWithTheCountRunningOn) {
  const auto p = fresh_player();
  const auto& w = land();
  invoke(p, "spawn", {Variant(w), Variant(4096.0), Variant(4096.0)});
  const auto ground = static_cast<float>(w->generator()->height_at(4096, 4096));
  EXPECT_EQ(as<engine::Vector3>(invoke(p, "position", {})), (engine::Vector3{4096, ground, 4096}));

  // Standing still keeps the player where it stands, on the ground.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(step(p), (engine::Vector3{4096, ground, 4096})) << "tick " << i;
  EXPECT_EQ(p->player_state()->seq, 20u);

  // Only the low byte of the buttons is the command's: 256 is no button,
  // 257 attack alone.
  step(p, 256);
  EXPECT_EQ(p->player_state()->prev_buttons, 0);
  step(p, 257);
  EXPECT_EQ(p->player_state()->prev_buttons, 1);

  // Walking moves it; a second spawn puts back a fresh player, the count runs on.
  for (int i = 0; i < 10; ++i) step(p, 0, 1);
  EXPECT_NE(as<engine::Vector3>(invoke(p, "position", {})), (engine::Vector3{4096, ground, 4096}));
  invoke(p, "spawn", {Variant(w), Variant(4096.0), Variant(4096.0)});
  EXPECT_EQ(as<engine::Vector3>(invoke(p, "position", {})), (engine::Vector3{4096, ground, 4096}));
  EXPECT_EQ(p->player_state()->health, 100);
  EXPECT_EQ(p->player_state()->stamina, 100);
  step(p);
  EXPECT_EQ(p->player_state()->seq, 33u);
}


// A position that is not finite is refused as an invalid argument by both
// call entries, naming it: the player stays where it stood, with its state
// and command count, and steps on from there.
TEST(ZelkPlayer, SpawnRefusesAPositionThatIsNotFinite) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const auto p = fresh_player();
  const auto& w = land();
  invoke(p, "spawn", {Variant(w), Variant(4096.0), Variant(4096.0)});
  for (int i = 0; i < 3; ++i) step(p, 0, 1);
  const auto stood = as<engine::Vector3>(invoke(p, "position", {}));
  const player::PlayerState state = *p->player_state();
  const struct {
    double x, z;
    int argument;
    const char* line;
  } cases[] = {
      {nan, 4096, 1, "ZelkPlayer.spawn: argument 2 (x) is not finite: nan"},
      {-inf, 4096, 1, "ZelkPlayer.spawn: argument 2 (x) is not finite: -inf"},
      {4096, inf, 2, "ZelkPlayer.spawn: argument 3 (z) is not finite: inf"},
      {4096, 1e39, 2, "ZelkPlayer.spawn: argument 3 (z) is not finite: inf"},  // beyond the 32-bit range
      {nan, nan, 1, "ZelkPlayer.spawn: argument 2 (x) is not finite: nan"},
  };
  for (const Path path : {Path::Variant, Path::Pointer}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.line);
      harness::ErrorCapture errors;
      const auto out = extension_test::call(engine::Ref<engine::Object>(p), "spawn",
                                             {Variant(w), Variant(c.x), Variant(c.z)}, path);
      if (path == Path::Variant) {
        EXPECT_EQ(out.error.code, engine::CallError::Code::InvalidArgument);
        EXPECT_EQ(out.error.argument, c.argument);
      }
      EXPECT_EQ(errors.lines(), std::vector<std::string>{c.line});
      EXPECT_EQ(as<engine::Vector3>(invoke(p, "position", {})), stood);
      EXPECT_EQ(p->player_state()->health, state.health);
      EXPECT_EQ(p->player_state()->seq, state.seq);
      EXPECT_EQ(p->sequence(), 3u);
    }
  }
  EXPECT_NE(step(p, 0, 1), stood) << "it walks on from where it stood";
  EXPECT_EQ(p->sequence(), 4u);
}

// A spawn point outside the world is held to its edge at once, on the
// ground there: `position` reads where the player stands, and standing
// still does not move it, as it would if only the first step held it.
TEST(ZelkPlayer, SpawnHoldsThePositionWithinTheWorld) {
  const auto& w = land();
  const auto bare = extension_test::create<extension::ZelkWorld>("ZelkWorld");
  const struct {
    double x, z;
    float held_x, held_z;
  } cases[] = {
      {-100, 9000, 0, 8192},
      {8192.5, -0.5, 8192, 0},
      {1e30, -1e30, 8192, 0},  // finite once narrowed to 32 bits
      {0, 8192, 0, 8192},      // the edges themselves are inside
      {4096.25, 17.5, 4096.25, 17.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << ", " << c.z);
    const auto p = fresh_player();
    invoke(p, "spawn", {Variant(w), Variant(c.x), Variant(c.z)});
    const auto ground = static_cast<float>(w->generator()->height_at(c.held_x, c.held_z));
    const engine::Vector3 held{c.held_x, ground, c.held_z};
    EXPECT_EQ(as<engine::Vector3>(invoke(p, "position", {})), held);
    EXPECT_EQ(step(p), held) << "standing still on the ground at the edge";

    invoke(p, "spawn", {Variant(bare), Variant(c.x), Variant(c.z)});
    EXPECT_EQ(as<engine::Vector3>(invoke(p, "position", {})), (engine::Vector3{c.held_x, 0, c.held_z}))
        << "held without a generator too";
  }
}

// Objects in the engine, by the engine's reference counts: the world a
// player was spawned in outlives the script's reference to it, and goes
// with the player.
TEST(ZelkPlayer, TheWorldItHoldsOutlivesTheScriptsReference) {
  extension_test::load_library();
  const int64_t live = host::counters().live_objects;
  void* world_object = nullptr;
  {
    engine::ObjectHandle player = harness::create("ZelkPlayer");
    {
      engine::ObjectHandle world = harness::create("ZelkWorld");
      world_object = world.get();
      ASSERT_TRUE(harness::call(player, "spawn", {Variant(world), Variant(1.0), Variant(2.0)}).ok());
      EXPECT_EQ(host::reference_count(world_object), 2);
    }
    ASSERT_TRUE(host::is_alive(world_object));
    EXPECT_EQ(host::reference_count(world_object), 1) << "the player's";
    EXPECT_EQ(host::counters().live_objects, live + 2);
  }
  EXPECT_FALSE(host::is_alive(world_object));
  EXPECT_EQ(host::counters().live_objects, live);
}

}  // namespace
