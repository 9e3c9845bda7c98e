// ZelkNet as a game's script drives it against the local test room server:
// start, `update` each frame until "joined", then the bodies, structures,
// settlements and messages of the room, a message sent and one received,
// and the phase of a normal close with an empty reason.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/extension/net/support.hpp"
#include "tests/netclient/http/peer_support.hpp"

namespace {

using namespace net_test;
using namespace std::chrono_literals;

struct Script {
  engine::Ref<extension::ZelkNet> net = fresh_net();
  std::vector<std::string> phases;  // every phase text seen, once per change

  void frame() {
    invoke(net, "update", {Variant(1.0 / 60), Variant(0.0), Variant(0.0), Variant(0.0), Variant(int64_t{0}),
                           Variant(false)});
    const std::string ph = text(invoke(net, "phase", {}));
    if (phases.empty() || phases.back() != ph) phases.push_back(ph);
  }
  // Frames, a moment of real time apart, until `done` holds; at most 20 s.
  template <class F>
  bool until(F done) {
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      frame();
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }
};

TEST(ZelkNetPeer, JoinsAndReadsTheRoomAsAScriptDoes) {
  START_SERVER(server, {});
  Script s;
  invoke(s.net, "start", {Variant(server.url()), Variant("ana"), Variant("secret"), Variant("{}"), Variant(""),
                          Variant("")});
  s.phases.push_back(text(invoke(s.net, "phase", {})));
  ASSERT_TRUE(s.until([&] { return as<bool>(invoke(s.net, "joined", {})); })) << s.phases.back();
  EXPECT_EQ(s.phases.front(), "connecting: starting");
  EXPECT_EQ(s.phases.back(), "joined");
  EXPECT_EQ(as<int64_t>(invoke(s.net, "seed", {})), 20240611);
  EXPECT_FALSE(text(invoke(s.net, "session_id", {})).empty());

  // The room's two bots and two animals, the own record apart.
  const auto bodies = as<engine::Dictionary>(invoke(s.net, "bodies", {}));
  EXPECT_EQ(member<int64_t>(bodies, "count"), 4);
  EXPECT_EQ(texts(member<engine::PackedStringArray>(bodies, "keys")),
            (std::vector<std::string>{"b1", "b2", "a1", "a2"}));
  EXPECT_EQ(member<engine::PackedInt32Array>(bodies, "kinds"), (engine::PackedInt32Array{1, 1, 2, 2}));
  EXPECT_EQ(member<engine::PackedFloat32Array>(bodies, "xforms").size(), 16u);
  EXPECT_EQ(texts(member<engine::PackedStringArray>(bodies, "details")),
            (std::vector<std::string>{"spear", "spear", "boar", "deer"}));
  EXPECT_EQ(text(at(bodies, "me_key")), text(invoke(s.net, "session_id", {})));
  EXPECT_EQ(text(at(bodies, "me_weapon")), "axe");
  EXPECT_EQ(member<engine::PackedFloat32Array>(bodies, "me_xform").size(), 4u);

  // The default room's settlement and its three buildings.
  const auto structures = as<engine::Dictionary>(invoke(s.net, "structures", {}));
  EXPECT_EQ(member<int64_t>(structures, "count"), 3);
  const auto list = as<engine::Array>(invoke(s.net, "settlements", {}));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(text(at(as<engine::Dictionary>(list[0]), "name")), "Eastwick");
  EXPECT_EQ(member<int64_t>(as<engine::Dictionary>(invoke(s.net, "buildings", {})), "count"), 3);
  EXPECT_GT(as<int64_t>(invoke(s.net, "state_sig", {Variant("")})), 0);

  // A message out, as the server decodes it; a message in, seen by the
  // frame's swings and then handed out by `messages`.
  invoke(s.net, "send", {Variant("chat"), Variant(R"({"text":"hi","n":2})")});
  std::vector<json::Value> chats;
  server.wait_record([&](const std::vector<std::string>& lines) {
    chats.clear();
    for (json::Value& e : peer::events(lines)) {
      if (peer::text(e, "kind") == "frame" && peer::text(e, "type") == "chat") chats.push_back(std::move(e));
    }
    return !chats.empty();
  });
  ASSERT_EQ(chats.size(), 1u);
  ASSERT_NE(chats[0].find("payload"), nullptr);
  EXPECT_EQ(json::write(*chats[0].find("payload")), R"({"text":"hi","n":2})");

  invoke(s.net, "messages", {});
  ASSERT_TRUE(server.act(R"({"do": "send", "type": "swingAnim", "payload": {"id": "b2"}})"));
  std::vector<std::string> swings;
  ASSERT_TRUE(s.until([&] {
    swings = texts(member<engine::PackedStringArray>(as<engine::Dictionary>(invoke(s.net, "bodies", {})), "swings"));
    return !swings.empty();
  }));
  EXPECT_EQ(swings, (std::vector<std::string>{"b2"}));
  const auto messages = as<engine::Array>(invoke(s.net, "messages", {}));
  bool found = false;
  for (size_t i = 0; i < messages.size(); ++i) {
    const auto pair = as<engine::Array>(messages[i]);
    if (text(pair[0]) == "swingAnim") found = text(pair[1]) == R"({"id":"b2"})";
  }
  EXPECT_TRUE(found);
  EXPECT_TRUE(as<engine::Array>(invoke(s.net, "messages", {})).is_empty()) << "a second call in a frame";

  // A normal close with an empty reason keeps the space after the code.
  ASSERT_TRUE(server.act(R"({"do": "close", "code": 1000, "reason": ""})"));
  ASSERT_TRUE(s.until([&] { return !as<bool>(invoke(s.net, "joined", {})); }));
  for (int i = 0; i < 30; ++i) s.frame();
  EXPECT_EQ(text(invoke(s.net, "phase", {})), "closed 1000 ");
}

}  // namespace
