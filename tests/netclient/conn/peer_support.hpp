// Shared by the tests that run the network thread against the local test
// room server.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "netclient/conn/connection.hpp"
#include "tests/netclient/http/peer_support.hpp"

namespace connpeer {

// One event as a line of text. A sign-in's token is never in it (a failing
// check prints the lines): compare it with `signed_in_token` and the secret
// checks.
inline std::string describe(const conn::NetEvent& e) {
  namespace ev = conn::event;
  if (const auto* s = std::get_if<ev::Status>(&e)) return "status: " + s->text;
  if (const auto* s = std::get_if<ev::SignedIn>(&e)) return "signed in as " + s->name;
  if (const auto* w = std::get_if<ev::WorldChosen>(&e)) return fmt::format("world: {} {}", w->code.value_or("-"), w->id);
  if (const auto* s = std::get_if<ev::Seat>(&e)) {
    EXPECT_FALSE(s->room_id.empty());
    EXPECT_FALSE(s->session_id.empty());
    return "seat: " + (s->world ? std::to_string(*s->world) : std::string("-"));
  }
  if (const auto* r = std::get_if<ev::Received>(&e)) {
    return r->bytes.empty() ? std::string("received: empty") : fmt::format("received: {}", r->bytes[0]);
  }
  if (const auto* c = std::get_if<ev::Closed>(&e)) {
    return fmt::format("closed: {} {}{}", c->code, c->reason, c->for_memory ? " (here, for memory)" : "");
  }
  if (const auto* w = std::get_if<ev::Warning>(&e)) return "warning: " + w->text;
  return "failed: " + std::get<ev::Failed>(e).text;
}

// Polls until `done` holds for an event (that event included) or `timeout`
// passes.
template <typename Done>
std::vector<conn::NetEvent> until(conn::Connection& c, Done done,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
  std::vector<conn::NetEvent> out;
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    while (auto e = c.poll()) {
      out.push_back(std::move(*e));
      if (done(out.back())) return out;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ADD_FAILURE() << "no such event within " << timeout.count() << " ms";
  return out;
}

// The token of the first sign-in among `events`, if any.
inline std::optional<std::string> signed_in_token(const std::vector<conn::NetEvent>& events) {
  for (const auto& e : events) {
    if (const auto* s = std::get_if<conn::event::SignedIn>(&e)) return s->token;
  }
  return std::nullopt;
}

inline std::vector<std::string> texts(const std::vector<conn::NetEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(describe(e));
  return out;
}

// Every HTTP request the server received, as "METHOD TARGET BODY" (the
// body left out when empty).
inline std::vector<std::string> requests(const test_support::TestServer& server) {
  std::vector<std::string> out;
  for (const json::Value& e : peer::events(server.record())) {
    if (peer::text(e, "kind") != "http") continue;
    std::string line = peer::text(e, "method") + " " + peer::text(e, "target");
    if (const std::string body = peer::text(e, "body"); !body.empty()) line += " " + body;
    out.push_back(line);
  }
  return out;
}

// The recorded events of one kind.
inline std::vector<json::Value> recorded(const std::vector<std::string>& lines, std::string_view kind) {
  std::vector<json::Value> out;
  for (json::Value& e : peer::events(lines)) {
    if (peer::text(e, "kind") == kind) out.push_back(std::move(e));
  }
  return out;
}

}  // namespace connpeer
