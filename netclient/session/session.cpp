#include "netclient/session/session.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <new>
#include <span>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "common/failure.hpp"
#include "sim/settlement/placement.hpp"
#include "sim/world/pads.hpp"
#include "sim/world/world_gen.hpp"

namespace session {

namespace {

template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

std::optional<double> number_member(const json::Value& payload, std::string_view key) {
  const json::Value* v = payload.find(key);
  if (v == nullptr || !v->is_number()) return std::nullopt;
  return v->as_double();
}

std::string no_server() { return fmt::format("no server for {} s", Session::kGiveUp.count()); }

// Asks what a walker asks around (x, z), within a chunk of scatter either
// way: the answers are thrown away, the caches behind them stay filled.
void warm_around(const world::WorldGen& gen, const walker::Rocks& rocks, double x, double z) {
  const walker::Scene scene(gen, {}, {}, nullptr, &rocks);
  for (double dz = -64; dz <= 64; dz += 32) {
    for (double dx = -64; dx <= 64; dx += 32) {
      walker::Vec3 p{x + dx, scene.height(x + dx, z + dz), z + dz};
      scene.collide(p);
      (void)scene.floor(p.x, p.z);
      (void)scene.standing(p.x, p.z);
      (void)scene.flow(p.x, p.z);
    }
  }
}

}  // namespace

bool lost_code(uint16_t code) noexcept {
  return code == 1001 || code == 1006 || code == 1011 || code == 1012 || code == 4001;
}

Seam Seam::real() {
  Seam s;
  s.clock = restart::steady_clock();
  s.health = [](const std::string& url, std::stop_token stop) { return restart::health(url, std::move(stop)); };
  s.open = [](conn::Config config) { return conn::Connection::open(std::move(config)); };
  return s;
}

Session::Session(room::Room r, conn::Config c, Seam s, Instant now, tokens::Keeper keeper,
                 std::shared_ptr<common::Channel<std::string>> keeper_warnings)
    : room(std::move(r)),
      config(std::move(c)),
      view(now),
      solids(std::make_shared<const walker::Solids>()),
      rocks(std::make_shared<walker::Rocks>()),
      started(now),
      seam_(std::move(s)),
      world_retry_([clock = seam_.clock] { return clock->now(); }),
      solids_retry_([clock = seam_.clock] { return clock->now(); }),
      given_token_(config.token),
      keeper_warnings_(std::move(keeper_warnings)),
      keeper_(std::move(keeper)) {}

Session Session::connect(conn::Config config, Seam seam) {
  const Instant now = seam.clock->now();
  // The keeper's thread reports into a channel of its own: the room that
  // signed in may be gone by then.
  auto warnings = std::make_shared<common::Channel<std::string>>();
  tokens::Keeper keeper([warnings](const std::string& why) { warnings->push(conn::not_kept(why)); });
  config.keeper = keeper.handoff();
  room::Room r(seam.open(config));
  return Session(std::move(r), std::move(config), std::move(seam), now, std::move(keeper), std::move(warnings));
}

void Session::update(std::optional<pilot::InputFrame> input, float dt) {
  const Instant now = seam_.clock->now();
  budget_ = ReadBudget();
  take_world();
  if (world_due_ && room.decoder) note_world();
  // A world whose build failed is started again once the retry allows.
  if (building_world() && !world_build_) launch_world();
  take_solids();
  room.poll([&](room::RoomEvent&& e) {
    std::visit(Overload{
                   [&](room::room_event::State& s) { on_state(s.at, s.full); },
                   [&](room::room_event::Message& m) {
                     // The handlers of these read the pilot, which a patch
                     // before them may have made.
                     if (m.type == "self" || m.type == "teleport") sample_pending();
                     // A message that cannot be had in memory now throws
                     // with nothing changed: the room hands it over again
                     // at the next update, the ones behind it after it.
                     on_message(m.type, m.payload);
                   },
                   [&](room::room_event::Error& err) {
                     server_errors.push_back(fmt::format("{} {}", err.code, err.message));
                     while (server_errors.size() > kMaxServerErrors) server_errors.pop_front();
                   },
               },
               e);
  });
  sample_pending();
  take_keeper_warnings();
  if (!gave_up) restart_logic(now);
  if (!room.joined()) return;

  if (!room.token.empty()) config.token = room.token;
  if (!last_ping || now - *last_ping >= kPingEvery) {
    last_ping = now;
    room.ping();
  }
  if (!last_refresh || now - *last_refresh >= kRefreshEvery) {
    last_refresh = now;
    if (room.decoder && world) refresh();
  }
  if (room.decoder && pilot) {
    if (const auto me = zelk::me(*room.decoder, room.session_id)) {
      pilot->dead = me->dead;
      pilot->riding = me->riding;
      pilot->scout = me->cls == "scout";
      pilot->bond = me->bond.value_or(0.0);
      pilot->mount_yaw = me->mount_yaw;
      pilot->fighter = me->fighter;
    }
  }
  if (pilot && world) step(input, dt, now);
}

void Session::on_state(Instant at, bool full) {
  if (!room.decoder) return;
  if (!full) {
    // Patches are all decoded, but the views are sampled once per update,
    // at the latest one: a server that sends patches faster than frames
    // are drawn costs a decode each, not a sample each.
    pending_sample_ = at;
    return;
  }
  // Until the world this state names has been looked at: a shortage
  // before or while that is done leaves the next update to do it, rather
  // than the old world standing until another full state comes.
  world_due_ = true;
  pending_sample_.reset();
  sample(at);
  if (!first_state) first_state = at;
  // One query at a time: a server that sends full states in a burst does
  // not get a thread for each.
  if (!boot || boot->done()) boot = restart::Boot::note(config.url, seam_.restart());
  note_world();
  last_refresh.reset();
}

void Session::note_world() {
  const auto key = session::world_key(*room.decoder);
  if (!key) {
    world_key.reset();  // the generator stays
  } else if (!world_key || *world_key != *key) {
    start_world(*key);
  }
  world_due_ = false;
}

void Session::sample_pending() {
  if (!pending_sample_ || !room.decoder) return;
  const Instant at = *pending_sample_;
  pending_sample_.reset();
  sample(at);
}

void Session::sample(Instant at) {
  view.sample(*room.decoder, room.session_id, at);
  if (const auto& me = view.me_at()) {
    if (!pilot) {
      pilot.emplace(me->x, me->y, me->z, me->yaw);
    } else if (rejoining) {
      pilot->rejoin_at(me->x, me->y, me->z);
    }
    // Back in, also when the loss came before the player first was (a
    // shortage while signing in or joining).
    if (rejoining) {
      rejoining = false;
      loss.reset();
      failed_rejoins = 0;
      retry_at_.reset();
    }
  }
}

void Session::on_message(std::string& type, wire::Packed& payload) {
  if (type == "batch") {
    queue_batch(payload);
    return;
  }
  // The message is queued before its handler runs: a shortage before the
  // queue took it changed nothing (the room hands it over again), and one in
  // the handler afterwards is the handler's own, never run twice. A payload
  // that cannot be read (for its size, or for want of memory) is still
  // queued for the scripts; only the session's own handler goes without it.
  std::optional<std::string> handled;
  std::optional<json::Value> value;
  if (type == "self" || type == "teleport" || type == "depleted" || type == "resource") {
    auto read = budget_.decode(payload);
    if (read) {
      handled = type;
      value = std::move(*read);
    } else {
      messages.note_unread(type, read.error());
    }
  }
  messages.push(std::move(type), std::move(payload));
  if (!handled) return;
  try {
    handle(*handled, *value);
  } catch (const std::bad_alloc&) {
    try {
      messages.note_unread(*handled, common::kOutOfMemory);
    } catch (const std::bad_alloc&) {
      // Counted or not, the game goes on.
    }
  }
}

void Session::handle(const std::string& type, const json::Value& payload) {
  if (type == "self") {
    if (pilot) pilot->on_self(payload);
  } else if (type == "teleport") {
    const auto x = number_member(payload, "x"), y = number_member(payload, "y"), z = number_member(payload, "z");
    if (world && pilot && x && y && z) pilot->teleport(scene(), *x, *y, *z, number_member(payload, "yaw"));
  } else if (type == "depleted") {
    if (const json::Value* keys = payload.find("keys"); keys != nullptr && keys->is_array()) {
      rocks->set_depleted(*keys, true);
    }
  } else if (type == "resource") {
    if (const json::Value* key = payload.find("key"); key != nullptr && key->is_string()) {
      const json::Value* d = payload.find("depleted");
      rocks->set_depleted(key->as_string(), d != nullptr && d->is_bool() && d->as_bool());
    }
  }
}

void Session::queue_batch(const wire::Packed& payload) {
  // Pairs of (type, payload) that go to the queue only. Raw bytes read as
  // numbers, so no pair of theirs has a text for a type.
  if (payload.empty() || payload.is_raw()) return;
  const std::span<const uint8_t> bytes = payload.bytes();
  const auto array = wire::array_head(bytes);
  if (!array) return;
  const uint64_t count = array->count, at = array->first;
  // The pairs, each as its type's bytes (a text when the first byte says
  // so) and its payload's; the bytes were measured when they arrived.
  struct Pair {
    std::span<const uint8_t> type, value;
    bool text = false;
  };
  const auto pair_at = [&](uint64_t& pos) -> std::optional<Pair> {
    Pair p;
    for (auto* part : {&p.type, &p.value}) {
      const auto m = wire::measure(bytes.subspan(pos));
      if (!m) return std::nullopt;
      *part = bytes.subspan(pos, m->size);
      pos += m->size;
    }
    p.text = wire::starts_string(p.type);
    return p;
  };
  // A batch of more pairs than the queue holds pushes its own first ones
  // out at once: those are numbered and counted without being made.
  uint64_t texts = 0, pos = at;
  for (uint64_t i = 0; i + 1 < count; i += 2) {
    const auto p = pair_at(pos);
    if (!p) return;
    if (p->text) ++texts;
  }
  const uint64_t skip = texts > MessageQueue::kCapacity ? texts - MessageQueue::kCapacity : 0;
  messages.pass_over(skip);
  pos = at;
  bool queued = false;
  for (uint64_t i = 0, seen = 0; i + 1 < count; i += 2) {
    const auto p = pair_at(pos);
    if (!p) return;
    if (!p->text || seen++ < skip) continue;
    try {
      wire::Unpacker u(p->type);
      auto type = u.read(0);
      auto value = wire::Packed::copy(p->value);
      if (!type || !type->is_string() || !value) continue;
      std::string name = type->as_string();
      messages.push(std::move(name), std::move(*value));
      queued = true;
    } catch (const std::bad_alloc&) {
      // Before any pair was queued nothing changed: the batch comes again.
      // After, taking it again would queue those twice: the rest is dropped.
      if (!queued) throw;
      try {
        messages.note_dropped("batch", common::kOutOfMemory);
      } catch (const std::bad_alloc&) {
      }
      return;
    }
  }
}

void Session::start_world(WorldKey key) {
  // Made before anything changes: a shortage here leaves the old world, its
  // key and its builds together, so that a build for the old key is never
  // taken for the new one.
  auto fresh_rocks = std::make_shared<walker::Rocks>();
  auto no_solids = std::make_shared<const walker::Solids>();
  world_key = key;
  world.reset();
  rocks = std::move(fresh_rocks);
  // A new generator has no pads and other ground: everything built on the
  // old one is built again, the pads included even when the buildings are
  // the same.
  bases.clear();
  buildings_hash = 0;
  pads_hash = 0;
  solids = std::move(no_solids);
  solids_build_.reset();
  fires.clear();
  world_build_.reset();  // one for another world
  launch_world();
}

void Session::launch_world() {
  // Failed builds in a row wait their delay: update starts this one later.
  if (!world_key || !world_retry_.ready()) return;
  // A world built on a worker also fills, there, the caches that the
  // player's first steps read: the scattered rocks and plants and the
  // shallow water around where the player stands.
  try {
    Warm warm;
    if (const auto& me = view.me_at()) {
      warm = [rocks = std::shared_ptr<const walker::Rocks>(rocks), x = static_cast<double>(me->x),
              z = static_cast<double>(me->z)](const world::WorldGen& gen) { warm_around(gen, *rocks, x, z); };
    }
    world_build_ = WorldBuild::start(*world_key, seam_.world_worker, std::move(warm));
  } catch (...) {
    // No memory for the warm-up that goes with the build: counted and tried
    // again like a build that failed. (A build itself hands its failure
    // back, on a worker or made at once: take_world below.)
    world_build_.reset();
    note_failure("world build", common::current_failure(), world_retry_);
    return;
  }
  take_world();
}

void Session::take_world() {
  if (!world_build_) return;
  auto built = world_build_->take();
  if (!built) {
    if (world_build_->failure().empty()) return;  // still being built
    // The worker failed (for want of memory, say): the session goes on
    // joining, and update starts the build again once the retry allows,
    // rather than leaving the session without a world for good.
    note_failure("world build", world_build_->failure(), world_retry_);
    world_build_.reset();
    return;
  }
  world_retry_.succeeded();
  world_build_.reset();
  world = std::move(built->gen);
  gen_ms = built->ms;
  last_refresh.reset();
}

void Session::take_solids() {
  if (!solids_build_) return;
  auto built = solids_build_->take();
  if (!built) {
    if (solids_build_->failure().empty()) return;  // still being built
    // A refresh builds them again once the retry allows, the previous
    // solids serving meanwhile.
    note_failure("solids build", solids_build_->failure(), solids_retry_);
    solids_build_.reset();
    buildings_hash = 0;
    return;
  }
  solids_retry_.succeeded();
  const bool current = solids_build_->world() == world.get();
  solids_build_.reset();
  if (!current) return;
  solids = std::move(built->solids);
  bases = std::move(built->bases);
}

void Session::note_failure(std::string_view job, std::string_view why, common::Retry& retry) noexcept {
  // Counted without keeping the reason, which is only copied into a note
  // that is told: the failure path runs when memory is gone.
  const common::FailureNote note = retry.failed_for(why);
  if (!note.told) return;
  try {
    job_failures.push_back(fmt::format("{}: {}{}", job, why, common::InARow(note.times).text()));
    while (job_failures.size() > kMaxJobFailures) job_failures.pop_front();
  } catch (...) {
    // Not even the note could be had in memory: the session goes on.
  }
}

void Session::restart_logic(Instant now) {
  const bool overdue = loss && now - loss->since >= kGiveUp;
  if (watch && !watch->running()) {
    // Its thread could not be had (memory, or the system's threads): tried
    // again shortly, rather than waiting out the 120 s for an answer that
    // cannot come.
    watch.reset();
    retry_at_ = now + kFirstBackoff;
  }
  if (watch) {
    if (const auto outcome = watch->poll()) {
      watch.reset();
      if (*outcome == restart::Outcome::Ready) {
        reconnect(now);
      } else {
        gave_up = no_server();
      }
    } else if (overdue) {
      watch.reset();
      gave_up = no_server();
    }
    return;
  }
  if (retry_at_) {
    if (overdue) {
      retry_at_.reset();
      gave_up = no_server();
    } else if (now >= *retry_at_) {
      retry_at_.reset();
      start_watch(loss->code, now);
    }
    return;
  }
  // Only a player who has been in the world is brought back, or one whose
  // connection was lost for want of memory, at whatever stage: a shortage
  // is never the server's word.
  if (!pilot && !room.for_memory()) return;
  std::optional<uint16_t> code;
  if (const auto* closed = std::get_if<room::phase::Closed>(&room.phase)) {
    if (lost_code(closed->code)) {
      code = closed->code;
    } else if (rejoining) {
      code = 1006;
    }
  } else if (std::holds_alternative<room::phase::Failed>(room.phase) && rejoining) {
    code = 1006;
  }
  if (!code) return;
  if (rejoining && loss) {
    // Getting back in failed (an expired token, a refused seat, a server
    // not ready yet): wait longer each time, sign in afresh next time, and
    // keep counting from the first loss.
    ++failed_rejoins;
    config.token = given_token_;
    loss->code = *code;
    if (overdue) {
      gave_up = no_server();
      return;
    }
    const uint32_t doublings = std::min<uint32_t>(failed_rejoins - 1, 16);
    retry_at_ = now + std::min<std::chrono::milliseconds>(kFirstBackoff * (int64_t{1} << doublings), kMaxBackoff);
    return;
  }
  loss = Loss{*code, now};
  failed_rejoins = 0;
  start_watch(*code, now);
}

void Session::start_watch(uint16_t code, Instant now) {
  const restart::BootValue b = boot ? boot->value() : restart::BootValue::unknown();
  try {
    watch = restart::Watch::start(config.url, code, b, seam_.restart());
  } catch (const std::bad_alloc&) {
    // No memory for the watch: tried again shortly.
    watch.reset();
    retry_at_ = now + kFirstBackoff;
  }
}

void Session::reconnect(Instant now) {
  // Everything that may fail comes first (the config, the new view, the
  // new connection and its room); only then is the old room replaced. A
  // shortage on the way is a rejoin that failed: tried again after its
  // delay.
  try {
    conn::Config cfg = config;
    // The same world again: never made or joined by its code a second time
    // once it is known (a loss before the world was chosen makes or joins
    // it then).
    if (room.world_id) {
      cfg.new_world.reset();
      cfg.world_code.reset();
      if (!cfg.join.is_object()) cfg.join = json::Value(json::Object{});
      cfg.join.as_object().insert_or_assign("world", json::Value(*room.world_id));
    }
    if (!room.token.empty()) cfg.token = room.token;
    conn::Config kept = cfg;
    zelk::World fresh_view(now);
    // Decoding failures so far go on with the new room's decoder.
    uint64_t failures = room.earlier_failures;
    std::optional<std::string> last = room.earlier_error;
    if (room.decoder) {
      failures += room.decoder->failures;
      if (room.decoder->last_error) last = room.decoder->last_error;
    }
    room::Room fresh(seam_.open(std::move(cfg)));
    // Game messages sent while joining again go out once the server has the
    // player back, after what went out before the loss.
    fresh.hold_until_joined = true;
    fresh.world_id = room.world_id;
    fresh.world_code = std::move(room.world_code);
    // Warnings not yet shown outlive the room.
    fresh.warnings = std::move(room.warnings);
    fresh.earlier_failures = failures;
    fresh.earlier_error = std::move(last);
    config = std::move(kept);
    // The old connection's drop asks for the leave frame and lets its
    // thread go.
    room = std::move(fresh);
    view = std::move(fresh_view);
  } catch (const std::bad_alloc&) {
    // The old room stays, closed or failed: the next update counts a
    // failed rejoin and waits its delay.
    rejoining = true;
    return;
  }
  rejoining = true;
  ++rejoins;
  last_ping.reset();
}

void Session::end_keeper() {
  {
    const tokens::Keeper ended = std::move(keeper_);
  }
  take_keeper_warnings();
}

void Session::take_keeper_warnings() {
  if (!keeper_warnings_) return;  // moved from
  for (std::string& w : keeper_warnings_->take_all()) {
    room.warnings.push_back(std::move(w));
    while (room.warnings.size() > room::kMaxWarnings) room.warnings.pop_front();
  }
}

void Session::send(std::string_view type, json::Value payload) {
  // The room decides: while the session waits for the server or has given
  // up, the room is the one that closed or failed and drops the message;
  // while joining again, it is the new room, which holds it until joined.
  room.send(type, payload);
}

void Session::refresh() {
  const schema::Decoder& d = *room.decoder;
  const world::WorldGen& gen = *world;
  fires = warm_fires(d, gen);
  const std::vector<walker::Building> list = zelk::buildings(d);
  const uint64_t h = session::buildings_hash(list);
  if (h == buildings_hash) return;
  // After failed solids builds in a row, a later refresh builds them (and
  // the pads), once the delay has passed.
  if (!solids_retry_.ready()) return;
  try {
    // The hashes are kept only once what they stand for is done: pads set,
    // solids built or their build started. A shortage part way is a failed
    // build, counted and tried again at a later refresh, rather than
    // buildings taken as built that never were.
    if (const uint64_t p = session::pads_hash(list); p != pads_hash) {
      world->set_pads(world::Pads::make(settlement::placement::pads_from(list)));
      pads_hash = p;
      bases.clear();  // the pads change the ground
      ++pads_rev;
    }
    // This list replaces any solids still being built for an older one.
    solids_build_.reset();
    std::size_t unknown = 0;
    for (const auto& b : list) {
      if (!bases.known(b) && ++unknown > kInlineBases) break;
    }
    if (unknown > kInlineBases) {
      solids_build_ = SolidsBuild::start(world, list, bases);
      buildings_hash = h;
      return;
    }
    BuiltSolids built = build_solids(gen, list, std::move(bases));
    solids_retry_.succeeded();
    solids = std::move(built.solids);
    bases = std::move(built.bases);
    buildings_hash = h;
  } catch (const std::bad_alloc&) {
    note_failure("solids build", common::kOutOfMemory, solids_retry_);
  }
}

walker::Scene Session::scene() const { return walker::Scene(*world, fires, decks, solids.get(), rocks.get()); }

void Session::step(std::optional<pilot::InputFrame> input, float dt, Instant now) {
  const walker::Scene here = scene();
  pilot::InputFrame in{};
  if (autopilot) {
    in = autopilot->input(pilot->walker, here, dt);
  } else if (input) {
    in = *input;
  }
  pilot->advance(in, here, dt);
  const world::Surface s = world->surface_at(pilot->walker.pos.x, pilot->walker.pos.z);
  if (auto m = pilot->move_message(now, s.height, s.water)) room.send("move", *m);
}

void Session::bodies(std::vector<zelk::Body>& out) const { view.bodies(seam_.clock->now(), out); }

std::string Session::away() const {
  if (gave_up) return "connection lost: " + *gave_up;
  if (loss && (watch || retry_at_)) {
    const auto since = seam_.clock->now() - loss->since;
    const int64_t secs = std::max<int64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count(), 0);
    return fmt::format("back in a moment (closed {}, {} s)", watch ? watch->code() : loss->code, secs);
  }
  if (rejoining) return "joining again";
  return {};
}

std::string Session::phase_text() const {
  if (std::string a = away(); !a.empty()) return a;
  return std::visit(Overload{
                        [](const room::phase::Connecting& c) { return "connecting: " + c.status; },
                        [](const room::phase::Joining&) { return std::string("joining"); },
                        [&](const room::phase::Joined&) { return std::string(building_world() ? "joining" : "joined"); },
                        [](const room::phase::Closed& c) { return fmt::format("closed {} {}", c.code, c.reason); },
                        [](const room::phase::Failed& f) { return "failed: " + f.text; },
                    },
                    room.phase);
}

bool Session::joined() const { return room.joined() && pilot.has_value() && !building_world(); }

std::optional<std::pair<double, double>> Session::ping_stats() const {
  if (room.rtts.empty()) return std::nullopt;
  std::vector<double> v(room.rtts.begin(), room.rtts.end());
  std::sort(v.begin(), v.end(), [](double a, double b) { return std::strong_order(a, b) < 0; });
  const double last = static_cast<double>(v.size() - 1);
  return std::pair{v[static_cast<std::size_t>(std::round(0.5 * last))],
                   v[static_cast<std::size_t>(std::round(0.99 * last))]};
}

std::optional<std::vector<std::string>> Session::plan_route(int64_t seed) {
  if (!world || !pilot || !room.decoder) return std::nullopt;
  std::vector<pilot::Target> targets;
  for (const auto& s : zelk::settlements(*room.decoder)) {
    targets.push_back({static_cast<double>(s.x), static_cast<double>(s.z)});
  }
  autopilot = pilot::Autopilot::plan(*world, targets, seed, pilot->walker.pos.x, pilot->walker.pos.z);
  return autopilot->texts;
}

}  // namespace session
