#include "netclient/conn/room.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <chrono>
#include <cmath>
#include <new>
#include <utility>

#include <fmt/format.h>

#include "netclient/protocol.hpp"

namespace room {

namespace {

template <class... F>
struct Overload : F... {
  using F::operator()...;
};
// Spelled out for compilers without aggregate deduction (clang 14).
template <class... F>
Overload(F...) -> Overload<F...>;

std::string kind_text(const protocol::MessageKind& kind) {
  if (const auto* s = std::get_if<std::string>(&kind)) return *s;
  return number_type(std::get<double>(kind));
}

}  // namespace

std::string number_type(double v) {
  if (std::isnan(v)) return "NaN";
  // 1.8e308 written out takes 309 digits.
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

Room::Room(conn::Connection c) : connection(std::move(c)) {}

void Room::warn(std::string text) noexcept {
  try {
    warnings.push_back(std::move(text));
    while (warnings.size() > kMaxWarnings) warnings.pop_front();
  } catch (const std::bad_alloc&) {
    // A warning is what memory could not hold; the count stays.
  }
}

std::vector<RoomEvent> Room::poll() {
  std::vector<RoomEvent> out;
  poll([&](RoomEvent&& e) { out.push_back(std::move(e)); });
  return out;
}

void Room::poll(const std::function<void(RoomEvent&&)>& out) {
  for (conn::NetEvent& e : connection.drain()) {
    std::visit(Overload{
                   [&](conn::event::Status& s) { set_phase(phase::Connecting{std::move(s.text)}); },
                   [&](conn::event::SignedIn& s) {
                     token = std::move(s.token);
                     user_name = std::move(s.name);
                   },
                   [&](conn::event::Seat& s) {
                     world_id = s.world;
                     room_id = std::move(s.room_id);
                     session_id = std::move(s.session_id);
                   },
                   [&](conn::event::WorldChosen& w) {
                     world_id = w.id;
                     world_code = std::move(w.code);
                   },
                   [&](conn::event::Failed& f) {
                     // A network thread whose memory ran out says no more
                     // than that; the step it had reached says where.
                     if (f.text == "out of memory") {
                       if (const auto* c = std::get_if<phase::Connecting>(&phase)) f.text += " while " + c->status;
                     }
                     set_phase(phase::Failed{std::move(f.text)});
                   },
                   [&](conn::event::Warning& w) {
                     warnings.push_back(std::move(w.text));
                     while (warnings.size() > kMaxWarnings) warnings.pop_front();
                   },
                   [&](conn::event::Closed& c) {
                     std::string reason = std::move(c.reason);
                     if (reason.empty() && last_error) reason = *last_error;
                     set_phase(phase::Closed{c.code, std::move(reason)});
                   },
                   [&](conn::event::Received& r) { on_frame(std::move(r.bytes), r.arrival, out); },
               },
               e);
  }
}

void Room::on_frame(std::vector<uint8_t> frame, Instant at, const std::function<void(RoomEvent&&)>& out) {
  ++frames;
  bytes += frame.size();
  if (recording) recording->add(frame);

  auto parsed = protocol::parse(frame, protocol::Payloads::Measure);
  if (!parsed) {
    if (decoder) decoder->fail(fmt::format("frame: {}", parsed.error()));
    return;
  }
  // Applies a full state or a patch, timing it in whole microseconds.
  const auto apply = [&](std::span<const uint8_t> state) {
    const auto t0 = std::chrono::steady_clock::now();
    decoder->decode(state);
    const auto us = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count());
    decode_us += us;
    decode_max_us = std::max(decode_max_us, us);
  };
  std::visit(Overload{
                 [&](protocol::Join& j) {
                   reconnect_token = std::move(j.token);
                   if (j.serializer != "schema") {
                     set_phase(phase::Failed{fmt::format("serializer {} isn't supported", j.serializer)});
                     return;
                   }
                   auto d = schema::Decoder::from_handshake(j.handshake);
                   if (!d) {
                     // The previous decoder, if any, stays.
                     set_phase(phase::Failed{fmt::format("handshake: {}", d.error())});
                     return;
                   }
                   decoder = std::move(*d);
                   set_phase(phase::Joining{});
                 },
                 [&](protocol::Error& e) {
                   last_error = e.message;
                   out(room_event::Error{std::move(e.message), e.code});
                 },
                 // The payload keeps its frame (moved, not copied).
                 [&](protocol::RoomData& d) {
                   ++received;
                   wire::Packed payload;
                   if (!d.packed.empty()) {
                     const auto at = static_cast<std::size_t>(d.packed.data() - frame.data());
                     payload = wire::Packed::value(std::move(frame), at, d.measure);
                   }
                   out(room_event::Message{kind_text(d.kind), std::move(payload)});
                 },
                 [&](protocol::RoomDataBytes& d) {
                   ++received;
                   const auto at = static_cast<std::size_t>(d.bytes.data() - frame.data());
                   out(room_event::Message{kind_text(d.kind), wire::Packed::raw(std::move(frame), at)});
                 },
                 [&](protocol::State& s) {
                   if (!decoder) return;  // counted above, but nothing to apply it to
                   apply(s.bytes);
                   set_phase(phase::Joined{});
                   out(room_event::State{at, true});
                 },
                 [&](protocol::Patch& p) {
                   if (!decoder) return;
                   apply(p.bytes);
                   ++patches;
                   out(room_event::State{at, false});
                 },
                 [&](protocol::Ping&) {
                   if (!ping_sent) return;  // an echo nobody asked for
                   const auto ns = std::max<int64_t>(
                       std::chrono::duration_cast<std::chrono::nanoseconds>(at - *ping_sent).count(), 0);
                   ping_sent.reset();
                   rtts.push_back((static_cast<double>(ns / 1000000000) + static_cast<double>(ns % 1000000000) / 1e9) *
                                  1000.0);
                   if (rtts.size() > kMaxRtts) rtts.pop_front();
                 },
                 [&](protocol::Leave&) {},
                 [&](protocol::Other&) {},
             },
             *parsed);
}

void Room::ping() {
  if (ping_sent) return;
  if (!std::holds_alternative<phase::Joining>(phase) && !std::holds_alternative<phase::Joined>(phase)) return;
  ping_sent = std::chrono::steady_clock::now();
  connection.send(conn::Frame{protocol::kPing});
}

void Room::send(std::string_view type, const json::Value& payload) {
  ++sent;
  if (ended()) {
    ++dropped;
    return;
  }
  conn::Frame frame =
      protocol::room_data(type, payload.is_null() ? std::nullopt : std::optional<json::Value>(payload));
  const conn::Waiting queued = connection.waiting();
  const std::size_t frames = queued.frames + held_.size();
  const std::size_t bytes = queued.bytes + held_bytes_;
  // The first always goes: a lone large message is still sent.
  if (frames > 0 && (frames >= kMaxWaitingFrames || bytes + frame.size() > kMaxWaitingBytes)) {
    ++dropped;
    // Told, as a game message that could not be kept on the way in is: the
    // 1st, 2nd, 4th, ... of them.
    if (std::has_single_bit(++unsent_)) {
      constexpr std::size_t kLongest = 64;  // a type may be of any length
      const std::string_view shown = type.substr(0, kLongest);
      warn(fmt::format("game message \"{}{}\" not sent: {} {} of {} bytes already wait for the network "
                       "({} not sent so far)",
                       shown, shown.size() < type.size() ? "..." : "", frames, frames == 1 ? "frame" : "frames",
                       bytes, unsent_));
    }
    return;
  }
  if (hold_until_joined && !joined()) {
    held_bytes_ += frame.size();
    held_.push_back(std::move(frame));
    return;
  }
  connection.send(std::move(frame));
}

void Room::set_phase(Phase p) {
  phase = std::move(p);
  if (joined()) {
    // After what was sent before (on the lost connection) and before
    // anything sent from now on.
    hold_until_joined = false;
    for (conn::Frame& f : held_) connection.send(std::move(f));
  } else if (ended()) {
    dropped += held_.size();
  } else {
    return;
  }
  held_.clear();
  held_bytes_ = 0;
}

}  // namespace room
