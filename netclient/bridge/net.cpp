// The frame step, in this order:
//  1. without a session nothing happens (the events and the cursor keep);
//  2. the trunk set and the mount switch go to the session's rocks, as the
//     session stood before this frame (a rider who mounts in this frame gets
//     the rider's height in the next);
//  3. the session advances one frame with the scripts' input;
//  4. the bodies are interpolated to now, the animals steered over the
//     terrain (with a world) and the realm rulers updated (with a state);
//  5. the game messages that arrived since the last pass are read in place
//     for swings, bow draws and villager knock-downs; they stay queued until
//     the scripts take them.
#include "netclient/bridge/net.hpp"

#include <deque>
#include <filesystem>
#include <iterator>
#include <limits>
#include <new>
#include <utility>

#include "common/failure.hpp"
#include "json/value.hpp"
#include "netclient/state/record.hpp"
#include "sim/world/world_gen.hpp"

namespace bridge {

conn::Config make_config(const StartTexts& texts, std::string_view token_file) {
  conn::Config c = conn::Config::defaults();
  c.url = texts.server;
  c.username = texts.user;
  c.password = texts.password;
  auto join = json::parse(texts.join_json);
  json::Value options = join ? std::move(*join) : json::Value(json::Object{});
  c.room = "world";
  if (options.is_object()) {
    json::Object& o = options.as_object();
    if (const auto it = o.find("room"); it != o.end()) {
      if (it->second.is_string()) c.room = it->second.as_string();
      o.erase(it);  // keeps the order of the other members
    }
  }
  c.join = std::move(options);
  if (auto nw = json::parse(texts.new_world_json); nw && nw->is_object()) c.new_world = std::move(*nw);
  if (!texts.code.empty()) c.world_code = texts.code;
  if (!token_file.empty()) c.token_file = std::filesystem::path(std::string(token_file));
  return c;
}

pilot::InputFrame input_frame(const FrameInput& in) noexcept {
  uint8_t buttons = static_cast<uint8_t>(static_cast<uint64_t>(in.buttons) & 0xff);
  if (in.crouch) buttons |= pilot::kCrouch;
  return pilot::InputFrame{in.forward, in.right, in.yaw, buttons};
}

TrunkHandOver trunk_hand_over(std::shared_ptr<const trunks::Trunks> published, const world::WorldGen* world,
                              bool trunks_on, bool riding) {
  TrunkHandOver out;
  out.height = riding ? kRiderTrunkHeight : kWalkerTrunkHeight;
  if (world != nullptr && trunks_on && published && published->seed() == world->seed) out.set = std::move(published);
  return out;
}

void Net::start(const StartTexts& texts) {
  auto next = std::make_unique<session::Session>(session::Session::connect(make_config(texts, token_file), seam()));
  // The new session connects first; only then does the old one go, without
  // waiting: in its room, it sends the room the leave frame; still on its
  // way there, its network thread is stopped. What it has left to say is
  // said by the next update, as far as memory lets it be kept.
  if (session) {
    try {
      session->end_keeper();
      std::vector<std::string> last = take_warnings();
      parting_warnings.insert(parting_warnings.end(), std::make_move_iterator(last.begin()),
                              std::make_move_iterator(last.end()));
    } catch (const std::bad_alloc&) {
      // Its last words are what memory could not hold; the start goes on.
    }
  }
  session = std::move(next);
  seen = 0;
}

void Net::update(const FrameInput& in, std::shared_ptr<const trunks::Trunks> published) {
  if (!session) return;
  session::Session& s = *session;

  const bool riding = s.pilot && s.pilot->walker.riding;
  TrunkHandOver trunk = trunk_hand_over(std::move(published), s.world.get(), trunks_on, riding);
  s.rocks->set_trunks(std::move(trunk.set), trunk.height);
  s.rocks->set_horse(horse_on);

  s.update(input_frame(in), static_cast<float>(in.dt));

  s.bodies(bodies);
  if (s.world) {
    const world::WorldGen& gen = *s.world;
    steer.apply(bodies, [&gen](double x, double z) { return gen.height_at(x, z); }, in.dt);
  }
  if (s.room.decoder) rulers.update(*s.room.decoder);
  pick_messages();
}

void Net::pick_messages() {
  swings.clear();
  draws.clear();
  session::MessageQueue& queue = session->messages;
  // Read in place within a budget of its own: the session's handlers have
  // had theirs.
  session::ReadBudget budget;
  queue.each_since(seen, [&](const session::Message& m) {
    const bool swing = m.type == "swingAnim", draw = m.type == "bowDrawAnim", down = m.type == "villagerDown";
    if (!swing && !draw && !down) return;
    const auto payload = budget.decode(m.payload);
    if (!payload) {
      queue.note_unread(m.type, payload.error());
      return;
    }
    if (swing) {
      if (const json::Value* id = payload->find("id"); id != nullptr && id->is_string()) {
        swings.push_back(id->as_string());
      }
    } else if (draw) {
      const json::Value* on = payload->find("on");
      const json::Value* id = payload->find("id");
      if (on != nullptr && on->is_bool() && on->as_bool() && id != nullptr && id->is_string()) {
        draws.push_back(id->as_string());
      }
    } else {
      villagers.queue_down(villagers_net::Down::from_message(*payload));
    }
  });
  seen = queue.next_seq();
}

std::string Net::phase() const { return session ? session->phase_text() : std::string("idle"); }

bool Net::joined() const { return session && session->joined(); }

std::string Net::session_id() const { return session ? session->room.session_id : std::string(); }

uint64_t Net::pads_rev() const { return session ? session->pads_rev : 0; }

uint32_t Net::seed() const { return session && session->world_key ? session->world_key->seed : 0; }

uint8_t Net::gen_version() const { return session && session->world_key ? session->world_key->version : 0; }

std::shared_ptr<const world::WorldGen> Net::world() const { return session ? session->world : nullptr; }

const schema::Decoder* Net::decoder() const {
  return session && session->room.decoder ? &*session->room.decoder : nullptr;
}

double Net::weather_clock() const {
  const schema::Decoder* d = decoder();
  if (d == nullptr) return -1;
  return d->num(0, "weatherClock").value_or(-1.0);
}

double Net::time_of_day(state::Clock::Instant now) const { return clock.read(decoder(), now); }

void Net::send(std::string_view type, std::string_view json_text) {
  if (!session) return;
  auto payload = json::parse(json_text);
  session->send(type, payload ? std::move(*payload) : json::Value());
}

void Net::take_messages(const std::function<void(std::string&& type, std::string&& text)>& out) {
  if (!session) return;
  std::deque<session::Message> all = session->messages.take_all();
  // One text at a time, each payload let go of once it is written: what
  // is held at once is the queue's bound, not that and every text too.
  for (session::Message& m : all) {
    std::string text;
    try {
      // At its measure (the queue's bound keeps that within reach): the
      // text is written once, not grown.
      text.reserve(static_cast<std::size_t>(m.payload.measure().text));
      m.payload.write_json(text);
    } catch (const std::bad_alloc&) {
      session->messages.note_dropped(m.type, common::kOutOfMemory);
      continue;
    }
    m.payload = wire::Packed();
    // The receiver may run out of memory too (the engine's text or list
    // cannot grow): that message is dropped and told, the rest still go. The
    // receiver moves the type only once it has taken the message.
    try {
      out(std::move(m.type), std::move(text));
    } catch (const std::bad_alloc&) {
      session->messages.note_dropped(m.type, common::kOutOfMemory);
    }
  }
}

std::vector<std::pair<std::string, std::string>> Net::take_messages() {
  std::vector<std::pair<std::string, std::string>> out;
  take_messages([&](std::string&& type, std::string&& text) { out.emplace_back(std::move(type), std::move(text)); });
  return out;
}

void Net::record() {
  if (session && !session->room.recording) session->room.recording.emplace();
}

std::expected<void, std::string> Net::save_record(std::string_view dir) const {
  if (!session) return std::unexpected(std::string("no session"));
  if (!session->room.recording) return std::unexpected(std::string("nothing recorded (record was not called)"));
  if (!session->room.decoder) return std::unexpected(std::string("no decoded state yet"));
  return state::save_record(dir, *session->room.recording, *session->room.decoder);
}

std::vector<std::string> Net::take_warnings() {
  std::vector<std::string> out = std::exchange(parting_warnings, {});
  if (!session) return out;
  std::deque<std::string> waiting = std::exchange(session->room.warnings, {});
  out.insert(out.end(), std::make_move_iterator(waiting.begin()), std::make_move_iterator(waiting.end()));
  if (session->room.recording) {
    if (auto full = session->room.recording->take_warning()) out.push_back(std::move(*full));
  }
  for (std::string& w : session->messages.take_warnings()) out.push_back(std::move(w));
  return out;
}

}  // namespace bridge
