// Test fixture: a bridge::Net whose sessions run over the fake network of
// the session tests (tests/netclient/session/fake_room.hpp). The test plays
// the network thread (sign-in, seat, room frames written as the test room
// server's types), moves the clock and steps frames; `step` is how a frame
// reaches the record (directly, or through the engine class in the engine
// tests).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "netclient/bridge/net.hpp"
#include "netclient/protocol.hpp"
#include "tests/netclient/session/fake_room.hpp"

namespace bridgetest {

using namespace std::chrono_literals;

struct Rig {
  // The fake network, clock, health answers and server state; its own
  // session stays idle on the first link, every later link is ours.
  sessiontest::Fixture fake;
  bridge::Net* net;
  // One frame of the record; by default bridge::Net::update without trunks.
  std::function<void(const bridge::FrameInput&)> step;

  explicit Rig(bridge::Net& n) : net(&n) {
    net->seam = [f = &fake] { return f->seam(); };
    step = [this](const bridge::FrameInput& in) { net->update(in, nullptr); };
  }

  void start(bridge::StartTexts texts = {"http://server", "ana", "secret", "{}", "", ""}) { net->start(texts); }

  sessiontest::Link& link() { return fake.link(); }
  session::Session& session() { return *net->session; }
  void push(conn::NetEvent e) { fake.push(std::move(e)); }
  void frame(sessiontest::Bytes bytes) { fake.frame(std::move(bytes)); }
  void message(std::string_view type, const json::Value& payload) { fake.message(type, payload); }
  void patch() { fake.patch(); }

  // One frame after the clock moved by `dt`.
  void update(bridge::FrameInput in = {1.0 / 60}) {
    fake.clock->advance(std::chrono::nanoseconds(static_cast<int64_t>(in.dt * 1e9)));
    step(in);
  }
  void run(std::chrono::nanoseconds total, bridge::FrameInput in = {1.0 / 60}) {
    for (std::chrono::nanoseconds t{0}; t < total; t += std::chrono::nanoseconds(16666667)) update(in);
  }

  // Sign-in, seat, join handshake and the full state so far; then a frame.
  void join(std::string session_id = "me") {
    push(conn::event::SignedIn{"tok-1", "Ana"});
    push(conn::event::Seat{7, "room-world", std::move(session_id)});
    push(conn::event::Status{"connected"});
    frame(sessiontest::join_frame());
    frame(fake.state.full());
    fake.state.sent_full();
    update();
  }

  // A joined session in a world built at once (seed bit 31 clear), with the
  // local player standing at (x, z) on the session's own id "me".
  void join_world(double x = 4096, double z = 4096, double seed = 1234) {
    fake.state.root("seed", seed).root("genVersion", 3);
    fake.me_at(x, 20, z);
    join();
  }
};

}  // namespace bridgetest
