#include "netclient/conn/room.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <chrono>
#include <cmath>
#include <new>
#include <utility>

#include <fmt/format.h>

#include "common/failure.hpp"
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

void Room::warn(const char* text) noexcept {
  try {
    warnings.push_back(text);
    while (warnings.size() > kMaxWarnings) warnings.pop_front();
  } catch (const std::bad_alloc&) {
    // Said once memory is back (the latest such one).
    owed_warning_ = text;
  }
}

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

namespace {

// Hands a room event to its handler; false when the handler ran out of
// memory (the event is still whole: see Room::poll).
bool hand_over(const std::function<void(RoomEvent&&)>& out, RoomEvent& e) {
  try {
    out(std::move(e));
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool is_frame(const conn::NetEvent& e) noexcept { return std::holds_alternative<conn::event::Received>(e); }

}  // namespace

void Room::poll(const std::function<void(RoomEvent&&)>& out) {
  if (owed_warning_ != nullptr) warn(std::exchange(owed_warning_, nullptr));
  // What could not be handed over last time goes first; while it still
  // cannot, everything behind it waits too.
  if (handing_) {
    if (!hand_over(out, *handing_)) {
      if (++tries_ < kMaxTries) return;
      ++lost;
      warn("a room event could not be handled for want of memory and was lost");
    }
    handing_.reset();
    tries_ = 0;
  }
  flush_held();
  // What waits now, and no more: a thread that keeps sending cannot keep
  // this poll going.
  for (std::size_t left = (waiting_ ? 1 : 0) + connection.events_waiting(); left > 0 && !for_memory_; --left) {
    std::optional<conn::NetEvent> e;
    if (waiting_) {
      e.swap(waiting_);
    } else {
      try {
        e = connection.poll();
      } catch (const std::bad_alloc&) {
        return;  // the end of a connection lost for memory is told next time
      }
    }
    if (!e) break;
    std::optional<RoomEvent> made;
    try {
      made = take(*e);
    } catch (const std::bad_alloc&) {
      // Nothing changed: the event waits for the next poll, and the rest
      // behind it, unless it has waited long enough.
      if (++tries_ < kMaxTries) {
        waiting_.swap(e);
        return;
      }
      give_up(*e);
      tries_ = 0;
      continue;
    }
    tries_ = 0;
    if (made && !hand_over(out, *made)) {
      handing_.swap(made);
      tries_ = 1;
      return;
    }
  }
  if (!for_memory_ && (state_lost_ || (decoder && decoder->stale))) {
    // Counted where decoding failures are, when the decoder did not count
    // it itself.
    if (decoder && !decoder->stale) decoder->fail(std::string(common::kOutOfMemory));
    end_for_memory("the state could not be kept for want of memory: joining again");
  }
}

std::optional<RoomEvent> Room::take(conn::NetEvent& e) {
  return std::visit(
      Overload{
          [&](conn::event::Status& st) -> std::optional<RoomEvent> {
            set_phase(phase::Connecting{std::move(st.text)});
            return std::nullopt;
          },
          [&](conn::event::SignedIn& si) -> std::optional<RoomEvent> {
            token = std::move(si.token);
            user_name = std::move(si.name);
            return std::nullopt;
          },
          [&](conn::event::Seat& seat) -> std::optional<RoomEvent> {
            world_id = seat.world;
            room_id = std::move(seat.room_id);
            session_id = std::move(seat.session_id);
            return std::nullopt;
          },
          [&](conn::event::WorldChosen& w) -> std::optional<RoomEvent> {
            world_id = w.id;
            world_code = std::move(w.code);
            return std::nullopt;
          },
          [&](conn::event::Failed& f) -> std::optional<RoomEvent> {
            set_phase(phase::Failed{std::move(f.text)});
            return std::nullopt;
          },
          [&](conn::event::Warning& w) -> std::optional<RoomEvent> {
            warn(std::move(w.text));
            return std::nullopt;
          },
          [&](conn::event::Closed& c) -> std::optional<RoomEvent> {
            if (c.for_memory) {
              // The world the run chose, in case its own event could not be
              // made: the session joins it again rather than making another.
              if (const auto ends = connection.ends(); !world_id && ends && ends->world_chosen.load()) {
                world_id = ends->world_id.load();
              }
              end_for_memory("connection lost: out of memory");
              return std::nullopt;
            }
            // The end of the connection is never lost: without memory for
            // the copy of the last error, the reason stays empty.
            std::string reason;
            if (!c.reason.empty() || !last_error) {
              reason = std::move(c.reason);
            } else {
              try {
                reason = *last_error;
              } catch (const std::bad_alloc&) {
              }
            }
            set_phase(phase::Closed{c.code, std::move(reason)});
            return std::nullopt;
          },
          [&](conn::event::Received& r) { return on_frame(r.bytes, r.arrival); },
      },
      e);
}

void Room::count(const std::vector<uint8_t>& frame) noexcept {
  ++frames;
  bytes += frame.size();
  // A recording that runs out of memory stops and says so itself.
  if (recording) recording->add(frame);
}

std::optional<RoomEvent> Room::on_frame(std::vector<uint8_t>& frame, Instant at) {
  // Everything that may need memory comes before anything changes: a throw
  // leaves the frame to be taken again.
  auto parsed = protocol::parse(frame, protocol::Payloads::Measure);
  if (!parsed) {
    std::string why = fmt::format("frame: {}", parsed.error());
    count(frame);
    if (decoder) decoder->fail(std::move(why));
    return std::nullopt;
  }
  // Applies a full state or a patch, timing it in whole microseconds.
  const auto apply = [&](std::span<const uint8_t> state) {
    const auto t0 = std::chrono::steady_clock::now();
    try {
      decoder->decode(state);
    } catch (const std::bad_alloc&) {
      // Part of it may be in: the state no longer follows the server's.
      state_lost_ = true;
    }
    const auto us = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count());
    decode_us += us;
    decode_max_us = std::max(decode_max_us, us);
  };
  return std::visit(
      Overload{
          [&](protocol::Join& j) -> std::optional<RoomEvent> {
            if (j.serializer != "schema") {
              std::string why = fmt::format("serializer {} isn't supported", j.serializer);
              count(frame);
              reconnect_token = std::move(j.token);
              set_phase(phase::Failed{std::move(why)});
              return std::nullopt;
            }
            auto d = schema::Decoder::from_handshake(j.handshake);
            if (!d) {
              std::string why = fmt::format("handshake: {}", d.error());
              count(frame);
              reconnect_token = std::move(j.token);
              // The previous decoder, if any, stays.
              set_phase(phase::Failed{std::move(why)});
              return std::nullopt;
            }
            // What went wrong before a rejoin still shows.
            d->failures += earlier_failures;
            if (!d->last_error && earlier_error) d->last_error.swap(earlier_error);
            count(frame);
            reconnect_token = std::move(j.token);
            decoder = std::move(*d);
            set_phase(phase::Joining{});
            return std::nullopt;
          },
          [&](protocol::Error& e) -> std::optional<RoomEvent> {
            room_event::Error event{e.message, e.code};
            count(frame);
            last_error = std::move(e.message);
            return RoomEvent(std::move(event));
          },
          // The payload keeps its frame (moved, not copied).
          [&](protocol::RoomData& d) -> std::optional<RoomEvent> {
            room_event::Message event{kind_text(d.kind), {}};
            count(frame);
            ++received;
            if (!d.packed.empty()) {
              const auto at = static_cast<std::size_t>(d.packed.data() - frame.data());
              event.payload = wire::Packed::value(std::move(frame), at, d.measure);
            }
            return RoomEvent(std::move(event));
          },
          [&](protocol::RoomDataBytes& d) -> std::optional<RoomEvent> {
            room_event::Message event{kind_text(d.kind), {}};
            count(frame);
            ++received;
            const auto at = static_cast<std::size_t>(d.bytes.data() - frame.data());
            event.payload = wire::Packed::raw(std::move(frame), at);
            return RoomEvent(std::move(event));
          },
          [&](protocol::State& st) -> std::optional<RoomEvent> {
            count(frame);
            if (!decoder) return std::nullopt;  // counted, but nothing to apply it to
            apply(st.bytes);
            set_phase(phase::Joined{});
            return RoomEvent(room_event::State{at, true});
          },
          [&](protocol::Patch& p) -> std::optional<RoomEvent> {
            count(frame);
            if (!decoder) return std::nullopt;
            apply(p.bytes);
            ++patches;
            return RoomEvent(room_event::State{at, false});
          },
          [&](protocol::Ping&) -> std::optional<RoomEvent> {
            if (!ping_sent) {  // an echo nobody asked for
              count(frame);
              return std::nullopt;
            }
            const auto ns =
                std::max<int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(at - *ping_sent).count(), 0);
            rtts.push_back((static_cast<double>(ns / 1000000000) + static_cast<double>(ns % 1000000000) / 1e9) *
                           1000.0);
            count(frame);
            ping_sent.reset();
            if (rtts.size() > kMaxRtts) rtts.pop_front();
            return std::nullopt;
          },
          [&](protocol::Leave&) -> std::optional<RoomEvent> {
            count(frame);
            return std::nullopt;
          },
          [&](protocol::Other&) -> std::optional<RoomEvent> {
            count(frame);
            return std::nullopt;
          },
      },
      *parsed);
}

void Room::give_up(const conn::NetEvent& e) noexcept {
  if (!is_frame(e)) return;  // the others are taken without memory: never here
  const auto& frame = std::get<conn::event::Received>(e).bytes;
  count(frame);
  const uint8_t code = frame.empty() ? 0 : frame[0];
  if (code == protocol::kJoin || code == protocol::kState || code == protocol::kPatch) {
    state_lost_ = true;
    return;
  }
  ++lost;
  warn("a room frame could not be read for want of memory and was lost");
}

void Room::end_for_memory(const char* why) noexcept {
  for_memory_ = true;
  waiting_.reset();
  // Nothing more is taken from the connection: it leaves the room now (the
  // leave frame needs no memory), and the session joins again on a new one.
  connection.leave();
  set_phase(phase::Closed{1006, std::string(common::kOutOfMemory)});
  warn(why);
}

void Room::ping() {
  if (ping_sent) return;
  if (!std::holds_alternative<phase::Joining>(phase) && !std::holds_alternative<phase::Joined>(phase)) return;
  const Instant now = std::chrono::steady_clock::now();
  // Noted once it is queued: a ping that could not be had in memory is not
  // waited for.
  connection.send(conn::Frame{protocol::kPing});
  ping_sent = now;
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
  // Behind what is held (for a join, or for memory to put it on the
  // connection): the order stays the order of the sends.
  if ((hold_until_joined && !joined()) || !held_.empty()) {
    held_.push_back(std::move(frame));
    held_bytes_ += held_.back().size();
    if (joined()) flush_held();
    return;
  }
  connection.send(std::move(frame));
}

void Room::flush_held() noexcept {
  if (hold_until_joined && !joined()) return;
  try {
    while (!held_.empty()) {
      const std::size_t n = held_.front().size();
      connection.send(std::move(held_.front()));  // stays held when it cannot go
      held_bytes_ -= n;
      held_.pop_front();
    }
  } catch (const std::bad_alloc&) {
    // The rest goes at the next poll or send.
  }
}

void Room::set_phase(Phase p) noexcept {
  phase = std::move(p);
  if (joined()) {
    // After what was sent before (on the lost connection) and before
    // anything sent from now on.
    hold_until_joined = false;
    flush_held();
  } else if (ended()) {
    dropped += held_.size();
    held_.clear();
    held_bytes_ = 0;
  }
}

}  // namespace room
