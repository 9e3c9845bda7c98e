#include <limits>
#include <new>
#include <utility>

#include <fmt/format.h>

#include "netclient/conn/connection.hpp"
#include "netclient/http/endpoint.hpp"
#include "netclient/http/request.hpp"
#include "netclient/http/stream.hpp"
#include "netclient/http/tokens.hpp"

namespace conn {

namespace {

constexpr auto kTimeout = std::chrono::seconds(15);

// A JSON string member of an object reply.
std::optional<std::string> text_member(const json::Value& reply, std::string_view key) {
  const json::Value* v = reply.find(key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->as_string();
}

// A JSON number that was written as an integer within the signed 64-bit
// range (a fraction or an exponent does not count).
std::optional<int64_t> as_integer(const json::Value* v) {
  if (v == nullptr) return std::nullopt;
  if (v->kind() == json::Value::Kind::Int) return v->as_int();
  if (v->kind() == json::Value::Kind::UInt && v->as_uint() <= static_cast<uint64_t>(INT64_MAX)) {
    return static_cast<int64_t>(v->as_uint());
  }
  return std::nullopt;
}

std::optional<int64_t> integer_member(const json::Value& reply, std::string_view key) {
  return as_integer(reply.find(key));
}

// "{label}: HTTP {status} {error}", the error member or nothing.
std::string refused(std::string_view label, const http::Answer& answer) {
  return fmt::format("{}: HTTP {} {}", label, answer.status, text_member(answer.reply, "error").value_or(""));
}

// The code of the world `id` in a create reply's "worlds" list: the first
// element with that id decides.
std::optional<std::string> code_of(const json::Value& reply, int64_t id) {
  const json::Value* worlds = reply.find("worlds");
  if (worlds == nullptr || !worlds->is_array()) return std::nullopt;
  for (const json::Value& w : worlds->as_array()) {
    if (!w.is_object() || as_integer(w.find("id")) != id) continue;
    return text_member(w, "code");
  }
  return std::nullopt;
}

}  // namespace

std::expected<void, std::string> run(const Config& config, FrameChannel& frames, EventChannel& events,
                                     std::stop_token stop, std::stop_token let_go, Ends* ends) {
  auto endpoint = http::Endpoint::parse(config.url);
  if (!endpoint) return std::unexpected(endpoint.error());

  // Until the room has given a seat, the run ends quietly on a stop (the
  // library unloading: nobody listens any more) and on its owner letting
  // go (a new start, the session freed): with no seat in use there is
  // nothing to leave, and a lookup or request left to its deadline would
  // keep this thread for up to 15 s.
  std::stop_source before_room;
  const auto end_early = [&before_room] { before_room.request_stop(); };
  const std::stop_callback on_stop(stop, end_early);
  const std::stop_callback on_let_go(let_go, end_early);
  const std::stop_token early = before_room.get_token();

  http::Limits limits;
  limits.timeout = kTimeout;
  limits.stop = early;
  const auto request = [&](std::string_view method, std::string_view path, const std::optional<std::string>& bearer,
                           const std::optional<json::Value>& body) {
    auto answer = http::request(*endpoint, method, path, bearer, body, limits);
    // A request that failed only for want of memory is a shortage, not the
    // server's answer.
    if (!answer && for_memory(answer.error())) throw std::bad_alloc();
    return answer;
  };
  const auto chosen = [ends](int64_t id) {
    if (ends == nullptr) return;
    ends->world_id.store(id, std::memory_order_relaxed);
    ends->world_chosen.store(true, std::memory_order_release);
  };
  const auto stopping = [&] { return early.stop_requested(); };

  // The token: given, kept and still accepted, or from a fresh sign-in.
  std::optional<std::string> token = config.token;
  // Without a session's keeper, a fresh token's save is the run's own and
  // ends with it.
  std::optional<tokens::Keeper> own_keeper;
  if (!token && config.token_file) {
    auto found = tokens::find(*config.token_file, config.url, config.username);
    if (!found) events.push(event::Warning{"kept sign-in not read: " + found.error()});
    if (auto kept = found ? std::move(*found) : std::nullopt) {
      events.push(event::Status{"checking the kept sign-in"});
      auto me = request("GET", "/api/me", kept, std::nullopt);
      if (stopping()) return {};
      if (me && me->status == 200) {
        events.push(event::SignedIn{*kept, text_member(me->reply, "name").value_or(config.username)});
        token = std::move(kept);
      }
    }
  }
  if (!token) {
    events.push(event::Status{"signing in"});
    json::Object body;
    body["username"] = config.username;
    body["password"] = config.password;
    body["invite"] = config.invite;
    auto auth = request("POST", "/api/auth", std::nullopt, json::Value(std::move(body)));
    if (stopping()) return {};
    if (!auth) return std::unexpected(auth.error());
    auto fresh = text_member(auth->reply, "token");
    if (auth->status != 200 || !fresh) return std::unexpected(refused("sign-in", *auth));
    events.push(event::SignedIn{*fresh, text_member(auth->reply, "name").value_or(config.username)});
    if (config.token_file) {
      // The session goes on either way; the player hears why it will ask
      // for the password again next time. Joining does not wait for the
      // save: another process's save may hold the file's lock for seconds.
      tokens::Handoff keeper = config.keeper;
      if (!keeper) {
        own_keeper.emplace([&events](const std::string& why) { events.push(event::Warning{not_kept(why)}); });
        keeper = own_keeper->handoff();
      }
      if (auto handed = keeper.keep(*config.token_file, config.url, config.username, *fresh); !handed) {
        events.push(event::Warning{not_kept(handed.error())});
      }
    }
    token = std::move(fresh);
  }

  json::Object options = config.join.is_object() ? config.join.as_object() : json::Object{};

  if (config.new_world) {
    events.push(event::Status{"making a world"});
    auto made = request("POST", "/api/worlds", token, *config.new_world);
    if (stopping()) return {};
    if (!made) return std::unexpected(made.error());
    const auto id = integer_member(made->reply, "id");
    if (made->status != 200 || !id) return std::unexpected(refused("new world", *made));
    chosen(*id);
    events.push(event::WorldChosen{code_of(made->reply, *id), *id});
    options["world"] = json::Value(*id);
  } else if (config.world_code) {
    events.push(event::Status{"joining a world by its code"});
    json::Object body;
    body["code"] = *config.world_code;
    auto joined = request("POST", "/api/worlds/join", token, json::Value(std::move(body)));
    if (stopping()) return {};
    if (!joined) return std::unexpected(joined.error());
    const auto id = integer_member(joined->reply, "id");
    if (joined->status != 200 || !id) return std::unexpected(refused("world code", *joined));
    chosen(*id);
    events.push(event::WorldChosen{config.world_code, *id});
    options["world"] = json::Value(*id);
  }
  options["token"] = *token;

  events.push(event::Status{"joining"});
  const auto found = options.find("world");
  const auto world = as_integer(found == options.end() ? nullptr : &found->second);
  auto seat = request("POST", "/matchmake/joinOrCreate/" + http::encode_component(config.room), std::nullopt,
                      json::Value(std::move(options)));
  if (stopping()) return {};
  if (!seat) return std::unexpected(seat.error());
  const auto room_id = text_member(seat->reply, "roomId");
  const auto process_id = text_member(seat->reply, "processId");
  const auto session_id = text_member(seat->reply, "sessionId");
  if (!room_id || !process_id || !session_id) return std::unexpected(refused("matchmaking", *seat));
  events.push(event::Seat{world, *room_id, *session_id});

  // The ids go into the request line: encoded, none of them can end it or
  // add a header.
  const std::string url = endpoint->ws_url("/" + http::encode_component(*process_id) + "/" +
                                           http::encode_component(*room_id) +
                                           "?sessionId=" + http::encode_component(*session_id));
  // From here the room holds a seat for this client until it comes or
  // leaves: an owner that lets go is still left properly (the socket
  // opened, the leave frame it queued written by the pump before the
  // closed frame channel ends it); only a stop ends the run early.
  auto stream = http::Stream::connect(*endpoint, kTimeout, stop);
  if (stop.stop_requested()) return {};
  if (!stream) {
    if (for_memory(stream.error())) throw std::bad_alloc();
    return std::unexpected(stream.error());
  }
  auto socket = ws::WebSocket::handshake(ws::over(std::move(*stream)), url, {}, stop);
  if (stop.stop_requested()) return {};
  if (!socket) {
    if (for_memory(socket.error())) throw std::bad_alloc();
    return std::unexpected("room socket: " + socket.error());
  }

  try {
    events.push(event::Status{"connected"});
  } catch (const std::bad_alloc&) {
    leave(*socket, frames, ends, true, kLinger);
    throw;
  }
  return pump(*socket, frames, events, stop, kPumpLimits, ends);
}

}  // namespace conn
