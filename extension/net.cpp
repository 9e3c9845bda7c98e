/*
 * Carries the calls the scripts make on a network session over to the bridge record `net_`, and
 * turns what that record holds into engine values. After `start`, `update` steps the record,
 * prints what went wrong during the step and then warms the map. The getters between frames read
 * `net_` or the decoder's state and build a new container for each call. They share no cache
 * except `snapshot_`, which `bodies` refills. The registration objects at the end give the methods
 * the names scripts call them by.
 */
#include "extension/net.hpp"

#include <limits>
#include <new>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/errors.hpp"
#include "engine/load_registry.hpp"
#include "extension/helpers.hpp"
#include "extension/job_failure.hpp"
#include "extension/state_values.hpp"
#include "netclient/bridge/lists.hpp"
#include "netclient/bridge/player.hpp"
#include "netclient/views/records.hpp"
#include "scene/scatter/trunk_set.hpp"

namespace extension {
namespace {

// Engine integers are signed, so a count too large for int64_t is held at the maximum instead of
// turning negative: 7 stays 7, 2^63 becomes 2^63 - 1. The template argument is spelled out because
// the two operands differ in type and deduction would fail.
int64_t as_int(uint64_t n) { return static_cast<int64_t>(std::min<uint64_t>(n, std::numeric_limits<int64_t>::max())); }

// put for the spans of the snapshot's tail.
struct PutSpan {
  // Held by reference, so a PutSpan must not outlive the Dictionary it fills; `bodies` makes one
  // for a single call. The overloads pick the engine array by element type.
  engine::Dictionary& d;
  void operator()(std::string_view key, std::span<const std::string> v) const { put(d, key, packed_texts(v)); }
  void operator()(std::string_view key, std::span<const float> v) const { put(d, key, packed(v)); }
  void operator()(std::string_view key, std::span<const int32_t> v) const { put(d, key, packed(v)); }
};

engine::Vector3 vec3(const std::array<float, 3>& a) { return engine::Vector3{a[0], a[1], a[2]}; }

}  // namespace

// The body runs before the members are destroyed, so `net_` is still whole here. The keeper is
// ended before the warnings are taken, so that one left by its ending is still printed. The catch
// matters because a destructor is noexcept: an exception leaving it would end the process.
ZelkNet::~ZelkNet() {
  if (!net_.session) return;
  try {
    net_.session->end_keeper();
    for (const std::string& w : net_.take_warnings()) engine::print_error(w);
  } catch (const std::bad_alloc&) {
    // Nothing to say them with; the session goes all the same.
  }
}

// This switch, the horse switch and the token file path are fields of the record, not of the
// session, so they can be set before `start`.
void ZelkNet::set_trunks_on(bool on) { net_.trunks_on = on; }

void ZelkNet::set_horse_on(bool on) { net_.horse_on = on; }

void ZelkNet::start(const std::string& server, const std::string& user, const std::string& password,
                    const std::string& join_json, const std::string& new_world_json, const std::string& code) {
  // The six texts are matched to the fields by position and share one type, so the compiler would
  // not notice two of them swapped.
  net_.start(bridge::StartTexts{server, user, password, join_json, new_world_json, code});
}

void ZelkNet::set_token_file(const std::string& path) { net_.token_file = path; }

void ZelkNet::update(double dt, float forward, float right, float yaw, int64_t buttons, bool crouch) {
  if (!net_.session) return;
  net_.update(bridge::FrameInput{dt, forward, right, yaw, buttons, crouch}, scene::scatter::trunks());
  // Taken after the step, so a warning raised during it is printed in the same frame.
  for (const std::string& w : net_.take_warnings()) engine::print_error(w);
  // Tested again because the step had the whole record to change, and an empty session must not be
  // dereferenced. The exchange below leaves an empty list behind, so the next frame does not
  // report the same failures.
  if (net_.session) {
    // The session's own builds that failed ("world build: out of memory"),
    // each said once; the session keeps only the failures in a row that are
    // told, with their count.
    for (const std::string& why : std::exchange(net_.session->job_failures, {}))
      report_job_failure("ZelkNet.update", why);
  }
  // Outside the check above, so it also runs in a frame whose step left no session.
  warm_map(dt);
}

engine::String ZelkNet::phase() const { return engine::String(net_.phase()); }

bool ZelkNet::joined() const { return net_.joined(); }

engine::String ZelkNet::session_id() const { return engine::String(net_.session_id()); }

int64_t ZelkNet::pads_rev() const { return as_int(net_.pads_rev()); }

engine::Ref<ZelkWorld> ZelkNet::land() const {
  auto gen = net_.world();
  if (!gen) return {};
  return ZelkWorld::holding(std::move(gen));
}

int64_t ZelkNet::seed() const { return net_.seed(); }

engine::Vector3 ZelkNet::me() const { return vec3(bridge::me(net_)); }

float ZelkNet::me_yaw() const { return bridge::me_yaw(net_); }

engine::Vector3 ZelkNet::me_velocity() const { return vec3(bridge::me_velocity(net_)); }

void ZelkNet::set_decks(const engine::PackedFloat64Array& d) {
  // A view of the script's array, not a copy: it is good for this call only, so the bridge must
  // copy whatever it keeps.
  bridge::set_decks(net_, std::span<const double>(d.ptr(), d.size()));
}

void ZelkNet::shove(double vx, double vz) { bridge::shove(net_, vx, vz); }

void ZelkNet::set_pace(double k) { bridge::set_pace(net_, k); }

engine::PackedStringArray ZelkNet::plan_route(int64_t seed) { return packed_texts(bridge::plan_route(net_, seed)); }

engine::Dictionary ZelkNet::route() const {
  const bridge::RouteView r = bridge::route(net_);
  engine::Dictionary d;
  put(d, "planned", r.planned);
  put(d, "done", r.done);
  put(d, "at", as_int(r.at));
  put(d, "of", as_int(r.of));
  put(d, "skipped", as_int(r.skipped));
  put(d, "sidesteps", as_int(r.sidesteps));
  put(d, "leg", r.leg);
  put(d, "secs", r.secs);
  return d;
}

engine::Dictionary ZelkNet::me_state() const {
  engine::Dictionary d;
  const auto s = bridge::me_state(net_);
  // Without a state the Dictionary has no keys at all, so a script has to test for that before it
  // reads one.
  if (!s) return d;
  put(d, "swimming", s->swimming);
  put(d, "shallows", s->shallows);
  put(d, "wet", s->wet);
  put(d, "wading", s->wading);
  put(d, "crouching", s->crouching);
  put(d, "on_ground", s->on_ground);
  put(d, "climbing", s->climbing);
  put(d, "gliding", s->gliding);
  put(d, "boating", s->boating);
  put(d, "scrambling", s->scrambling);
  put(d, "speed", s->speed);
  put(d, "hull_yaw", s->hull_yaw);
  put(d, "water", s->water);
  put(d, "paddle_intent", s->paddle_intent);
  put(d, "stroke_phase", s->stroke_phase);
  put(d, "stroke_side", s->stroke_side);
  put(d, "glide_bank", s->glide_bank);
  put(d, "lift", s->lift);
  put(d, "riding", s->riding);
  put(d, "mount_yaw", s->mount_yaw);
  engine::Dictionary fall;
  put(fall, "ago", s->fall.ago);
  put(fall, "x", s->fall.x);
  put(fall, "z", s->fall.z);
  put(fall, "dx", s->fall.dx);
  put(fall, "dz", s->fall.dz);
  put(d, "fall", std::move(fall));
  return d;
}

engine::Dictionary ZelkNet::warm_air(double x, double y, double z) const {
  // There is no early return here: both keys are present on every call, unlike in `me_state`.
  const bridge::WarmAir w = bridge::warm_air(net_, x, y, z);
  engine::Dictionary d;
  put(d, "lift", w.lift);
  put(d, "fires", as_int(w.fires));
  return d;
}

void ZelkNet::fall_taken() { bridge::fall_taken(net_); }

engine::Dictionary ZelkNet::bodies() const {
  // The method is const but overwrites the mutable `snapshot_`, so everything below must be read
  // after the refill and before another call.
  bridge::BodiesSnapshot& s = snapshot_;
  bridge::snapshot(net_, s);
  engine::Dictionary d;
  put(d, "count", as_int(s.count()));
  put(d, "keys", packed_texts(s.keys));
  put(d, "kinds", packed<int32_t>(s.kinds));
  put(d, "xforms", packed<float>(s.xforms));
  put(d, "flags", packed<int32_t>(s.flags));
  put(d, "health", packed<float>(s.health));
  put(d, "names", packed_texts(s.names));
  put(d, "details", packed_texts(s.details));
  put(d, "sides", packed_texts(s.sides));
  put(d, "realms", packed<int32_t>(s.realms));
  put(d, "looks", packed_texts(s.looks));
  put(d, "classes", packed_texts(s.classes));
  // The "me_" keys are absent, not neutral, when the snapshot has no local player. "me_xform" has
  // a condition of its own, so it can be missing while "me_health" is there.
  if (s.me) {
    put(d, "me_key", s.me->key);
    put(d, "me_name", s.me->name);
    put(d, "me_look", s.me->look);
    put(d, "me_weapon", s.me->weapon);
    put(d, "me_flags", static_cast<int64_t>(s.me->flags));
    put(d, "me_health", s.me->health);
    if (s.me_xform) put(d, "me_xform", packed<float>(*s.me_xform));
  }
  // The tail writes straight into the same Dictionary through PutSpan, which is why `d` is
  // returned only after it.
  villagers_net::put_snapshot_tail(net_.swings, net_.draws, net_.villagers, PutSpan{d});
  return d;
}

engine::Dictionary ZelkNet::structures() const {
  engine::Dictionary d;
  const schema::Decoder* decoder = net_.decoder();
  if (decoder == nullptr) return d;
  const bridge::StructureArrays a = bridge::structure_arrays(zelk::structures(*decoder));
  // With a decoded state "count" is put even when it is 0; the early return above gives a
  // Dictionary without it.
  put(d, "count", as_int(a.count()));
  put(d, "keys", packed_texts(a.keys));
  put(d, "kinds", packed_texts(a.kinds));
  put(d, "rects", packed<float>(a.rects));
  put(d, "ys", packed<float>(a.ys));
  put(d, "walls", packed<int32_t>(a.walls));
  put(d, "settlements", packed_texts(a.settlements));
  return d;
}

engine::Array ZelkNet::settlements() const {
  engine::Array out;
  const schema::Decoder* decoder = net_.decoder();
  if (decoder == nullptr) return out;
  for (const zelk::SettlementInfo& s : zelk::settlements(*decoder)) {
    // Made anew for each settlement, since it is moved into the list at the end of the pass.
    engine::Dictionary d;
    put(d, "key", s.key);
    put(d, "name", s.name);
    put(d, "x", s.x);
    put(d, "z", s.z);
    put(d, "level", static_cast<int64_t>(s.level));
    out.push_back(engine::Variant(std::move(d)));
  }
  return out;
}

void ZelkNet::send(const std::string& ty, const std::string& json) { net_.send(ty, json); }

engine::Array ZelkNet::messages() {
  engine::Array out;
  // Each text becomes the engine's as soon as it is written, so that no
  // more than one of ours is held beside the queue.
  net_.take_messages([&out](std::string&& type, std::string&& text) {
    // Each message is a two-element Array, the type at 0 and the text at 1. The callback holds
    // `out` by reference, so it must not be kept beyond this call.
    engine::Array pair;
    pair.push_back(engine::Variant(engine::String(std::move(type))));
    pair.push_back(engine::Variant(engine::String(std::move(text))));
    out.push_back(engine::Variant(std::move(pair)));
  });
  return out;
}

void ZelkNet::record() { net_.record(); }

bool ZelkNet::save_record(const std::string& dir) const {
  auto saved = net_.save_record(dir);
  if (!saved) engine::print_error("save_record: " + saved.error());
  return saved.has_value();
}

engine::Dictionary ZelkNet::stats() const {
  // The next line dereferences the session, so this check has to come first.
  if (!net_.session) return {};
  return stats_value(bridge::session_stats(*net_.session));
}

namespace {

// Objects at namespace scope are built in their order within one file, so the class record exists
// before the method block below. Between files no such order is promised.
const engine::ClassRecord<ZelkNet> kNetClass;

// The first text is the name scripts call, so changing it breaks them. The texts after the method
// pointer name its parameters in order, one each: "x", "y", "z" for `warm_air`. A changed
// signature needs its line here changed too.
const engine::MethodBlock<ZelkNet> kNetLib([](engine::ClassBinder<ZelkNet>& c) {
  c.bind("set_trunks_on", &ZelkNet::set_trunks_on, "on");
  c.bind("set_horse_on", &ZelkNet::set_horse_on, "on");
  c.bind("start", &ZelkNet::start, "server", "user", "password", "join_json", "new_world_json", "code");
  c.bind("set_token_file", &ZelkNet::set_token_file, "path");
  c.bind("update", &ZelkNet::update, "dt", "forward", "right", "yaw", "buttons", "crouch");
  c.bind("phase", &ZelkNet::phase);
  c.bind("joined", &ZelkNet::joined);
  c.bind("session_id", &ZelkNet::session_id);
  c.bind("pads_rev", &ZelkNet::pads_rev);
  c.bind("land", &ZelkNet::land);
  c.bind("seed", &ZelkNet::seed);
  c.bind("me", &ZelkNet::me);
  c.bind("me_yaw", &ZelkNet::me_yaw);
  c.bind("me_velocity", &ZelkNet::me_velocity);
  c.bind("set_decks", &ZelkNet::set_decks, "d");
  c.bind("shove", &ZelkNet::shove, "vx", "vz");
  c.bind("set_pace", &ZelkNet::set_pace, "k");
  c.bind("plan_route", &ZelkNet::plan_route, "seed");
  c.bind("route", &ZelkNet::route);
  c.bind("me_state", &ZelkNet::me_state);
  c.bind("warm_air", &ZelkNet::warm_air, "x", "y", "z");
  c.bind("fall_taken", &ZelkNet::fall_taken);
  c.bind("bodies", &ZelkNet::bodies);
  c.bind("structures", &ZelkNet::structures);
  c.bind("settlements", &ZelkNet::settlements);
  c.bind("send", &ZelkNet::send, "ty", "json");
  c.bind("messages", &ZelkNet::messages);
  c.bind("record", &ZelkNet::record);
  c.bind("save_record", &ZelkNet::save_record, "dir");
  c.bind("stats", &ZelkNet::stats);
});

}  // namespace

}  // namespace extension
