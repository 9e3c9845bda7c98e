// ZelkNet without a session: every method answers its neutral value and
// changes nothing, through both call paths; argument errors stop a call
// before it runs.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "tests/extension/net/support.hpp"

namespace {

using namespace net_test;
using T = engine::VariantType;

// Calls a newly made ZelkNet by method name, as a script does, and compares the answers with fixed
// values, while net->core() shows the C++ state behind them. The first test runs one long list of
// calls twice on the same object, once for either call path, so state left by the first pass can
// show up in the second. The second test looks at the larger dictionary that bodies answers. The
// last one sends calls with a missing or unfit argument, reads the reported error, and checks that
// the switches in the core move for well-formed calls alone.
TEST(ZelkNetIdle, EveryMethodAnswersItsNeutralValue) {
  const auto net = fresh_net();
  ASSERT_TRUE(net);
  // Both switches start on. The last test leans on this: a refused call has to leave true in
  // place, and a change to false shows that a call got through.
  EXPECT_TRUE(net->core().trunks_on);
  EXPECT_TRUE(net->core().horse_on);
  for (Path path : {Path::Variant, Path::Pointer}) {
    SCOPED_TRACE(path == Path::Variant ? "variant call" : "pointer call");
    // A tick comes first, so the answers below are those of an object that has been updated, not
    // just constructed.
    invoke(net, "update", {Variant(0.016), Variant(1.0), Variant(0.0), Variant(0.0), Variant(int64_t{3}), Variant(true)},
         path);
    EXPECT_EQ(text(invoke(net, "phase", {}, path)), "idle");
    EXPECT_FALSE(as<bool>(invoke(net, "joined", {}, path)));
    EXPECT_EQ(text(invoke(net, "session_id", {}, path)), "");
    EXPECT_EQ(as<int64_t>(invoke(net, "pads_rev", {}, path)), 0);
    EXPECT_TRUE(invoke(net, "land", {}, path).is_nil());
    EXPECT_EQ(as<int64_t>(invoke(net, "seed", {}, path)), 0);
    EXPECT_EQ(as<engine::Vector3>(invoke(net, "me", {}, path)), (engine::Vector3{0, 0, 0}));
    EXPECT_EQ(as<double>(invoke(net, "me_yaw", {}, path)), 0.0);
    EXPECT_EQ(as<engine::Vector3>(invoke(net, "me_velocity", {}, path)), (engine::Vector3{0, 0, 0}));
    invoke(net, "set_decks", {Variant(engine::PackedFloat64Array{1, 2, 3, 4, 5, 6, 7})}, path);
    invoke(net, "shove", {Variant(1.0), Variant(0.0)}, path);
    invoke(net, "set_pace", {Variant(0.5)}, path);
    EXPECT_TRUE(as<engine::PackedStringArray>(invoke(net, "plan_route", {Variant(int64_t{1})}, path)).is_empty());
    const auto route = as<engine::Dictionary>(invoke(net, "route", {}, path));
    // Compared as an ordered list: a key that is missing, added or moved fails, so even the idle
    // answer carries the full layout.
    EXPECT_EQ(keys(route),
              (std::vector<std::string>{"planned", "done", "at", "of", "skipped", "sidesteps", "leg", "secs"}));
    EXPECT_FALSE(member<bool>(route, "planned"));
    EXPECT_FALSE(member<bool>(route, "done"));
    EXPECT_EQ(member<int64_t>(route, "at"), 0);
    EXPECT_EQ(member<int64_t>(route, "of"), 0);
    EXPECT_EQ(member<int64_t>(route, "skipped"), 0);
    EXPECT_EQ(member<int64_t>(route, "sidesteps"), 0);
    EXPECT_EQ(text(route.get(Variant("leg"))), "");
    EXPECT_EQ(member<double>(route, "secs"), 0.0);
    EXPECT_TRUE(as<engine::Dictionary>(invoke(net, "me_state", {}, path)).is_empty());
    const auto warm = as<engine::Dictionary>(invoke(net, "warm_air", {Variant(1.0), Variant(2.0), Variant(3.0)}, path));
    EXPECT_EQ(keys(warm), (std::vector<std::string>{"lift", "fires"}));
    EXPECT_EQ(member<double>(warm, "lift"), 0.0);
    EXPECT_EQ(member<int64_t>(warm, "fires"), 0);
    invoke(net, "fall_taken", {}, path);
    EXPECT_TRUE(as<engine::Dictionary>(invoke(net, "structures", {}, path)).is_empty());
    EXPECT_TRUE(as<engine::Array>(invoke(net, "settlements", {}, path)).is_empty());
    invoke(net, "send", {Variant("chat"), Variant("{\"text\":\"hi\"}")}, path);
    // Read straight after the send above: without a session the chat line is neither queued nor
    // echoed back as a message.
    EXPECT_TRUE(as<engine::Array>(invoke(net, "messages", {}, path)).is_empty());
    invoke(net, "record", {}, path);
    EXPECT_FALSE(as<bool>(invoke(net, "save_record", {Variant("/nonexistent/zelk-net-idle")}, path)));
    EXPECT_TRUE(as<engine::Dictionary>(invoke(net, "stats", {}, path)).is_empty());
    EXPECT_TRUE(invoke(net, "state", {Variant("")}, path).is_nil());
    EXPECT_EQ(as<int64_t>(invoke(net, "state_sig", {Variant("")}, path)), 0);
    EXPECT_EQ(as<int64_t>(invoke(net, "patches", {}, path)), 0);
    EXPECT_TRUE(as<engine::Dictionary>(invoke(net, "buildings", {}, path)).is_empty());
    // -1 here and for weather_clock, where the other numbers in this list answer 0, so a missing
    // clock differs from one standing at zero.
    EXPECT_EQ(as<double>(invoke(net, "time_of_day", {}, path)), -1.0);
    EXPECT_EQ(as<int64_t>(invoke(net, "gen_version", {}, path)), 0);
    EXPECT_EQ(text(invoke(net, "rules", {}, path)), "");
    EXPECT_EQ(as<double>(invoke(net, "weather_clock", {}, path)), -1.0);
  }
  // By now update, send and record have run on both paths, and none of them opened a session.
  EXPECT_FALSE(net->core().session);
  EXPECT_FALSE(std::filesystem::exists("/nonexistent/zelk-net-idle"));
}

// Unlike me_state or structures, which answer an empty dictionary, bodies keeps its 22 keys in a
// fixed order with nothing to show, so a reader can fetch a column without asking first whether it
// exists.
TEST(ZelkNetIdle, BodiesWithoutASessionHaveNoLocalPlayer) {
  const auto net = fresh_net();
  const auto d = as<engine::Dictionary>(invoke(net, "bodies", {}));
  EXPECT_EQ(keys(d), (std::vector<std::string>{"count", "keys", "kinds", "xforms", "flags", "health", "names",
                                               "details", "sides", "realms", "looks", "classes", "swings", "draws",
                                               "vil_keys", "vil_xforms", "vil_states", "vil_items", "vil_loads",
                                               "vil_trades", "vil_work", "vil_hide"}));
  EXPECT_EQ(member<int64_t>(d, "count"), 0);
  EXPECT_TRUE(member<engine::PackedFloat32Array>(d, "xforms").is_empty());
}

TEST(ZelkNetIdle, AWrongCallChangesNothing) {
  const auto net = fresh_net();
  harness::ErrorCapture errors;
  const engine::Ref<engine::Object> o(net);
  // Five of the six arguments, the closing bool left out.
  auto out = extension_test::call(o, "update", {Variant(0.1), Variant(0.0), Variant(0.0), Variant(0.0), Variant(int64_t{0})});
  EXPECT_EQ(out.error.code, engine::CallError::Code::TooFewArguments);
  out = extension_test::call(o, "update",
                              {Variant("fast"), Variant(0.0), Variant(0.0), Variant(0.0), Variant(int64_t{0}), Variant(false)});
  EXPECT_EQ(out.error.code, engine::CallError::Code::InvalidArgument);
  // The index counts from zero, so 0 is the first argument, the one the error text names as dt.
  EXPECT_EQ(out.error.argument, 0);
  EXPECT_NE(errors.text().find("dt"), std::string::npos) << errors.text();
  // Text is not coerced to a bool: the call is refused and the switch keeps its starting value.
  out = extension_test::call(o, "set_trunks_on", {Variant("no")});
  EXPECT_EQ(out.error.code, engine::CallError::Code::InvalidArgument);
  EXPECT_TRUE(net->core().trunks_on);
  // The counterpart to the refusal above: the same setter with a real bool does take effect, so
  // the unchanged switch was due to the bad argument.
  invoke(net, "set_trunks_on", {Variant(false)});
  invoke(net, "set_horse_on", {Variant(false)});
  EXPECT_FALSE(net->core().trunks_on);
  EXPECT_FALSE(net->core().horse_on);
}

}  // namespace
