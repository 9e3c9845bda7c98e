// The network record and its frame step over fake connections: the session
// settings of `start`, the input frame, the trunks handed to the collision
// world, the game messages read in place and handed out, and the
// recording written to disk.
#include <sys/stat.h>

#include <bit>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/world/world_gen.hpp"
#include "tests/netclient/bridge/rig.hpp"
#include "tests/support/node_oracle.hpp"
#include "tests/support/secret.hpp"

namespace {

using bridgetest::Rig;
using namespace std::chrono_literals;

// A text that does not parse marks the test as failed but does not stop it: the caller gets a
// default value and carries on.
json::Value parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(*v) : json::Value();
}

TEST(MakeConfig, TheSixTextsAndTheTokenFile) {
  struct Case {
    const char* join;
    const char* room;
    const char* options;  // the join options as compact JSON
  };
  // The room is taken out of the join options whatever its type, so `{"team":2,"room":7}` leaves
  // `{"team":2}`, and since 7 is not a string the room falls back to "world". An empty string is
  // still a string and is kept as the room. Text that does not parse counts as an empty object.
  const Case cases[] = {
      {R"({"room":"arena","team":2})", "arena", R"({"team":2})"},
      {R"({"team":2,"room":7})", "world", R"({"team":2})"},
      {R"({"room":""})", "", R"({})"},
      {"{not json", "world", "{}"},
      {"", "world", "{}"},
      {R"([1,"room"])", "world", R"([1,"room"])"},  // goes on as it is; the thread sends {}
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.join);
    // The six texts go in a fixed order: server address, user name, password, join options,
    // description of a new world, world code. The path of the token file is passed apart from
    // them.
    const conn::Config cfg = bridge::make_config({"http://s:1", "ana", "pw", c.join, "", ""}, "");
    EXPECT_EQ(cfg.room, c.room);
    EXPECT_EQ(json::write(cfg.join), c.options);
  }

  conn::Config cfg = bridge::make_config({"http://s:1/", "ana", "pw", "{}", "{}", ""}, "/tmp/keep.json");
  EXPECT_EQ(cfg.url, "http://s:1/");
  EXPECT_EQ(cfg.username, "ana");
  EXPECT_SECRET_EQ(cfg.password, "pw");
  ASSERT_TRUE(cfg.new_world);
  EXPECT_EQ(json::write(*cfg.new_world), "{}") << "an empty description still makes a world";
  // An empty world code or token path leaves its optional unset instead of holding an empty
  // string, so code that tests for presence can tell "not given" apart.
  EXPECT_FALSE(cfg.world_code);
  EXPECT_EQ(cfg.token_file, std::filesystem::path("/tmp/keep.json"));
  EXPECT_FALSE(cfg.token) << "a token only ever comes from the token file";
  EXPECT_EQ(cfg.invite, "");

  // `[]` is valid JSON but no object, so it makes no world, while the world code beside it is
  // still taken. The broken text further down ends the same way, without an error.
  cfg = bridge::make_config({"", "", "", "{}", "[]", "OAKS"}, "");
  EXPECT_FALSE(cfg.new_world) << "only an object makes a world";
  EXPECT_EQ(cfg.world_code, "OAKS");
  EXPECT_FALSE(cfg.token_file);
  cfg = bridge::make_config({"", "", "", "{}", "{broken", ""}, "");
  EXPECT_FALSE(cfg.new_world);
}

TEST(InputFrame, ButtonsAreTheLowByteWithCrouchFolded) {
  struct Case {
    int64_t buttons;
    bool crouch;
    uint8_t want;
  };
  // Crouching sets bit 0x10 on top of the low byte: 3 with crouch gives 0x13. Bits above the low
  // byte are cut off, so 0x100 becomes 0 and -1 becomes 0xff. A 0x10 already among the buttons
  // stays even when crouch is false.
  const Case cases[] = {{0x1ff, true, 0xff}, {3, true, 0x13}, {3, false, 0x03}, {0x100, false, 0},
                        {0x10, false, 0x10}, {-1, false, 0xff}};
  for (const Case& c : cases) {
    const auto in = bridge::input_frame({0.1, 0.5f, -0.25f, 2.0f, c.buttons, c.crouch});
    EXPECT_EQ(in.buttons, c.want) << c.buttons << " crouch " << c.crouch;
    EXPECT_EQ(in.forward, 0.5f);
    EXPECT_EQ(in.right, -0.25f);
    EXPECT_EQ(in.yaw, 2.0f);
  }
}

// A trunk whose bark starts 2 units above its base: a walker's body (1.65
// tall) passes under it, a rider's (2.6) does not.
std::shared_ptr<const trunks::Trunks> high_trunk(uint32_t seed, double x, double y, double z) {
  // One profile of 12 slices with a radius for each slice and bin, stored slice after slice, so
  // slice 8 starts at index 8 * kBins. Slices 0 to 7 keep radius 0 and leave the gap under the
  // bark; slices 8 to 11 get radius 1 all the way round.
  auto profiles = std::make_shared<trunks::Profiles>(1);
  trunks::Profile& p = (*profiles)[0];
  p.slices = 12;
  p.radii.assign(12 * trunks::kBins, 0.0f);
  for (uint32_t s = 8; s < 12; ++s)
    for (uint32_t b = 0; b < trunks::kBins; ++b) p.radii[s * trunks::kBins + b] = 1.0f;
  // The set carries the seed it was built for. That seed is what the hand-over compares with the
  // world's, so a caller picks a matching or a foreign set through this argument alone.
  return std::make_shared<const trunks::Trunks>(std::vector<trunks::TrunkPlace>{{x, y, z, 1, 1, 0, 0}}, seed,
                                                std::move(profiles));
}

TEST(TrunkHandOver, OnlyTheCurrentWorldsSetWhileSwitchedOn) {
  // The bits pin the exact double, one step below the one nearest to 2.6. It prints as
  // 2.5999999999999996, the value the table below expects for a rider.
  EXPECT_EQ(std::bit_cast<uint64_t>(bridge::kRiderTrunkHeight), 0x4004CCCCCCCCCCCCull);
  const auto gen = world::WorldGen::bare(77, 3);
  const auto mine = high_trunk(77, 0, 0, 0);
  const auto other = high_trunk(78, 0, 0, 0);
  struct Case {
    std::shared_ptr<const trunks::Trunks> set;
    const world::WorldGen* world;
    bool on, riding, kept;
    double height;
  };
  // The set is kept when it exists, a world exists, the switch is on and both seeds agree; each
  // dropped row breaks one of these. The height follows riding alone: the fourth row drops the set
  // and still reports the rider's height.
  const Case cases[] = {
      {mine, gen.get(), true, false, true, 1.65},
      {mine, gen.get(), true, true, true, 2.5999999999999996},
      {other, gen.get(), true, false, false, 1.65},
      {mine, gen.get(), false, true, false, 2.5999999999999996},
      {mine, nullptr, true, false, false, 1.65},
      {nullptr, gen.get(), true, false, false, 1.65},
  };
  for (const Case& c : cases) {
    const auto h = bridge::trunk_hand_over(c.set, c.world, c.on, c.riding);
    EXPECT_EQ(h.set != nullptr, c.kept);
    EXPECT_EQ(h.height, c.height);
  }
}

TEST(NetUpdate, TheTrunksReachTheRocksWithTheRidersHeight) {
  bridge::Net net;
  Rig rig(net);
  // 1234 is the seed of the world the rig joins, so this set passes the seed check.
  const auto published = high_trunk(1234, 30, 0, 30);
  // The rig's frame step is replaced so that each update also passes the published trunks, which a
  // later part of the test swaps for another set.
  rig.step = [&](const bridge::FrameInput& in) { net.update(in, published); };
  rig.start();
  rig.join_world();
  ASSERT_TRUE(rig.session().world && rig.session().pilot);
  const world::WorldGen& gen = *rig.session().world;
  // Out at sea, where nothing else stands: pushed only by the trunk.
  auto pushed = [&] {
    // The point lies 0.5 from the trunk's centre, inside its radius of 1, so a trunk that reaches
    // the body must move it along x. Each call starts from a fresh point, so an earlier push
    // cannot leak into the next check.
    walker::Vec3 p{30.5, 0, 30};
    rig.session().rocks->collide(gen, p);
    return p.x != 30.5;
  };
  rig.update();
  EXPECT_FALSE(pushed()) << "a walker passes under the bark";
  rig.session().pilot->walker.riding = true;
  rig.update();
  EXPECT_TRUE(pushed()) << "a rider meets it";

  net.trunks_on = false;
  // Riding is set again before the update so that the missing push comes from the switch. A walker
  // would pass under the bark anyway and the check would prove nothing.
  rig.session().pilot->walker.riding = true;
  rig.update();
  EXPECT_FALSE(pushed()) << "switched off: the trunks are cleared";
  // The switch has to be back on before the foreign set is tried, or the set would be dropped for
  // the wrong reason.
  net.trunks_on = true;
  const auto elsewhere = high_trunk(99, 30, 0, 30);
  rig.step = [&](const bridge::FrameInput& in) { net.update(in, elsewhere); };
  rig.session().pilot->walker.riding = true;
  rig.update();
  EXPECT_FALSE(pushed()) << "a set built for another seed is never used";

  // The horse switch takes effect through an update: the frame step carries it to the collision
  // world, in both directions.
  net.horse_on = false;
  rig.update();
  EXPECT_FALSE(rig.session().rocks->horse());
  net.horse_on = true;
  rig.update();
  EXPECT_TRUE(rig.session().rocks->horse());
}

TEST(NetStart, ConnectsTheNewSessionBeforeDroppingTheOld) {
  bridge::Net net;
  Rig rig(net);
  EXPECT_EQ(net.phase(), "idle");
  // The token path belongs to the record and has to be set before the start, which copies it into
  // the connection's settings.
  net.token_file = "/tmp/zelk-tokens.json";
  rig.start({"http://server", "ana", "secret", R"({"room":"arena","team":2})", "", ""});
  EXPECT_EQ(net.phase(), "connecting: starting");
  EXPECT_FALSE(net.joined());
  EXPECT_EQ(rig.link().config.room, "arena");
  EXPECT_EQ(rig.link().config.token_file, std::filesystem::path("/tmp/zelk-tokens.json"));
  rig.join_world();
  EXPECT_EQ(net.phase(), "joined");
  EXPECT_TRUE(net.joined());
  EXPECT_EQ(net.session_id(), "me");
  EXPECT_EQ(net.seed(), 1234u);
  EXPECT_EQ(net.gen_version(), 3);
  ASSERT_TRUE(net.world());
  EXPECT_EQ(net.world()->seed, 1234u);

  // What the old session had left to say is said by the next update.
  net.session->room.warnings.push_back("sign-in not kept: the last words");
  // The old link is held here because the start replaces it as the latest one; its leave flag and
  // closed queue are checked afterwards.
  auto old = rig.fake.net->last();
  rig.start();
  EXPECT_EQ(net.take_warnings(), std::vector<std::string>{"sign-in not kept: the last words"});
  // Taking the warnings empties the list, so each one is reported once.
  EXPECT_EQ(net.take_warnings(), std::vector<std::string>{});
  EXPECT_EQ(rig.fake.net->count(), 3u);
  EXPECT_NE(rig.fake.net->last(), old);
  EXPECT_EQ(net.phase(), "connecting: starting");
  // The seed and the world belong to the session: after a new start they read 0 and null until the
  // new room is joined.
  EXPECT_EQ(net.seed(), 0u);
  EXPECT_FALSE(net.world());
  EXPECT_TRUE(old->ends->leave.load()) << "the old room is sent its leave frame";
  EXPECT_TRUE(old->out->closed());
}

TEST(NetPhase, ClosedKeepsTheSpaceOfAnEmptyReason) {
  bridge::Net net;
  Rig rig(net);
  rig.start();
  rig.push(conn::event::Status{"signing in"});
  rig.update();
  EXPECT_EQ(net.phase(), "connecting: signing in");
  rig.join_world();
  // The phase is built as "closed", the code and the reason with a space between each, so an empty
  // reason leaves "closed 1000 " with its trailing space.
  rig.push(conn::event::Closed{1000, ""});
  rig.update();
  EXPECT_EQ(net.phase(), "closed 1000 ");
  EXPECT_FALSE(net.joined());
  // A failure that arrives after the close replaces the phase; the latest end is the one shown.
  rig.push(conn::event::Failed{"send: timed out"});
  rig.update();
  EXPECT_EQ(net.phase(), "failed: send: timed out");
}

TEST(NetMessages, SwingsAndDrawsLastOneFrame) {
  bridge::Net net;
  Rig rig(net);
  rig.start();
  rig.join_world();
  // A swing counts when its id is a string, so the one with id 7 is passed over. A draw also needs
  // `on` to be the boolean true: false, the number 1 and a missing id all leave it out. Those that
  // pass keep their order of arrival.
  rig.message("swingAnim", parse(R"({"id":"b1"})"));
  rig.message("bowDrawAnim", parse(R"({"id":"p2","on":true})"));
  rig.message("swingAnim", parse(R"({"id":7})"));
  rig.message("bowDrawAnim", parse(R"({"id":"p3","on":false})"));
  rig.message("bowDrawAnim", parse(R"({"id":"p4","on":1})"));
  rig.message("bowDrawAnim", parse(R"({"on":true})"));
  rig.message("swingAnim", parse(R"({"id":"a9"})"));
  // A fallen villager is recorded even when its fields are bad, each one falling back by itself: a
  // text of the wrong type becomes empty and a number of the wrong type 0. The index is held
  // within its unsigned range, so -4 becomes 0 and 1e30 becomes UINT64_MAX.
  rig.message("villagerDown", parse(R"({"settlement":"s1","i":-4,"x":3,"z":"far","by":"p2","ms":1500.5})"));
  rig.message("villagerDown", parse(R"({"settlement":5,"i":1e30})"));
  rig.update();
  EXPECT_EQ(net.swings, (std::vector<std::string>{"b1", "a9"}));
  EXPECT_EQ(net.draws, (std::vector<std::string>{"p2"}));
  ASSERT_EQ(net.villagers.downs.size(), 2u);
  EXPECT_EQ(net.villagers.downs[0], (villagers_net::Down{"s1", "p2", 0, 3, 0, 1500.5}));
  EXPECT_EQ(net.villagers.downs[1], (villagers_net::Down{"", "", UINT64_MAX, 0, 0, 0}));

  rig.update();
  EXPECT_TRUE(net.swings.empty()) << "events last one frame";
  EXPECT_TRUE(net.draws.empty());
  EXPECT_EQ(net.villagers.downs.size(), 2u) << "downs wait for the villagers' step";
  // Three swings, four draws and two downs make nine: reading a message in place does not remove
  // it, and the malformed ones stay queued too.
  EXPECT_EQ(net.session->messages.size(), 9u) << "everything stays queued for the scripts";
}

TEST(NetMessages, TakenOnceAsCompactJsonAndSeenAfterAFullQueue) {
  bridge::Net net;
  Rig rig(net);
  EXPECT_TRUE(net.take_messages().empty());
  rig.start();
  rig.join_world();
  // The text handed out keeps the order of the members and the form of the numbers. A message
  // without a payload comes out as "null", not as an empty string.
  rig.message("chat", parse(R"({"text":"hi","n":1.5,"k":[1,-2,0.125]})"));
  rig.message("ping", json::Value());
  rig.update();
  const std::vector<std::pair<std::string, std::string>> want = {
      {"chat", R"({"text":"hi","n":1.5,"k":[1,-2,0.125]})"}, {"ping", "null"}};
  EXPECT_EQ(net.take_messages(), want);
  EXPECT_TRUE(net.take_messages().empty()) << "a second call in the same frame is empty";

  // The scripts stop taking messages: the queue fills up and its oldest go.
  for (size_t i = 0; i < session::MessageQueue::kCapacity + 10; ++i) rig.message("filler", json::Value(int64_t(i)));
  // All kCapacity + 10 messages arrive in this one update; the ten oldest are dropped and the
  // queue stays at its capacity.
  rig.update();
  ASSERT_EQ(net.session->messages.size(), session::MessageQueue::kCapacity);
  // The queue is as long after this message as before it, so its length cannot show that something
  // new came. The reading position has to follow the messages' running numbers.
  rig.message("swingAnim", parse(R"({"id":"late"})"));
  rig.update();
  EXPECT_EQ(net.session->messages.size(), session::MessageQueue::kCapacity);
  EXPECT_EQ(net.swings, (std::vector<std::string>{"late"})) << "a message after a full queue is still seen";

  EXPECT_EQ(net.take_messages().size(), session::MessageQueue::kCapacity);
  rig.message("swingAnim", parse(R"({"id":"next"})"));
  rig.update();
  EXPECT_EQ(net.swings, (std::vector<std::string>{"next"}));
  // "next" is still queued here, since the scripts have not taken it, yet this update must not
  // report it again. Seen by the frame step and taken by the scripts are separate states.
  rig.update();
  EXPECT_TRUE(net.swings.empty()) << "seen once";
  ASSERT_EQ(net.take_messages().size(), 1u);

  // A new session numbers its messages from the start again.
  rig.start();
  rig.join_world();
  // A reading position left over from the old session would already be past this message's number
  // and skip it, so a start has to reset it.
  rig.message("swingAnim", parse(R"({"id":"first"})"));
  rig.update();
  EXPECT_EQ(net.swings, (std::vector<std::string>{"first"}));
}

TEST(NetSend, BadJsonSendsTheTypeAlone) {
  bridge::Net net;
  Rig rig(net);
  net.send("early", "{}");  // no session: nothing
  rig.start();
  rig.join_world();
  rig.fake.sent();
  // Broken text, empty text and a literal null all go out the same way, as the type with a null
  // payload; the message itself is not held back.
  for (const char* text : {"{oops", "", "null"}) net.send("bare", text);
  net.send("chat", R"({"z":1,"a":[true,"x"],"m":{"b":2,"a":1}})");
  std::vector<std::string> got;
  for (const auto& frame : rig.link().out->take_all()) {
    // Frames that do not read as room data are passed over, so the comparison covers the messages
    // alone.
    if (const auto d = sessiontest::room_data(frame)) got.push_back(d->first + " " + json::write(d->second));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"bare null", "bare null", "bare null",
                                           R"(chat {"z":1,"a":[true,"x"],"m":{"b":2,"a":1}})"}));
}

TEST(NetRecord, FramesAndStateWrittenOwnerOnly) {
  const test_support::TempDir tmp("zelk-record");
  // Neither "deep" nor "rec" exists yet, so a successful save has to create both levels.
  const std::filesystem::path dir = tmp.path() / "deep" / "rec";
  bridge::Net net;
  Rig rig(net);
  // Recording asked for without a session is not remembered: the session started next is not
  // recording, as the second refused save shows. A refused save also leaves no folder behind.
  net.record();
  EXPECT_FALSE(net.save_record(dir.string())) << "no session";
  rig.start();
  rig.join_world();
  EXPECT_FALSE(net.save_record(dir.string())) << "not recording";
  EXPECT_FALSE(std::filesystem::exists(dir));

  net.record();
  ASSERT_TRUE(net.save_record(dir.string())) << "recording, nothing received yet";
  EXPECT_EQ(std::filesystem::file_size(dir / "frames.bin"), 0u);

  // A 300-byte frame: its length 2C 01 00 00, then its bytes.
  auto frame = protocol::room_data("pad", json::Value(std::string(280, 'x')));
  // 300 is 0x012C, which is stored low byte first as 2C 01 00 00. The zeros added here must come
  // back from the file as well.
  frame.resize(300, 0);  // recorded as received, whatever follows the payload
  rig.frame(frame);
  rig.update();
  net.record();  // a second call keeps what was recorded
  ASSERT_TRUE(net.save_record(dir.string()));
  std::ifstream in(dir / "frames.bin", std::ios::binary);
  // The extra parentheses around the first iterator keep this from being read as the declaration
  // of a function.
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Four bytes of length and 300 of the frame. The saves before and after the frame went to the
  // same folder, so the file is written anew and not appended to.
  ASSERT_EQ(bytes.size(), 304u);
  EXPECT_EQ((std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4)), (std::vector<uint8_t>{0x2C, 0x01, 0, 0}));
  EXPECT_EQ((std::vector<uint8_t>(bytes.begin() + 4, bytes.end())), frame);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "frames.bin").c_str(), &st), 0);
  // The mask keeps the permission bits and drops the file type. Both files may be read and written
  // by the owner alone; the folder also needs the execute bit, without which the owner could not
  // enter it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir / "decoded.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::ifstream json_in(dir / "decoded.json");
  const std::string json_text((std::istreambuf_iterator<char>(json_in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(json_text, json::write(net.decoder()->to_json(0)));

  // The temporary stream is closed at the end of this statement, so the file is on disk before the
  // save tries to use its path as a folder.
  std::ofstream(tmp.path() / "plain") << "x";
  EXPECT_FALSE(net.save_record((tmp.path() / "plain").string())) << "a file stands there";
}

}  // namespace
