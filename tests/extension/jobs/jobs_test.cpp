// Every engine class's background jobs when one fails where it runs: a
// fault injected on the job's own thread (common::fault_point, here out of
// memory) is said once on the engine's error output, as the method that
// started the job, by the call that notices it; the class then reads as not
// busy with nothing to take, and the next start (or update) works. A job
// that keeps failing is said on its 1st, 2nd, 4th, 8th, ... failure in a
// row only, and the jobs the library starts by itself are started again
// ever less often (on clocks the tests move), until a result ends the run.
// The scene classes' jobs share one table; the jobs ZelkNet runs by itself
// (the session's world and solids builds, the map's warming) and its map
// base image run over a session on fake connections.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/failure.hpp"
#include "common/retry.hpp"
#include "extension/fartrees.hpp"
#include "extension/land.hpp"
#include "extension/net.hpp"
#include "extension/roads.hpp"
#include "extension/scatter.hpp"
#include "extension/sunshadow.hpp"
#include "extension/world.hpp"
#include "sim/territory/base_job.hpp"
#include "tests/extension/library.hpp"
#include "tests/host/host.hpp"
#include "tests/netclient/bridge/rig.hpp"
#include "tests/scene/roads/fixtures.hpp"
#include "tests/scene/roads/road_state.hpp"
#include "tests/support/job_fault.hpp"
#include "tests/support/manual_clock.hpp"
#include "tests/support/refuse_threads.hpp"
#include "tests/support/settle_threads.hpp"

namespace {

using engine::Variant;
using extension_test::as;
using Object = engine::Ref<engine::Object>;
using namespace std::chrono_literals;

// Calls a method by name, as a script does; a call error fails the test.
Variant invoke(const Object& o, std::string_view method, const std::vector<Variant>& args = {}) {
  return extension_test::invoke(o, method, args);
}

using test_support::JobFault;

// The error lines printed while alive, each as "<function> | <text>".
class Errors {
 public:
  // The error lines but the engine's own complaints that the vegetation
  // files are missing here, which the first scatter update of the process
  // draws, whichever test makes it.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const host::Line& l : capture_.lines()) {
      if (l.kind == host::LineKind::Error && !l.text.starts_with("FileAccess."))
        out.push_back(l.function + " | " + l.text);
    }
    return out;
  }
  void clear() { capture_.clear(); }

 private:
  host::Capture capture_;
};

// The line a failed job leaves: printed as `method`, saying `why`.
std::vector<std::string> said(const std::string& method, const std::string& why) {
  return {method + " | " + method + ": " + why};
}

void settle() { ASSERT_TRUE(test_support::settle_threads()); }

Object world_of(int64_t seed, int64_t version) {
  auto w = extension_test::create("ZelkWorld");
  invoke(w, "generate", {Variant(seed), Variant(version)});
  return w;
}

// A level 4 world (lakes, no drainage: quick to make and to bake).
const Object& lakes() {
  static const Object w = world_of(0x80000321, 4);
  return w;
}

Variant text(const char* s) { return Variant(engine::String(s)); }
bool truth(const Variant& v) { return as<bool>(v); }
bool empty_dict(const Variant& v) { return as<engine::Dictionary>(v).size() == 0; }

// A 33 x 33 height grid with one spike, for a sun-shadow bake.
engine::PackedFloat32Array spike_grid() {
  std::vector<float> h(33 * 33, 0.0f);
  h[10 * 33 + 20] = 40;
  return engine::PackedFloat32Array(std::move(h));
}

// One kind of job of a scene class.
struct SceneCase {
  const char* name;
  const char* kind;    // the fault's kind: the job's
  const char* method;  // the one that starts the job, as the line names it
  std::function<Object()> make;                 // the object, ready to start
  std::function<void(const Object&)> start;     // starts the job (again)
  std::function<void(const Object&)> notice;    // the call that notices the failure
  std::function<bool(const Object&)> idle;      // not busy, nothing to take (and says nothing)
  std::function<bool(const Object&)> finished;  // the next job's result, once it has ended
};

std::vector<SceneCase> scene_cases() {
  extension_test::load_library();
  const auto window = [](const char* name) {
    return std::vector<Variant>{text(name), Variant(4000.0), Variant(4100.0), Variant(1.0), Variant(int64_t{9})};
  };
  const auto land = [] {
    auto l = extension_test::create("ZelkLand");
    invoke(l, "setup", {Variant(lakes())});
    return l;
  };
  const auto land_idle = [](const Object& l) {
    return !truth(invoke(l, "busy", {text("tile")})) && empty_dict(invoke(l, "take", {text("tile")}));
  };
  const auto land_finished = [](const Object& l) {
    return as<engine::Dictionary>(invoke(l, "take", {text("tile")})).size() > 0;
  };
  const auto shadow = [] {
    auto s = extension_test::create("ZelkSunShadow");
    invoke(s, "set_heights", {Variant(spike_grid()), Variant(int64_t{33}), Variant(2.0)});
    return s;
  };
  const auto shadow_start = [](const Object& s) {
    invoke(s, "start", {Variant(1.0), Variant(1.0), Variant(0.0), Variant(2.0)});
  };
  const auto shadow_idle = [](const Object& s) {
    return !truth(invoke(s, "busy")) && !truth(invoke(s, "take")) && as<int64_t>(invoke(s, "n")) == 0;
  };
  const auto shadow_finished = [](const Object& s) {
    return truth(invoke(s, "take")) && as<int64_t>(invoke(s, "n")) == 33;
  };
  return {
      {"a land bake noticed by busy", "land", "ZelkLand.start", land,
       [window](const Object& l) { invoke(l, "start", window("tile")); },
       [](const Object& l) { EXPECT_FALSE(truth(invoke(l, "busy", {text("tile")}))); }, land_idle, land_finished},
      {"a seed bake noticed by take", "land", "ZelkLand.start_seed", land,
       [window](const Object& l) { invoke(l, "start_seed", window("tile")); },
       [](const Object& l) { EXPECT_TRUE(empty_dict(invoke(l, "take", {text("tile")}))); }, land_idle,
       land_finished},
      {"a sun shadow noticed by busy", "sun shadow", "ZelkSunShadow.start", shadow, shadow_start,
       [](const Object& s) { EXPECT_FALSE(truth(invoke(s, "busy"))); }, shadow_idle, shadow_finished},
      {"a sun shadow noticed by take", "sun shadow", "ZelkSunShadow.start", shadow, shadow_start,
       [](const Object& s) { EXPECT_FALSE(truth(invoke(s, "take"))); }, shadow_idle, shadow_finished},
      {"a far-tree build", "far trees", "ZelkFarTrees.update",
       [] {
         auto f = extension_test::create("ZelkFarTrees");
         invoke(f, "setup", {Variant(lakes())});
         return f;
       },
       // The same point again: a failed build does not wait for the camera to move.
       [](const Object& f) { invoke(f, "update", {Variant(4096.0), Variant(4096.0)}); },
       [](const Object& f) { EXPECT_TRUE(empty_dict(invoke(f, "take"))); },
       [](const Object& f) {
         return !f.cast<extension::ZelkFarTrees>()->field().busy() && empty_dict(invoke(f, "take"));
       },
       [](const Object& f) { return !empty_dict(invoke(f, "take")); }},
      {"a scatter rebuild", "scatter", "ZelkScatter.update",
       [] {
         auto s = extension_test::create("ZelkScatter");
         invoke(s, "setup", {Variant(world_of(0x00BEEF01, 1))});
         return s;
       },
       // The same place again: a failed rebuild does not wait for the camera to move.
       [](const Object& s) { invoke(s, "update", {Variant(4170.0), Variant(4170.0)}); },
       [](const Object& s) { EXPECT_TRUE(empty_dict(invoke(s, "take"))); },
       [](const Object& s) {
         return !s.cast<extension::ZelkScatter>()->streamer().busy() && empty_dict(invoke(s, "take"));
       },
       [](const Object& s) { return !empty_dict(invoke(s, "take")); }},
  };
}

TEST(JobFailures, EachSceneJobSaysWhyOnceThenTheNextStartWorks) {
  for (const SceneCase& c : scene_cases()) {
    SCOPED_TRACE(c.name);
    const Object o = c.make();
    {
      JobFault fault(c.kind);
      {
        Errors starting;  // kept off the output: the scatter finds no vegetation files here
        c.start(o);
      }
      settle();  // the job has failed on its thread
      Errors errors;
      c.notice(o);
      EXPECT_EQ(errors.lines(), said(c.method, "out of memory"));
      errors.clear();
      EXPECT_TRUE(c.idle(o));
      EXPECT_TRUE(errors.lines().empty()) << "said once";
      EXPECT_EQ(fault.began(), 1);
    }
    Errors errors;
    c.start(o);
    settle();
    EXPECT_TRUE(c.finished(o));
    EXPECT_TRUE(errors.lines().empty());
  }
}

using test_support::ManualClock;

// "<method>: out of memory" and its count, as the k-th told line shows it.
std::string told_line(const std::string& method, uint32_t times) {
  return method + " | " + method + ": out of memory" + std::string(common::InARow(times).text());
}

// One kind of job that a scene class starts by itself, from `update`.
struct AutoCase {
  const char* name;
  const char* kind;
  const char* method;
  std::function<Object()> make;
  std::function<void(const Object&, const ManualClock&)> set_clock;
  std::function<void(const Object&)> frame;   // the frame's update
  std::function<bool(const Object&)> taken;   // a finished job's result, taken
};

// A job that keeps failing while the camera stands still, frame after frame
// (16 s of them): said on its 1st, 2nd, 4th and 8th failure only, and
// started again ever less often (after 125 ms, doubling up to 4 s), not a
// thousand times; once the machine allows, the result comes within the
// longest delay, and nothing more is said.
TEST(JobFailures, ASceneJobThatKeepsFailingIsSaidAndStartedSeldom) {
  extension_test::load_library();
  const std::vector<AutoCase> cases = {
      {"far trees", "far trees", "ZelkFarTrees.update",
       [] {
         auto f = extension_test::create("ZelkFarTrees");
         invoke(f, "setup", {Variant(lakes())});
         return f;
       },
       [](const Object& f, const ManualClock& c) {
         f.cast<extension::ZelkFarTrees>()->field().retry().set_clock(c.fn());
       },
       [](const Object& f) { invoke(f, "update", {Variant(4096.0), Variant(4096.0)}); },
       [](const Object& f) { return !empty_dict(invoke(f, "take")); }},
      {"scatter", "scatter", "ZelkScatter.update",
       [] {
         auto s = extension_test::create("ZelkScatter");
         invoke(s, "setup", {Variant(world_of(0x00BEEF01, 1))});
         return s;
       },
       [](const Object& s, const ManualClock& c) {
         s.cast<extension::ZelkScatter>()->streamer().retry().set_clock(c.fn());
       },
       [](const Object& s) { invoke(s, "update", {Variant(4170.0), Variant(4170.0)}); },
       [](const Object& s) { return !empty_dict(invoke(s, "take")); }},
  };
  for (const AutoCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Object o = c.make();
    const ManualClock clock;
    c.set_clock(o, clock);
    JobFault fault(c.kind);
    Errors errors;
    for (int frame = 0; frame < 1000; ++frame) {
      clock.advance(16ms);
      c.frame(o);
      settle();
    }
    // Started at 0.02, 0.03, 0.16, 0.43, 0.96, 1.98, 4, 8 and 12 s (each
    // failure noticed a frame later), where every frame used to start one.
    EXPECT_EQ(fault.began(), 9);
    EXPECT_EQ(errors.lines(), (std::vector<std::string>{told_line(c.method, 1), told_line(c.method, 2),
                                                        told_line(c.method, 4), told_line(c.method, 8)}));
    errors.clear();
    fault.heal();
    bool taken = false;
    for (int frame = 0; frame < 300 && !taken; ++frame) {
      clock.advance(16ms);
      c.frame(o);
      settle();
      taken = c.taken(o);
    }
    EXPECT_TRUE(taken) << "the result, once the machine allows";
    EXPECT_TRUE(errors.lines().empty());
  }
}

// Jobs the scripts start themselves are started every time they ask (the
// 100 starts here), but a failure that lasts is said on its 1st, 2nd, 4th,
// ... 64th time only; a result ends the run, so that the next failure is
// said as a first one again.
TEST(JobFailures, AScriptsJobThatKeepsFailingIsSaidSeldom) {
  for (const SceneCase& c : scene_cases()) {
    if (std::string_view(c.kind) != "land" && std::string_view(c.kind) != "sun shadow") continue;
    SCOPED_TRACE(c.name);
    const Object o = c.make();
    std::vector<std::string> expected;
    {
      JobFault fault(c.kind);
      Errors errors;
      for (int i = 0; i < 100; ++i) {
        c.start(o);
        settle();
        c.notice(o);
      }
      EXPECT_EQ(fault.began(), 100) << "every start the script asked for";
      for (uint32_t times = 1; times <= 64; times *= 2) expected.push_back(told_line(c.method, times));
      EXPECT_EQ(errors.lines(), expected);
    }
    Errors errors;
    c.start(o);
    settle();
    EXPECT_TRUE(c.finished(o));
    {
      JobFault fault(c.kind, 1);
      c.start(o);
      settle();
      c.notice(o);
    }
    EXPECT_EQ(errors.lines(), said(c.method, "out of memory")) << "a first failure again";
  }
}

// A script's job whose thread the system keeps refusing: the call fails on
// the 1st, 2nd, 4th, ... 64th refusal of 100 starts only (the others
// return quietly, adding no job), and the next start the machine allows
// brings the result.
TEST(JobFailures, AScriptsJobWhoseThreadIsRefusedFailsItsCallSeldom) {
  for (const SceneCase& c : scene_cases()) {
    if (std::string_view(c.kind) != "land" && std::string_view(c.kind) != "sun shadow") continue;
    SCOPED_TRACE(c.name);
    const Object o = c.make();
    const char* thread = std::string_view(c.kind) == "land" ? "zelk-land" : "zelk-shadow";
    const char* method = std::string_view(c.method).substr(std::string_view(c.method).find('.') + 1).data();
    const std::vector<Variant> args =
        std::string_view(c.kind) == "land"
            ? std::vector<Variant>{text("tile"), Variant(4000.0), Variant(4100.0), Variant(1.0), Variant(int64_t{9})}
            : std::vector<Variant>{Variant(1.0), Variant(1.0), Variant(0.0), Variant(2.0)};
    int failed = 0;
    std::vector<std::string> lines;
    {
      const test_support::RefuseThreads refused(0, thread);
      Errors errors;
      for (int i = 0; i < 100; ++i) failed += extension_test::call(o, method, args).ok() ? 0 : 1;
      EXPECT_TRUE(c.idle(o));
      lines = errors.lines();
    }
    EXPECT_EQ(failed, 7);
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], std::string(c.method) + " | " + c.method +
                            ": failed to spawn thread: Resource temporarily unavailable");
    EXPECT_EQ(lines[6], std::string(c.method) + " | " + c.method +
                            ": failed to spawn thread: Resource temporarily unavailable (failed 64 times in a row)");
    Errors errors;
    c.start(o);
    settle();
    EXPECT_TRUE(c.finished(o));
    EXPECT_TRUE(errors.lines().empty());
  }
}

// A ZelkRoads whose builds run on a clock the test moves, and a decoded
// state of two settlements of one owner for it to build roads between.
class RoadJobFailures : public ::testing::Test {
 protected:
  RoadJobFailures() {
    roads->service().set_clock(clock.fn());
    invoke(roads, "setup", {Variant(world_of(12345, 1))});
    state.put("settlements", "1", {{"owner", std::string("a")}, {"x", 1000.0}, {"z", 1000.0}, {"level", 3.0}});
    state.put("settlements", "2", {{"owner", std::string("a")}, {"x", 1200.0}, {"z", 1000.0}});
  }

  const engine::Ref<extension::ZelkRoads> roads = extension_test::create<extension::ZelkRoads>("ZelkRoads");
  ManualClock clock;
  viewtest::State state = road_state_test::road_state();
};

// The road builds run once a second on a clock the test moves, from a
// decoded state; the same state is built again after a failure.
TEST_F(RoadJobFailures, ARoadBuildSaysWhyOnceAndTheSameStateBuildsAgain) {
  {
    JobFault fault("roads");
    roads->update_from(&state.d);
    settle();
    Errors errors;
    EXPECT_TRUE(empty_dict(invoke(roads, "take")));
    EXPECT_EQ(errors.lines(), said("ZelkRoads.update", "out of memory"));
    errors.clear();
    EXPECT_FALSE(roads->service().busy());
    EXPECT_TRUE(empty_dict(invoke(roads, "take")));
    EXPECT_TRUE(errors.lines().empty()) << "said once";
  }
  Errors errors;
  clock.advance(1s);
  roads->update_from(&state.d);
  settle();
  const auto d = as<engine::Dictionary>(invoke(roads, "take"));
  ASSERT_GT(d.size(), 0u) << "the same state, built again";
  EXPECT_EQ(as<engine::Array>(extension_test::at(d, "items")).size(), 3u);
  EXPECT_TRUE(errors.lines().empty());
}

// Road builds that keep failing (30 s of frames): read and started again
// ever less often, said on the 1st, 2nd, 4th and 8th failure only; once the
// machine allows, the roads come.
TEST_F(RoadJobFailures, ARoadBuildThatKeepsFailingIsSaidAndStartedSeldom) {
  JobFault fault("roads");
  Errors errors;
  for (int frame = 0; frame < 1875; ++frame) {
    clock.advance(16ms);
    roads->update_from(&state.d);
    settle();
  }
  // About a dozen (the reads wait for the delays, up to 4 s), not 30.
  EXPECT_LE(fault.began(), 12);
  EXPECT_GE(fault.began(), 10);
  EXPECT_EQ(errors.lines(), (std::vector<std::string>{told_line("ZelkRoads.update", 1), told_line("ZelkRoads.update", 2),
                                                      told_line("ZelkRoads.update", 4), told_line("ZelkRoads.update", 8)}));
  errors.clear();
  fault.heal();
  engine::Dictionary d;
  for (int frame = 0; frame < 400 && d.size() == 0; ++frame) {
    clock.advance(16ms);
    roads->update_from(&state.d);
    settle();
    d = as<engine::Dictionary>(invoke(roads, "take"));
  }
  ASSERT_GT(d.size(), 0u) << "the roads, once the machine allows";
  EXPECT_EQ(as<engine::Array>(extension_test::at(d, "items")).size(), 3u);
  EXPECT_TRUE(errors.lines().empty());
}

// A finished build whose delivery keeps failing for want of memory on the
// main thread, the take asked every 5 ms as a script asks each frame: the
// build stays held (nothing is built again), only the 1st, 2nd, 4th, ...
// take in a row fails, with its count after the first, and the delivery is
// tried again only after a growing delay, not on every call; once memory
// is back, the roads come whole, the state unchanged.
TEST_F(RoadJobFailures, ADeliveryThatKeepsFailingIsSaidSeldomAndComesWhole) {
  roads->update_from(&state.d);
  settle();
  int failed = 0, tried = 0;
  std::vector<std::string> lines;
  {
    JobFault fault("roads delivery");
    Errors errors;
    for (int i = 0; i < 100; ++i) {
      clock.advance(16ms);
      roads->update_from(&state.d);
      const harness::Outcome r = extension_test::call(roads, "take", {});
      failed += r.ok() ? 0 : 1;
      EXPECT_TRUE(r.value.is_nil() || empty_dict(r.value));
      std::this_thread::sleep_for(5ms);
    }
    tried = fault.began();
    lines = errors.lines();
  }
  EXPECT_TRUE(roads->service().busy()) << "the build is held";
  // In the half second or more: tried at once, then 125, 250, 500 ms on.
  EXPECT_LE(tried, 8) << "the delivery is not tried on every call";
  EXPECT_GE(failed, 2);
  EXPECT_LE(failed, 4);
  ASSERT_EQ(static_cast<int>(lines.size()), failed);
  EXPECT_EQ(lines[0], "ZelkRoads.take | ZelkRoads.take: out of memory");
  EXPECT_EQ(lines[1], told_line("ZelkRoads.take", 2));

  Errors errors;
  engine::Dictionary d;
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (d.size() == 0 && std::chrono::steady_clock::now() < until) {
    clock.advance(16ms);
    roads->update_from(&state.d);
    d = as<engine::Dictionary>(invoke(roads, "take"));
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_GT(d.size(), 0u) << "the held build, once memory is back";
  EXPECT_EQ(as<engine::Array>(extension_test::at(d, "items")).size(), 3u);
  EXPECT_TRUE(empty_dict(invoke(roads, "take"))) << "handed over once";
  EXPECT_TRUE(errors.lines().empty());
}

// ---- ZelkNet ----

// A ZelkNet whose sessions run over the fake network, stepped through the
// class's own `update`.
struct Net {
  engine::Ref<extension::ZelkNet> net = extension_test::create<extension::ZelkNet>("ZelkNet");
  bridgetest::Rig rig{net->core()};

  explicit Net(bool world_worker = false) {
    rig.step = [this](const bridge::FrameInput& in) {
      invoke(net, "update", {Variant(in.dt), Variant(static_cast<double>(in.forward)),
                             Variant(static_cast<double>(in.right)), Variant(static_cast<double>(in.yaw)),
                             Variant(in.buttons), Variant(in.crouch)});
    };
    if (world_worker) {
      rig.net->seam = [f = &rig.fake] {
        auto sm = f->seam();
        sm.world_worker = true;
        return sm;
      };
    }
    invoke(net, "start", {Variant("http://server"), Variant("ana"), Variant("secret"), Variant("{}"), Variant(""),
                          Variant("")});
  }
  // Frames until `done` (bounded).
  template <typename F>
  bool until(F done) {
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      rig.update();
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }
};

TEST(JobFailures, TheSessionsWorldBuildIsSaidOnceAndBuiltAgain) {
  Net n(true);
  JobFault fault("world build", 1);
  n.rig.fake.state.root("seed", 0x80012345u).root("genVersion", 5);
  n.rig.fake.me_at(4000, 10, 4000);
  Errors errors;
  n.rig.join();
  ASSERT_TRUE(n.until([&] { return n.net->core().world() != nullptr; }));
  EXPECT_EQ(errors.lines(), said("ZelkNet.update", "world build: out of memory"));
  EXPECT_EQ(n.net->core().world()->level, 5);
  EXPECT_EQ(fault.began(), 2);
  EXPECT_EQ(as<engine::String>(invoke(n.net, "phase")).utf8(), "joined") << "not joining for good";
  n.rig.run(200ms);
  EXPECT_EQ(errors.lines().size(), 1u) << "said once";
}

// A world build that keeps failing on its worker (10 s of frames): said on
// its 1st, 2nd, 4th and 8th failure only and tried again ever less often,
// the session joining meanwhile; once the machine allows, the world comes.
TEST(JobFailures, TheSessionsWorldBuildThatKeepsFailingComesOnceAllowed) {
  Net n(true);
  JobFault fault("world build");
  n.rig.fake.state.root("seed", 0x80012345u).root("genVersion", 5);
  n.rig.fake.me_at(4000, 10, 4000);
  Errors errors;
  n.rig.join();
  const auto start = n.rig.fake.clock->now();
  ASSERT_TRUE(n.until([&] { return n.rig.fake.clock->now() - start >= 10s; }));
  // Started at about 0, 0.02, 0.15, 0.4, 0.9, 1.9, 3.9 and 7.9 s (fewer
  // when the workers are slow to end), not once a frame.
  EXPECT_GE(fault.began(), 3);
  EXPECT_LE(fault.began(), 9);
  const std::vector<std::string> lines = errors.lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_LE(lines.size(), 4u);
  for (std::size_t k = 0; k < lines.size(); ++k)
    EXPECT_EQ(lines[k], "ZelkNet.update | ZelkNet.update: world build: out of memory" +
                            std::string(common::InARow(1u << k).text()));
  EXPECT_FALSE(n.net->core().world());
  EXPECT_EQ(as<engine::String>(invoke(n.net, "phase")).utf8(), "joining");
  errors.clear();
  fault.heal();
  ASSERT_TRUE(n.until([&] { return n.net->core().world() != nullptr; }));
  EXPECT_EQ(n.net->core().world()->level, 5);
  EXPECT_EQ(as<engine::String>(invoke(n.net, "phase")).utf8(), "joined");
  EXPECT_TRUE(errors.lines().empty());
}

TEST(JobFailures, TheSessionsSolidsAreSaidOnceAndBuiltAgain) {
  Net n;
  JobFault fault("solids build", 1);
  for (int i = 0; i < 12; ++i) {
    n.rig.fake.state.put("buildings", "h" + std::to_string(i),
                         {{"type", std::string("hut")}, {"gx", 500.0 + 3 * i}, {"gz", 510.0}, {"rot", 0.0}});
  }
  Errors errors;
  n.rig.join_world();
  const session::Session& s = *n.net->core().session;
  ASSERT_TRUE(n.until([&] { return s.solids->placed().size() == 12; }));
  EXPECT_EQ(errors.lines(), said("ZelkNet.update", "solids build: out of memory"));
  EXPECT_EQ(fault.began(), 2) << "built again at a later refresh";
}

// The map's warming jobs: a failure is said once, and the job asked again.
TEST(JobFailures, TheMapsWarmingIsSaidOnceAndAskedAgain) {
  struct Case {
    const char* kind;
    std::chrono::milliseconds again;  // when the job is asked again
  };
  // A world of its own each time: the map keeps the answers of every world
  // for the process, and a known answer starts no job.
  static int runs = 0;
  for (const Case& c : {Case{"map tiles", 0ms}, Case{"map roads", 1100ms}}) {
    SCOPED_TRACE(c.kind);
    Net n;
    JobFault fault(c.kind, 1);
    n.rig.join_world(4096, 4096, 2468 + 7919 * ++runs);  // the first frame with a world asks for both
    n.net->map_warmer().wait();
    ASSERT_EQ(fault.began(), 1);
    Errors errors;
    n.rig.update();
    EXPECT_EQ(errors.lines(), said("ZelkNet.update", std::string(c.kind) + ": out of memory"));
    errors.clear();
    n.rig.run(c.again);
    n.rig.update();
    n.net->map_warmer().wait();
    EXPECT_EQ(fault.began(), 2) << "asked again";
    n.rig.update();
    EXPECT_TRUE(errors.lines().empty());
  }
}

// The map's tile warming, failing for 10 s of frames: said on its 1st, 2nd,
// 4th and 8th failure only, asked again ever less often; once the machine
// allows, the tiles are warmed.
TEST(JobFailures, TheMapsWarmingThatKeepsFailingIsSaidAndAskedSeldom) {
  Net n;
  const ManualClock clock;
  n.net->map_warmer().set_clock(clock.fn());
  JobFault fault("map tiles");
  Errors errors;
  n.rig.join_world(4096, 4096, 3571);
  for (int frame = 0; frame < 625; ++frame) {
    clock.advance(16ms);
    n.rig.update();
    n.net->map_warmer().wait();
  }
  // Asked at about 0, 0.03, 0.18, 0.45, 1, 2, 4 and 8 s.
  EXPECT_EQ(fault.began(), 8);
  EXPECT_EQ(errors.lines(), (std::vector<std::string>{
                                "ZelkNet.update | ZelkNet.update: map tiles: out of memory",
                                "ZelkNet.update | ZelkNet.update: map tiles: out of memory (failed 2 times in a row)",
                                "ZelkNet.update | ZelkNet.update: map tiles: out of memory (failed 4 times in a row)",
                                "ZelkNet.update | ZelkNet.update: map tiles: out of memory (failed 8 times in a row)"}));
  errors.clear();
  fault.heal();
  for (int frame = 0; frame < 300 && fault.began() == 8; ++frame) {
    clock.advance(16ms);
    n.rig.update();
    n.net->map_warmer().wait();
  }
  EXPECT_EQ(fault.began(), 9) << "asked again, and warmed";
  n.rig.update();
  EXPECT_TRUE(errors.lines().empty());
}

TEST(JobFailures, TheMapBaseImageIsSaidOnceAsItsStart) {
  Net n;
  n.rig.join_world();
  const std::vector<Variant> args{Variant(int64_t{64}),
                                  Variant(engine::PackedColorArray{engine::Color{0.2f, 0.5f, 0.2f, 1}}),
                                  Variant(engine::PackedFloat32Array{0.5f}),
                                  Variant(engine::Color{0.1f, 0.2f, 0.6f, 1})};
  {
    JobFault fault("map base");
    ASSERT_TRUE(as<bool>(invoke(n.net, "map_base_start", args)));
    territory::map_base().wait();
    Errors errors;
    EXPECT_TRUE(invoke(n.net, "map_base_take", {Variant(int64_t{64})}).is_nil());
    EXPECT_EQ(errors.lines(), said("ZelkNet.map_base_start", "out of memory"));
    errors.clear();
    EXPECT_TRUE(invoke(n.net, "map_base_take", {Variant(int64_t{64})}).is_nil());
    EXPECT_TRUE(errors.lines().empty()) << "said once";
  }
  Errors errors;
  ASSERT_TRUE(as<bool>(invoke(n.net, "map_base_start", args)));
  territory::map_base().wait();
  const Variant image = invoke(n.net, "map_base_take", {Variant(int64_t{64})});
  ASSERT_FALSE(image.is_nil());
  EXPECT_EQ(host::class_of(image.object()), "Image");
  EXPECT_TRUE(errors.lines().empty());
}

// The immediate bake runs on the calling thread: memory that runs out there
// fails the call with the method's own "out of memory" rather than handing
// back the empty Dictionary of a window outside the limits; the next call
// bakes.
TEST(JobFailures, AnImmediateBakeThatRunsOutOfMemoryFailsItsCall) {
  extension_test::load_library();
  auto land = extension_test::create("ZelkLand");
  invoke(land, "setup", {Variant(lakes())});
  const std::vector<Variant> window{Variant(4000.0), Variant(4100.0), Variant(1.0), Variant(int64_t{9})};
  {
    JobFault fault("land now");
    Errors errors;
    const harness::Outcome r = extension_test::call(land, "bake_now", window);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(errors.lines(), said("ZelkLand.bake_now", "out of memory"));
  }
  Errors errors;
  EXPECT_FALSE(empty_dict(invoke(land, "bake_now", window)));
  EXPECT_TRUE(errors.lines().empty());
}

}  // namespace
