// ZelkNet as a script drives it, over a session on fake connections and a
// clock the test moves: every call goes by name through the test host
// (the Variant call unless said otherwise). Start and phase, the
// input, the world handed out, the bodies snapshot, the game messages, the
// local player, the lists, the replicated state, the building export and
// the statistics.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <set>

#include "extension/roads.hpp"
#include "sim/world/world_gen.hpp"
#include "tests/extension/net/support.hpp"
#include "tests/netclient/bridge/rig.hpp"
#include "tests/support/node_oracle.hpp"

namespace {

using namespace net_test;
using bridgetest::Rig;
using namespace std::chrono_literals;

// A number the state gives as an int or a float.
double number(const Variant& v) {
  // The int is tried first and widened; a Variant of another type goes on to as<double>.
  // Comparisons made through this helper therefore hold whether a field came as an Int or a Float.
  if (const auto* i = v.get_if<int64_t>()) return static_cast<double>(*i);
  return as<double>(v);
}

// Text that does not parse fails the test with the text shown, but the test goes on with a default
// json::Value, so the empty result is not dereferenced.
json::Value parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(*v) : json::Value();
}

// A ZelkNet whose sessions run over the fake network; frames go through the
// class's `update`.
struct Scripted {
  // The order of these two members matters: rig is built from net->core(), so net has to exist
  // first, and since members are destroyed in reverse, rig goes before the object whose core it
  // was given.
  engine::Ref<extension::ZelkNet> net = fresh_net();
  Rig rig{net->core()};

  // The step lambda keeps this, so a Scripted has to stay where it was built: a copy or a move
  // would leave rig.step pointing at the old object. The tests build it in place, and Tour holds
  // it as a member. The float inputs are widened to double for the Variants; buttons and crouch
  // pass as they are.
  Scripted() {
    rig.step = [this](const bridge::FrameInput& in) {
      invoke(net, "update", {Variant(in.dt), Variant(static_cast<double>(in.forward)),
                           Variant(static_cast<double>(in.right)), Variant(static_cast<double>(in.yaw)),
                           Variant(in.buttons), Variant(in.crouch)});
    };
  }
  void start(const char* join_json = "{}") {
    invoke(net, "start", {Variant("http://server"), Variant("ana"), Variant("secret"), Variant(join_json), Variant(""),
                        Variant("")});
  }
  // Calls by name through the Variant path unless the caller asks for Path::Pointer; a test that
  // runs over both paths passes the path as the third argument.
  Variant get(std::string_view method, const std::vector<Variant>& args = {}, Path path = Path::Variant) {
    return invoke(net, method, args, path);
  }
  engine::Dictionary dict(std::string_view method, const std::vector<Variant>& args = {}) {
    return as<engine::Dictionary>(get(method, args));
  }
};

// Follows one session from the settings before start, through the join, to a second world in the
// same session. The token file is set before start, because the link's config, read right after
// start, already has to hold the path.
TEST(ZelkNetSession, StartPhaseJoinAndTheWorldHandedOut) {
  Scripted s;
  invoke(s.net, "set_token_file", {Variant("/tmp/zelk-kept.json")});
  s.start(R"({"room":"arena","x":1})");
  EXPECT_EQ(text(s.get("phase")), "connecting: starting") << "before any update";
  EXPECT_FALSE(as<bool>(s.get("joined")));
  // The join JSON is split: room is taken out into the config's own field, and what remains is
  // sent as the join options. Here {"room":"arena","x":1} gives room "arena" and join {"x":1}.
  EXPECT_EQ(s.rig.link().config.room, "arena");
  EXPECT_EQ(json::write(s.rig.link().config.join), R"({"x":1})");
  EXPECT_EQ(s.rig.link().config.token_file, std::filesystem::path("/tmp/zelk-kept.json"));

  s.rig.join_world();
  // Each getter is asked through both call paths, so a binding that works for Variants but
  // misreads a return value on the pointer path shows up here.
  for (Path path : {Path::Variant, Path::Pointer}) {
    EXPECT_EQ(text(s.get("phase", {}, path)), "joined");
    EXPECT_TRUE(as<bool>(s.get("joined", {}, path)));
    EXPECT_EQ(text(s.get("session_id", {}, path)), "me");
    EXPECT_EQ(as<int64_t>(s.get("seed", {}, path)), 1234);
    EXPECT_EQ(as<int64_t>(s.get("gen_version", {}, path)), 3);
  }

  // Two lands: two objects over one generator; a new world leaves them theirs.
  const auto a = s.get("land").as_instance<extension::ZelkWorld>();
  const auto b = s.get("land").as_instance<extension::ZelkWorld>();
  ASSERT_TRUE(a && b);
  EXPECT_NE(a.get(), b.get());
  EXPECT_EQ(a->generator(), b->generator());
  EXPECT_EQ(a->generator(), s.net->core().world());
  EXPECT_EQ(as<double>(invoke(a, "height_at", {Variant(4096.0), Variant(4096.0)})),
            s.net->core().world()->height_at(4096, 4096));
  const auto old = a->generator();
  // A new world comes with a full state whose seed differs: 1234 becomes 4321. The frame only
  // delivers it; the update after it takes it in. The land taken earlier keeps its generator, so a
  // script still working with it does not have the ground change under it, and has to ask for land
  // again to get the new world.
  s.rig.fake.state.root("seed", 4321);
  s.rig.frame(s.rig.fake.state.full_again());
  s.rig.update();
  EXPECT_EQ(as<int64_t>(s.get("seed")), 4321);
  EXPECT_EQ(a->generator(), old);
  EXPECT_NE(s.get("land").as_instance<extension::ZelkWorld>()->generator(), old);
}

TEST(ZelkNetSession, CrouchIsFoldedIntoTheButtons) {
  // Run (2) would end a crouch by itself: the buttons here leave it out, so
  // that only the crouch press can change the walker's stance.
  Scripted s;
  s.start();
  s.rig.join_world();
  // This reference goes into the session's pilot, so it holds only while the session keeps that
  // pilot; the test neither starts again nor joins again after taking it.
  const walker::Walker& w = s.net->core().session->pilot->walker;
  EXPECT_FALSE(w.crouching);
  // A crouch counts when it goes from up to down, and each press toggles the stance. That is why
  // frames with everything released stand between the presses: without them the bit would stay
  // down and the next press would not be seen as new.
  s.rig.update({1.0 / 60, 0, 0, 0, 0, true});
  EXPECT_TRUE(w.crouching) << "crouch alone is a press of 0x10";
  s.rig.update({1.0 / 60, 0, 0, 0, 0, false});
  s.rig.update({1.0 / 60, 0, 0, 0, 0x100, false});
  EXPECT_TRUE(w.crouching) << "0x100 lies above the button byte: no press";
  s.rig.update({1.0 / 60, 0, 0, 0, 0, false});
  // Worked through: 0x1e9 cut to its low byte is 0xe9, which has neither 0x10 nor the run bit 2;
  // crouch adds 0x10 and gives 0xf9. The press toggles the walker from crouching back to standing.
  s.rig.update({1.0 / 60, 0, 0, 0, 0x1e9, true});
  EXPECT_FALSE(w.crouching) << "0x1e9 with crouch is 0xf9: one press";
}

TEST(ZelkNetSession, TheBodiesSnapshotKeysAndArrays) {
  Scripted s;
  s.start();
  auto d = s.dict("bodies");
  std::vector<std::string> early = keys(d);
  // Positions 12 to 17 follow the twelve entries that describe the other bodies, count to classes.
  // The slice needs at least 18 keys to be valid. me_xform would come next, at 18, but it is there
  // only once a pilot exists.
  EXPECT_EQ(std::vector<std::string>(early.begin() + 12, early.begin() + 18),
            (std::vector<std::string>{"me_key", "me_name", "me_look", "me_weapon", "me_flags", "me_health"}))
      << "the own record's keys with any session";
  EXPECT_EQ(member<int64_t>(d, "me_flags"), 0);
  EXPECT_EQ(member<double>(d, "me_health"), 0.0);
  EXPECT_FALSE(d.has(Variant("me_xform"))) << "no pilot yet";

  auto& st = s.rig.fake.state;
  // Put before the join, so both bodies arrive in the first full state. The animal is given a
  // realm on purpose, to show below that it still reads as -1, and it has no y or z, which does
  // not keep it out of the snapshot.
  st.put("bots", "b1", {{"name", std::string("Grim")}, {"x", 4110.0}, {"y", 20.0}, {"z", 4100.0}});
  st.put("animals", "a1", {{"kind", std::string("deer")}, {"realm", std::string("5")}, {"x", 4120.0}});
  s.rig.join_world();
  // The server's echo says crouching; the walker does not crouch.
  st.put("players", "me", {{"health", 62.5}, {"weapon", std::string("axe")}, {"crouching", true}});
  s.rig.patch();
  // The swing message only waits in the connection here; the update on the next line takes it in,
  // and the snapshot of that frame names b1 under swings.
  s.rig.message("swingAnim", parse(R"({"id":"b1"})"));
  s.rig.update();

  d = s.dict("bodies");
  // Vectors are compared, so the order of the keys is checked as well as their names. A new key
  // put in the middle breaks this test and moves the slice taken before the join.
  EXPECT_EQ(keys(d), (std::vector<std::string>{
                         "count",     "keys",      "kinds",      "xforms",     "flags",     "health",    "names",
                         "details",   "sides",     "realms",     "looks",      "classes",   "me_key",    "me_name",
                         "me_look",   "me_weapon", "me_flags",   "me_health",  "me_xform",  "swings",    "draws",
                         "vil_keys",  "vil_xforms", "vil_states", "vil_items", "vil_loads", "vil_trades", "vil_work",
                         "vil_hide"}));
  const int64_t n = member<int64_t>(d, "count");
  // The local player is in the state's players map but not in the count: the arrays hold the bot
  // (kind 1) and the animal (kind 2), while the own record goes out under the me_ keys.
  EXPECT_EQ(n, 2);
  EXPECT_EQ(texts(member<engine::PackedStringArray>(d, "keys")), (std::vector<std::string>{"b1", "a1"}));
  EXPECT_EQ(member<engine::PackedInt32Array>(d, "kinds"), (engine::PackedInt32Array{1, 2}));
  // Four floats a body, so 8 for the two here. The arrays run in parallel: index i in each of
  // them, and 4 * i in xforms, is the same body, which is why their lengths are tied to count
  // below.
  EXPECT_EQ(member<engine::PackedFloat32Array>(d, "xforms").size(), 4u * n);
  EXPECT_EQ(member<engine::PackedInt32Array>(d, "realms"), (engine::PackedInt32Array{-1, -1}))
      << "an animal has no realm even when its side would name one";
  for (const char* key : {"flags", "realms", "kinds"}) {
    EXPECT_EQ(member<engine::PackedInt32Array>(d, key).size(), static_cast<size_t>(n)) << key;
  }
  for (const char* key : {"names", "details", "sides", "looks", "classes"}) {
    EXPECT_EQ(member<engine::PackedStringArray>(d, key).size(), static_cast<size_t>(n)) << key;
  }
  EXPECT_EQ(text(d.get(Variant("me_key"))), "me");
  EXPECT_EQ(text(d.get(Variant("me_weapon"))), "axe");
  EXPECT_EQ(member<double>(d, "me_health"), 62.5);
  // Weapon and health come from the server's record, but the flags follow the local walker, so the
  // player's own stance does not wait for the server. Only the crouching bit is looked at; other
  // flags may be set.
  EXPECT_EQ(member<int64_t>(d, "me_flags") & zelk::flag::kCrouching, 0) << "the walker does not crouch";
  const auto me_xform = member<engine::PackedFloat32Array>(d, "me_xform");
  ASSERT_EQ(me_xform.size(), 4u);
  const engine::Vector3 me = as<engine::Vector3>(s.get("me"));
  // Exact equality is right here: the snapshot and the me and me_yaw calls come with no frame
  // between them, so the player can't have moved. The first three floats are the position, the
  // fourth the yaw.
  EXPECT_EQ((engine::Vector3{me_xform[0], me_xform[1], me_xform[2]}), me);
  EXPECT_EQ(static_cast<double>(me_xform[3]), as<double>(s.get("me_yaw")));
  EXPECT_EQ(texts(member<engine::PackedStringArray>(d, "swings")), (std::vector<std::string>{"b1"}));
  for (const char* scripts_own : {"ranks", "me_strike", "me_draw"}) EXPECT_FALSE(d.has(Variant(scripts_own)));

  // Two calls in a frame are equal; the next frame has no swing.
  const auto again = s.dict("bodies");
  EXPECT_EQ(keys(again), keys(d));
  // Each call gives a new Dictionary: changing one leaves the other.
  engine::Dictionary changed = again;
  changed.set(Variant("added"), Variant(true));
  EXPECT_FALSE(d.has(Variant("added")));
  s.rig.update();
  EXPECT_TRUE(member<engine::PackedStringArray>(s.dict("bodies"), "swings").is_empty());
}

TEST(ZelkNetSession, MessagesAsPairsOfTypeAndJson) {
  Scripted s;
  s.start();
  s.rig.join_world();
  // Two messages brought in by one update come out in the order they arrived, each as a pair of
  // type and JSON text. Reading empties the list, so a script has to keep what it got from the
  // call.
  s.rig.message("chat", parse(R"({"text":"hi","n":2})"));
  s.rig.message("swingAnim", parse(R"({"id":"p9"})"));
  s.rig.update();
  const auto all = as<engine::Array>(s.get("messages"));
  ASSERT_EQ(all.size(), 2u);
  const auto first = as<engine::Array>(all[0]);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(text(first[0]), "chat");
  EXPECT_EQ(text(first[1]), R"({"text":"hi","n":2})");
  EXPECT_EQ(text(as<engine::Array>(all[1])[1]), R"({"id":"p9"})");
  EXPECT_TRUE(as<engine::Array>(s.get("messages")).is_empty()) << "emptied";

  s.rig.fake.sent();
  // The payload keeps its keys in the order written, b before a, and is not sorted. Text that is
  // not JSON does not stop the message: it goes out with a null payload. The loop below passes
  // over sent frames that are not room messages.
  invoke(s.net, "send", {Variant("chat"), Variant(R"({"b":1,"a":2})")});
  invoke(s.net, "send", {Variant("wave"), Variant("not json")});
  std::vector<std::string> sent;
  for (const auto& f : s.rig.link().out->take_all()) {
    if (const auto d = sessiontest::room_data(f)) sent.push_back(d->first + " " + json::write(d->second));
  }
  EXPECT_EQ(sent, (std::vector<std::string>{R"(chat {"b":1,"a":2})", "wave null"}));
}

TEST(ZelkNetSession, LocalPlayerThroughTheClass) {
  Scripted s;
  s.start();
  s.rig.join_world();
  const pilot::Pilot& p = *s.net->core().session->pilot;
  // A negative pace is held at 0: -3 gives 0, while the 1 set next goes through unchanged.
  invoke(s.net, "set_pace", {Variant(-3.0)});
  EXPECT_EQ(p.pace, 0);
  invoke(s.net, "set_pace", {Variant(int64_t{1})}, Path::Variant);  // an int converts
  EXPECT_EQ(p.pace, 1);
  invoke(s.net, "set_decks", {Variant(engine::PackedFloat64Array{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13})});
  EXPECT_EQ(s.net->core().session->decks.size(), 1u);
  // Shoves add up until the walker uses them, so the field is cleared first; then one push of 1
  // through each call path makes 2, with no frame in between to spend it.
  s.net->core().session->pilot->walker.shove = {};
  invoke(s.net, "shove", {Variant(1.0), Variant(0.0)});
  invoke(s.net, "shove", {Variant(1.0), Variant(0.0)}, Path::Pointer);
  EXPECT_EQ(p.walker.shove.x, 2);

  const auto state = s.dict("me_state");
  EXPECT_EQ(keys(state), (std::vector<std::string>{"swimming", "shallows", "wet", "wading", "crouching", "on_ground",
                                                   "climbing", "gliding", "boating", "scrambling", "speed", "hull_yaw",
                                                   "water", "paddle_intent", "stroke_phase", "stroke_side",
                                                   "glide_bank", "lift", "riding", "mount_yaw", "fall"}));
  EXPECT_EQ(keys(member<engine::Dictionary>(state, "fall")), (std::vector<std::string>{"ago", "x", "z", "dx", "dz"}));
  // Once the script has taken the fall, its time reads as -1e9, so ago is the walker's clock plus
  // 1e9: a fall far too old to act on, rather than a missing key or a special value.
  invoke(s.net, "fall_taken", {});
  EXPECT_EQ(member<double>(member<engine::Dictionary>(s.dict("me_state"), "fall"), "ago"), p.walker.clock + 1e9);

  // Written straight into the session, without a building behind it. The query is at the origin,
  // thousands of metres from the fire at 4096, and still reports 1: the figure counts the fires
  // known, not those near the point asked about.
  s.net->core().session->fires = {{4096, 10, 4096, 1}};
  EXPECT_EQ(member<int64_t>(s.dict("warm_air", {Variant(0.0), Variant(0.0), Variant(0.0)}), "fires"), 1);
}

// A joined session with a settlement near the player: `plan_route` answers
// the plan's texts in the call, and `route` has the route at once. Then
// `frames` frames of the autopilot; the "move" frames the session sent.
struct Tour {
  Scripted s;
  std::vector<std::string> texts;
  std::vector<sessiontest::Bytes> moves;
  engine::Dictionary route;

  // `penned`: four huts close round the player's start (4096, 4096), a pen
  // of 4 by 4 m in which the autopilot keeps getting stuck.
  Tour(int64_t seed, int frames, bool penned = false) {
    // The settlement, the huts and the player's place are all put in after start and before the
    // join, so the first full state carries them and the plan made right after the join can use
    // them. The seed and generator version are those the first test reads after join_world; here
    // they are set by hand next to a chosen start height.
    s.start();
    auto& st = s.rig.fake.state;
    st.put("settlements", "s1", {{"name", std::string("Oak")}, {"x", 4150.0}, {"z", 4100.0}});
    if (penned) {
      // Huts of 3 by 3 cells of 2 m, west, east, south and north of the pen,
      // overlapping at the corners.
      const double cells[4][2] = {{2044, 2046}, {2048.8, 2046}, {2046, 2044}, {2046, 2048.8}};
      for (int i = 0; i < 4; ++i) {
        st.put("buildings", "h" + std::to_string(i),
               {{"type", std::string("hut")}, {"gx", cells[i][0]}, {"gz", cells[i][1]}, {"rot", 0.0}, {"y", 8.0}});
      }
    }
    // The player on the ground (a fall from higher up would pass over huts).
    st.root("seed", 1234).root("genVersion", 3);
    s.rig.fake.me_at(4096, 8, 4096);
    s.rig.join();
    // The qualified name is needed: inside Tour, plain texts is the member being filled, which
    // hides the helper function.
    texts = net_test::texts(as<engine::PackedStringArray>(s.get("plan_route", {Variant(seed)})));
    route = s.dict("route");
    // Throws away what the join sent, so that moves holds frames of the loop below and nothing
    // from before it.
    s.rig.link().out->take_all();
    for (int i = 0; i < frames; ++i) {
      // Uneven frame times, the same in every run.
      s.rig.update(bridge::FrameInput{1.0 / 60 + (i % 5) * 0.002});
    }
    // Whole frames are kept as bytes, not decoded values, so a comparison of two tours also
    // catches a difference in how a move is encoded.
    for (const sessiontest::Bytes& b : s.rig.link().out->take_all()) {
      if (const auto m = sessiontest::room_data(b); m && m->first == "move") moves.push_back(b);
    }
  }
};

TEST(ZelkNetSession, ARoutesTextsComeFromThePlanningCall) {
  // With no frames run, the route is seen as planned and not yet begun: at is 0. The first text
  // carries the x and z the settlement was put at.
  Tour t(3, 0);
  ASSERT_FALSE(t.texts.empty());
  EXPECT_EQ(t.texts.front(), "settlement at (4150, 4100)");
  EXPECT_EQ(t.texts, t.s.net->core().session->autopilot->texts);
  EXPECT_EQ(keys(t.route),
            (std::vector<std::string>{"planned", "done", "at", "of", "skipped", "sidesteps", "leg", "secs"}));
  EXPECT_TRUE(member<bool>(t.route, "planned"));
  EXPECT_EQ(member<int64_t>(t.route, "at"), 0);
  EXPECT_GE(member<int64_t>(t.route, "of"), 10) << "the settlement's round and the way back";
  EXPECT_EQ(text(t.route.get(Variant("leg"))), "settlement");
}

TEST(ZelkNetSession, TheSameFrameTimesGiveTheSameMoveFramesSidestepsIncluded) {
  const Tour one(5, 1500, true), two(5, 1500, true);
  // These two bounds give the comparison its meaning: without sidesteps the way out of being stuck
  // would go untested, and two empty lists of moves would be equal too.
  EXPECT_GE(member<int64_t>(as<engine::Dictionary>(invoke(one.s.net, "route", {})), "sidesteps"), 5);
  EXPECT_GT(one.moves.size(), 100u);
  // An ASSERT, since the loop indexes both lists by the length of the first. The loop stops at the
  // first move that differs, where the two runs part.
  ASSERT_EQ(one.moves.size(), two.moves.size());
  for (std::size_t i = 0; i < one.moves.size(); ++i) ASSERT_EQ(one.moves[i], two.moves[i]) << "move " << i;
}

// A settlement with buildings of the test room server's schema.
void settle(sessiontest::ServerState& st) {
  // Each entry is there for one rule checked in the export test: s1 has an empty name beside an
  // owner's name and a level beyond an int32, s2 is a campsite that still carries level 3, and the
  // third has no z.
  st.put("settlements", "s1",
         {{"name", std::string("")}, {"ownerName", std::string("Ana")}, {"owner", std::string("u1")}, {"x", 4100.0},
          {"z", 4120.0}, {"level", 1e12}});
  st.put("settlements", "s2", {{"name", std::string("Camp")}, {"x", 10.0}, {"z", 20.0}, {"level", 3.0}, {"campsite", true}});
  st.put("settlements", "nowhere", {{"name", std::string("Lost")}, {"x", 5.0}});
  // Likewise for the buildings: k1 has both a quarter turn and a free angle, k2 a type that is not
  // known, k3 a wall whose length is 0. None of them gives hit points.
  st.put("buildings", "k1",
         {{"type", std::string("campfire")}, {"settlement", std::string("s1")}, {"gx", 10.0}, {"gz", 12.0},
          {"rot", 1.0}, {"angle", 0.5}, {"y", 3.0}});
  st.put("buildings", "k2", {{"type", std::string("castle of dreams")}, {"gx", 1.0}});
  st.put("buildings", "k3", {{"type", std::string("wall")}, {"settlement", std::string("s2")}, {"gx", 4.0}, {"gz", 4.0},
                             {"len", 0.0}});
}

TEST(ZelkNetSession, ListsAndBuildingExport) {
  Scripted s;
  s.start();
  // With a session but no state yet, both calls give an empty Dictionary, without even a count, so
  // a script has to check for that before it reads the arrays.
  EXPECT_TRUE(s.dict("structures").is_empty());
  EXPECT_TRUE(s.dict("buildings").is_empty());
  settle(s.rig.fake.state);
  s.rig.join_world();

  const auto structures = s.dict("structures");
  EXPECT_EQ(keys(structures), (std::vector<std::string>{"count", "keys", "kinds", "rects", "ys", "walls", "settlements"}));
  EXPECT_EQ(member<int64_t>(structures, "count"), 2) << "the unknown type is left out";
  EXPECT_EQ(texts(member<engine::PackedStringArray>(structures, "kinds")), (std::vector<std::string>{"campfire", "wall"}));
  EXPECT_EQ(member<engine::PackedInt32Array>(structures, "walls"), (engine::PackedInt32Array{0, 0}))
      << "a wall of length 0 is a building";
  EXPECT_EQ(member<engine::PackedFloat32Array>(structures, "rects").size(), 8u);

  const auto list = as<engine::Array>(s.get("settlements"));
  ASSERT_EQ(list.size(), 2u) << "the entry without a z is left out";
  const auto s1 = as<engine::Dictionary>(list[0]);
  EXPECT_EQ(keys(s1), (std::vector<std::string>{"key", "name", "x", "z", "level"}));
  // An empty name falls back to the owner's name. The same level of 1e12 is held to 255 in this
  // list but to the int32 maximum in the building export below, so the two levels can't be
  // compared with each other.
  EXPECT_EQ(text(s1.get(Variant("name"))), "Ana");
  EXPECT_EQ(member<int64_t>(s1, "level"), 255);
  EXPECT_EQ(member<double>(s1, "z"), 4120.0);

  const auto b = s.dict("buildings");
  EXPECT_EQ(member<int64_t>(b, "count"), 2);
  const auto xforms = member<engine::PackedFloat32Array>(b, "xforms");
  ASSERT_EQ(xforms.size(), 8u);
  // Element 2 of the first building's four floats is its turn: rot 1 is a quarter turn and angle
  // adds 0.5, so -1.5708 - 0.5 = -2.0708. It is worked out in double and rounded once, to match
  // the exported float exactly.
  EXPECT_EQ(xforms[2], static_cast<float>(-std::numbers::pi / 2 - 0.5)) << "a campfire turns by its angle too";
  // The level is that of the settlement the building belongs to: k1 takes it from s1 and k3 from
  // s2, whose own level of 3 is overruled by its being a campsite.
  EXPECT_EQ(member<engine::PackedInt32Array>(b, "levels"), (engine::PackedInt32Array{2147483647, 0}))
      << "1e12 saturates; a campsite is level 0";
  EXPECT_EQ(member<engine::PackedFloat32Array>(b, "hp"), (engine::PackedFloat32Array{1, 1}));
  EXPECT_EQ(member<engine::PackedInt32Array>(b, "old"), (engine::PackedInt32Array{0, 0}));
  EXPECT_EQ(text(s.get("rules")), "") << "the test world has no rules text";
  EXPECT_EQ(as<double>(s.get("time_of_day")), -1.0) << "nor a time of day";
}

TEST(ZelkNetSession, ReplicatedStateAndItsSignature) {
  Scripted s;
  s.start();
  EXPECT_TRUE(s.get("state", {Variant("")}).is_nil()) << "before the join handshake";
  s.rig.fake.state.root("weatherClock", 321.5);
  s.rig.join_world();
  EXPECT_EQ(as<double>(s.get("weather_clock")), 321.5);

  // Empty parts of a path are skipped, so "///" names the root just as "" does, and a slash at the
  // end changes nothing. @me stands for the own session's key, here "me". A step below a plain
  // value, as in x/y, gives nil.
  const auto root = s.dict("state", {Variant("///")});
  EXPECT_EQ(keys(root).front(), "seed");
  EXPECT_EQ(root.get(Variant("seed")).type(), engine::VariantType::Float) << "a \"number\" field arrives as a float";
  EXPECT_EQ(number(s.get("state", {Variant("players/@me/x")})), 4096.0);
  EXPECT_TRUE(s.get("state", {Variant("players/me/x")}) == s.get("state", {Variant("players/@me/x/")}));
  EXPECT_TRUE(s.get("state", {Variant("players/@me/x/y")}).is_nil());

  const int64_t sig = as<int64_t>(s.get("state_sig", {Variant("players")}));
  EXPECT_GT(sig, 0);
  // The signature of something that exists has its low bit set, so it can't be mistaken for the 0
  // that a path to nothing gives.
  EXPECT_EQ(sig & 1, 1);
  EXPECT_EQ(as<int64_t>(s.get("state_sig", {Variant("players/")})), sig);
  EXPECT_EQ(as<int64_t>(s.get("state_sig", {Variant("nothing/here")})), 0);
  const int64_t patches = as<int64_t>(s.get("patches"));
  EXPECT_EQ(patches, 1) << "the full state";
  // One changed field deep under players is enough to change the signature of the whole map, so a
  // script can watch a subtree by one number and read it again only when that number moves.
  s.rig.fake.state.put("players", "me", {{"health", 99.0}});
  s.rig.patch();
  s.rig.update();
  EXPECT_NE(as<int64_t>(s.get("state_sig", {Variant("players")})), sig);
  EXPECT_EQ(as<int64_t>(s.get("patches")), patches + 1);

  const auto world = s.dict("table", {Variant("world")});
  EXPECT_TRUE(world.get(Variant("WORLD_SIZE")) == Variant(int64_t{8192}));
  EXPECT_TRUE(s.get("table", {Variant("World")}).is_nil());

  // The two lists are the two teams, and b stands in both: it gets the colour of c, so the second
  // list wins. A ruler with no name gets a fully transparent colour.
  invoke(s.net, "set_teams", {Variant(engine::PackedStringArray{"a", "b"}), Variant(engine::PackedStringArray{"b", "c"})});
  const auto red = as<engine::Color>(s.get("ruler_color", {Variant("a")}));
  const auto blue = as<engine::Color>(s.get("ruler_color", {Variant("b")}));
  EXPECT_EQ(as<engine::Color>(s.get("ruler_color", {Variant("c")})), blue);
  EXPECT_NE(red, blue);
  EXPECT_EQ(as<engine::Color>(s.get("ruler_color", {Variant("")})), (engine::Color{0, 0, 0, 0}));
  // Sides given by number take over from the teams: a positive number gives the second team's
  // colour and a negative one the first's, so a and b change places. The numbers are one short of
  // the names; c is left without one, and the call still goes through.
  invoke(s.net, "set_sides", {Variant(engine::PackedStringArray{"a", "b", "c"}), Variant(engine::PackedInt32Array{1, -2})});
  EXPECT_EQ(as<engine::Color>(s.get("ruler_color", {Variant("a")})), blue);
  EXPECT_EQ(as<engine::Color>(s.get("ruler_color", {Variant("b")})), red);
}

TEST(ZelkNetSession, StatisticsAndRecording) {
  Scripted s;
  s.start();
  auto st = s.dict("stats");
  // A time not yet measured reads as -1, which a real 0 ms can't be confused with; counters start
  // at 0.
  EXPECT_EQ(member<double>(st, "ping_ms"), -1.0);
  EXPECT_EQ(member<int64_t>(st, "pings"), 0);
  EXPECT_EQ(member<double>(st, "join_ms"), -1.0);
  EXPECT_FALSE(st.has(Variant("refs"))) << "no decoder group before the handshake";
  EXPECT_FALSE(st.has(Variant("moves")));

  const test_support::TempDir tmp("zelk-net-record");
  harness::ErrorCapture errors;
  EXPECT_FALSE(as<bool>(s.get("save_record", {Variant((tmp.path() / "r").string())})));
  EXPECT_EQ(errors.lines(), std::vector<std::string>{"save_record: nothing recorded (record was not called)"});
  errors.clear();
  // Recording is turned on before the join, so that the frames which carry the join are in the
  // file as well.
  invoke(s.net, "record", {});
  s.rig.join_world();
  st = s.dict("stats");
  for (const char* key : {"moves", "walked_m", "decode_errors", "last_error", "refs", "reachable", "counts"}) {
    EXPECT_TRUE(st.has(Variant(key))) << key;
  }
  EXPECT_EQ(member<int64_t>(st, "world"), 7);
  EXPECT_EQ(member<int64_t>(st, "frames"), 2);
  ASSERT_TRUE(as<bool>(s.get("save_record", {Variant((tmp.path() / "r").string())})));
  EXPECT_GT(std::filesystem::file_size(tmp.path() / "r" / "frames.bin"), 8u);
  EXPECT_TRUE(std::filesystem::exists(tmp.path() / "r" / "decoded.json"));
  EXPECT_TRUE(errors.lines().empty()) << errors.text();
  // A failed save says why on the engine's error output.
  const auto file = tmp.write("plain", "x");
  // The target lies below a plain file, so making the folder has to fail whatever rights the test
  // runs with. The reason goes to the error output and the script gets false.
  EXPECT_FALSE(as<bool>(s.get("save_record", {Variant((file / "r").string())})));
  ASSERT_EQ(errors.lines().size(), 1u);
  EXPECT_EQ(errors.lines()[0], "save_record: can't make folder " + (file / "r").string() + ": Not a directory");
}

TEST(ZelkNetSession, ARecordingPastItsBoundIsToldOnceAndSavesTheFramesItKept) {
  Scripted s;
  s.start();
  invoke(s.net, "record", {});
  s.rig.join_world();
  harness::ErrorCapture errors;
  // 70 MiB of game messages, one of 1 MiB a frame.
  for (int i = 0; i < 70; ++i) {
    // Each frame is a message header filled up to exactly 1 MiB, so 70 of them pass the 64 MiB
    // bound by several frames and leave room for the warning to be repeated if it were not held to
    // once.
    sessiontest::Bytes f = protocol::room_data("pad", std::nullopt);
    f.resize(std::size_t{1} << 20, static_cast<uint8_t>(i));
    s.rig.frame(std::move(f));
    s.rig.update();
  }
  ASSERT_EQ(errors.lines().size(), 1u) << errors.text();
  EXPECT_EQ(errors.lines()[0].rfind("recording full after ", 0), 0u) << errors.lines()[0];
  EXPECT_NE(errors.lines()[0].find("later frames are not recorded"), std::string::npos) << errors.lines()[0];
  const test_support::TempDir tmp("zelk-net-record-full");
  ASSERT_TRUE(as<bool>(s.get("save_record", {Variant((tmp.path() / "r").string())})));
  const auto size = std::filesystem::file_size(tmp.path() / "r" / "frames.bin");
  // The file ends within one frame of the bound: more than 63 MiB and at most 64. Frames are kept
  // whole or not at all, and those before the bound can still be saved.
  EXPECT_LE(size, std::uintmax_t{64} << 20);
  EXPECT_GT(size, std::uintmax_t{63} << 20);
  EXPECT_EQ(errors.lines().size(), 1u) << "told once";
}

TEST(ZelkNetSession, NetworkWarningsGoToTheEngineErrorOutputOnce) {
  Scripted s;
  s.start();
  harness::ErrorCapture errors;
  // Two warnings waiting together are both printed by one update, in the order they came; the
  // second update has none left to print.
  s.rig.push(conn::event::Warning{"sign-in not kept: token file /x/t.json is a FIFO, not a regular file; left as it is"});
  s.rig.push(conn::event::Warning{"second"});
  s.get("update", {Variant(0.016), Variant(0.0), Variant(0.0), Variant(0.0), Variant(int64_t{0}), Variant(false)});
  EXPECT_EQ(errors.lines(), (std::vector<std::string>{
                                "sign-in not kept: token file /x/t.json is a FIFO, not a regular file; left as it is",
                                "second"}));
  s.get("update", {Variant(0.016), Variant(0.0), Variant(0.0), Variant(0.0), Variant(int64_t{0}), Variant(false)});
  EXPECT_EQ(errors.lines().size(), 2u);
}

TEST(ZelkNetSession, AGameMessageTooLargeToKeepIsDroppedWithAWarningAndTheRestHandedOut) {
  Scripted s;
  s.start();
  s.rig.join_world();
  harness::ErrorCapture errors;
  // 12 million empty maps: 12 MB of bytes, 36 MB of text and gigabytes of
  // values; then a million, which is kept and handed out as its text.
  const auto maps = [](std::size_t n) {
    sessiontest::Bytes f = protocol::room_data("maps", std::nullopt);
    // The payload is a MessagePack array: 0xdd, the count as four bytes with the highest first,
    // then n bytes of 0x80, each an empty map. A million is 0x000f4240. One byte on the wire
    // becomes a whole value in memory, which is why size in bytes alone is a poor limit.
    f.insert(f.end(), {0xdd, static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                       static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
    f.resize(f.size() + n, 0x80);
    return f;
  };
  // The message that is too large comes first, so the two after it show that dropping it costs
  // neither the rest of the frame's messages nor the session.
  s.rig.frame(maps(12000000));
  s.rig.frame(maps(1000000));
  s.rig.message("chat", parse(R"({"text":"hi"})"));
  s.rig.update();
  ASSERT_EQ(errors.lines().size(), 1u) << errors.text();
  EXPECT_EQ(errors.lines()[0].rfind("game message \"maps\" dropped: reading it would take ", 0), 0u)
      << errors.lines()[0];
  const auto all = as<engine::Array>(s.get("messages"));
  ASSERT_EQ(all.size(), 2u);
  // A million times "{}" is 2,000,000 characters, with 999,999 commas between them and 2 brackets
  // around: 3,000,001.
  EXPECT_EQ(text(as<engine::Array>(all[0])[1]).size(), 3000001u);
  EXPECT_EQ(text(as<engine::Array>(all[1])[1]), R"({"text":"hi"})");
  s.rig.update();
  EXPECT_EQ(errors.lines().size(), 1u) << "told once";
  EXPECT_EQ(s.get("phase"), Variant("joined"));
}

TEST(ZelkRoadsFromNet, UpdateReadsTheSessionsState) {
  Scripted s;
  const auto roads = extension_test::create("ZelkRoads").cast<extension::ZelkRoads>();
  invoke(roads, "update", {Variant(s.net)});  // no session: nothing read
  EXPECT_FALSE(roads->service().busy());
  harness::ErrorCapture errors;
  // The call is made directly here, to look at the error it returns: a nil in place of the net
  // object is refused as an invalid argument, unlike a net without a session, which is accepted
  // and leaves the roads idle.
  const auto out = extension_test::call(engine::Ref<engine::Object>(roads), "update", {Variant()});
  EXPECT_EQ(out.error.code, engine::CallError::Code::InvalidArgument);
}

}  // namespace
