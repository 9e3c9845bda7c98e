/*
 * Keeps a short history of poses for every replicated body and draws each one slightly in the
 * past, between two known samples. `sample` runs once per decoded state: it visits the four body
 * maps, then the drops, then removes what this pass did not touch. `bodies` runs per frame and
 * only reads, interpolating every track in `order_`. The pass number ties it together, as a track
 * whose generation is not the current pass has left the state. `order_` holds pointers into the
 * track maps, so it is rebuilt whenever a track is added or removed.
 */
#include "netclient/views/world.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "common/saturate.hpp"
#include "netclient/views/fields.hpp"

namespace zelk {
namespace {

// The fields a pass reads, by position.
enum F : size_t {
  // Must keep the order of `kNames`. The eleven entries from `kDeadF` to `kSupporterF` must also
  // stay adjacent and in order, because `read_flags` turns their positions into bits.
  kX, kY, kZ, kYaw,
  kDeadF, kGuardF, kRidingF, kCrouchingF, kGlidingF, kClimbingF, kBoatingF, kLadenF, kInsideF, kArmorF,
  kSupporterF,
  kName, kLook, kWeapon, kHealth, kRealm, kCls, kSide, kKindF, kHorse, kRider, kFrom, kOwner, kOf,
  kFieldCount
};
constexpr std::array<std::string_view, kFieldCount> kNames = {
    "x", "y", "z", "yaw",
    "dead", "guard", "riding", "crouching", "gliding", "climbing", "boating", "laden", "inside", "armor",
    "supporter",
    "name", "look", "weapon", "health", "realm", "cls", "side", "kind", "horse", "rider", "from", "owner", "of"};

// The replicated maps of bodies, in the order a pass visits them.
enum class Source : uint8_t { Players, Bots, Animals, Mounts };
struct MapOf {
  std::string_view root;
  Source source;
  Kind kind;
};
// Mounts share the kind, and so the track map, of animals; `sample` prefixes their keys to keep
// the two apart.
constexpr std::array<MapOf, 4> kMaps = {{{"players", Source::Players, Kind::Player},
                                         {"bots", Source::Bots, Kind::Bot},
                                         {"animals", Source::Animals, Kind::Animal},
                                         {"mounts", Source::Mounts, Kind::Animal}}};

constexpr size_t kRingCap = 10;
constexpr double kRingAgeMs = 1000;
constexpr float kTwoPi = 6.2831855f;
constexpr float kPi = 3.1415927f;

uint32_t read_flags(const detail::Fields& f) {
  uint32_t out = 0;
  for (size_t i = 0; i < 11; ++i) {
    // The bit number is the distance from `kDeadF`: "dead" is bit 0, "riding" bit 2 and
    // "supporter" bit 10.
    if (f.is_true(kDeadF + i)) out |= uint32_t{1} << i;
  }
  return out;
}

Sample read_pose(const detail::Fields& f, double t) {
  // Numbers from the network may lie beyond the float range.
  return {t, common::to_float32(f.num_or(kX, 0)), common::to_float32(f.num_or(kY, 0)),
          common::to_float32(f.num_or(kZ, 0)), common::to_float32(f.num_or(kYaw, 0))};
}

void assign(std::string& to, std::string_view from) {
  if (std::string_view(to) != from) to.assign(from);
}

// Appends a sample by the rules of the track's map: bots every pass, other
// bodies only when they moved, with a hold sample after a long silence and
// the spacing of arrivals adapted otherwise.
void append(Track& tr, const Sample& s, bool bot) {
  if (bot || tr.samples.empty()) {
    tr.samples.push_back(s);
    return;
  }
  const Sample& last = tr.samples.back();
  // An unmoved body adds nothing, so the time of the last sample stays that of its last change and
  // the gap below measures the silence since.
  if (last.x == s.x && last.y == s.y && last.z == s.z && last.yaw == s.yaw) return;
  const double gap = s.t - last.t;
  if (gap > 2.5 * tr.delay) {
    // Without this sample the body would glide slowly through the whole silence. With a delay of
    // 100, a last sample at 1000 and a new one at 2000, the old pose is repeated at 1900 and the
    // move takes 100 ms.
    const Sample hold{s.t - tr.delay, last.x, last.y, last.z, last.yaw};
    // Appending may move the stored samples, so `last` must not be read after this line.
    tr.samples.push_back(hold);
  } else {
    // Moves a fifth of the way to the new spacing: a delay of 100 and a gap of 200 give 120. The
    // clamp limits what one odd gap can do.
    tr.delay = tr.delay + 0.2 * (std::clamp(gap, 30.0, 500.0) - tr.delay);
  }
  tr.samples.push_back(s);
}

void trim(Track& tr, double t, bool capped) {
  auto& ring = tr.samples;
  // Counts the samples to drop from the front, so that they are erased in one go. The age rule
  // drops the oldest only when the one after it is over a second old too, and leaves at least two
  // to interpolate between.
  size_t drop = 0;
  if (capped && ring.size() > kRingCap) drop = ring.size() - kRingCap;
  while (ring.size() - drop > 2 && t - ring[drop + 1].t > kRingAgeMs) ++drop;
  if (drop) ring.erase(ring.begin(), ring.begin() + static_cast<std::ptrdiff_t>(drop));
}

// The position and heading of a ring at time `at`.
Pose interpolate(const std::vector<Sample>& ring, double at) {
  // The ring must not be empty; `bodies` skips tracks without samples. Times outside the ring give
  // its nearest end, so a body is never carried beyond a known pose.
  auto pose = [](const Sample& s) { return Pose{s.x, s.y, s.z, s.yaw}; };
  const Sample& oldest = ring.front();
  const Sample& newest = ring.back();
  if (ring.size() == 1 || newest.t <= at) return pose(newest);
  if (oldest.t >= at) return pose(oldest);
  size_t bi = 1;
  while (bi < ring.size() && !(ring[bi].t > at)) ++bi;
  if (bi == ring.size()) return pose(newest);  // only when times run backwards
  const Sample& a = ring[bi - 1];
  const Sample& b = ring[bi];
  // The share of the way from `a` to `b`: 1025 between 1000 and 1100 gives 0.25. Samples with the
  // same time take the later pose, which avoids a division by zero.
  const float f = a.t < b.t ? static_cast<float>((at - a.t) / (b.t - a.t)) : 1.0f;
  // Turns the shorter way round: from 3.0 to -3.0 the difference becomes about 0.28. The resulting
  // yaw is not wrapped and may pass pi.
  float d = std::fmod(b.yaw - a.yaw, kTwoPi);
  if (d > kPi) {
    d = d - kTwoPi;
  } else if (d < -kPi) {
    d = d + kTwoPi;
  }
  return {a.x + f * (b.x - a.x), a.y + f * (b.y - a.y), a.z + f * (b.z - a.z), a.yaw + f * d};
}

double drawing_delay(const Track& tr) {
  // Waits a little longer than the usual spacing, so that a later sample has normally arrived: a
  // spacing of 200 gives 280 ms.
  const double adaptive = std::clamp(1.4 * tr.delay, 120.0, 450.0);
  switch (tr.kind) {
    case Kind::Bot:
      return World::kBaseDelay;
    case Kind::Player:
      return std::max(World::kBaseDelay, adaptive);
    case Kind::Animal:
      break;
  }
  return adaptive;
}

}  // namespace

double World::ms(Instant at) const noexcept {
  if (at <= start_) return 0;
  const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(at - start_).count();
  const int64_t secs = ns / 1000000000;
  const int64_t nanos = ns % 1000000000;
  return (static_cast<double>(secs) + static_cast<double>(nanos) / 1e9) * 1000;
}

const Track* World::track(Kind kind, std::string_view key) const {
  const Tracks& map = tracks_[static_cast<size_t>(kind)];
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

Track* World::find(Kind kind, std::string_view key) {
  Tracks& map = tracks_[static_cast<size_t>(kind)];
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

Track& World::find_or_add(Kind kind, std::string_view key) {
  if (Track* tr = find(kind, key)) return *tr;
  Track fresh;
  fresh.key = std::string(key);
  fresh.kind = kind;
  // The new track is not in `order_` yet and would not be drawn until `reorder` has run.
  reorder_ = true;
  return tracks_[static_cast<size_t>(kind)].emplace(fresh.key, std::move(fresh)).first->second;
}

void World::sample(const schema::Decoder& d, std::string_view session_id, Instant arrival) {
  ++passes_;
  const double t = ms(arrival);
  detail::Fields f(d, kNames);
  std::string key;

  for (const MapOf& map : kMaps) {
    const auto root = d.root_map(map.root);
    if (!root) continue;
    const bool mounts = map.source == Source::Mounts;
    const bool bots = map.source == Source::Bots;
    for (const auto& [k, v] : d.map_entries(*root)) {
      const schema::Ref* ref = schema::as_ref(v);
      if (!ref) continue;
      f.at(ref->id);
      const Sample s = read_pose(f, t);
      const uint32_t flags = read_flags(f);

      // The local player gets no track, so `bodies` does not list it; its pose and status go to
      // `me_at_` and `me_` instead.
      if (map.source == Source::Players && k == session_id) {
        me_at_ = Pose{s.x, s.y, s.z, s.yaw};
        assign(me_.name, f.text(kName));
        assign(me_.look, f.text(kLook));
        assign(me_.weapon, f.text(kWeapon));
        me_.flags = flags;
        me_.health = common::to_float32(f.num_or(kHealth, 0));
        continue;
      }

      std::string_view track_key = k;
      if (mounts) {
        key.assign("mount:").append(k);
        track_key = key;
      }
      Track& tr = find_or_add(map.kind, track_key);
      append(tr, s, bots);
      trim(tr, t, !bots);
      tr.generation = passes_;
      // A body that is back in the state no longer fades.
      tr.since.reset();
      tr.health = mounts ? 100.0f : common::to_float32(f.num_or(kHealth, 0));
      tr.flags = flags;
      // The first non-empty name stays for the life of the track, while the texts below follow
      // every pass.
      if (tr.name.empty()) assign(tr.name, f.text(kName));
      switch (map.source) {
        case Source::Players:
          assign(tr.detail, f.text(kWeapon));
          assign(tr.side, f.text(kRealm));
          assign(tr.look, f.text(kLook));
          assign(tr.cls, f.text(kCls));
          break;
        case Source::Bots:
          assign(tr.detail, f.text(kWeapon));
          assign(tr.side, f.text(kSide));
          break;
        case Source::Animals:
          assign(tr.detail, f.text(kKindF));
          assign(tr.side, f.text(kRealm));
          break;
        case Source::Mounts:
          assign(tr.detail, f.text(kHorse));
          assign(tr.side, f.text(kRider));
          assign(tr.look, f.text(kFrom));
          break;
      }
    }
  }

  if (const auto drops = d.root_map("drops")) {
    for (const auto& [k, v] : d.map_entries(*drops)) {
      const schema::Ref* ref = schema::as_ref(v);
      if (!ref) continue;
      f.at(ref->id);
      const std::string_view kind = f.text(kKindF);
      const std::string_view of = f.text(kOf);
      // Such a drop names a bot by key and takes over that bot's track. Any other drop gets a
      // track of its own among the players, under a "body:" key.
      const bool names_body = (kind == "shade" || kind == "soldier") && !of.empty();
      if (!of.empty()) {
        // The own drop is passed over while the local player is flagged dead. This relies on the
        // players having been read earlier in the pass.
        if (!names_body && of == session_id && (me_.flags & flag::kDead)) continue;
        // A dead body that is itself in this pass is drawn instead.
        const Track* body = track(names_body ? Kind::Bot : Kind::Player, of);
        // Needs the body maps to be visited before the drops, as only then does a matching
        // generation mean that the body is in this state.
        if (body && body->generation == passes_ && !body->is_drop && (body->flags & flag::kDead)) continue;
      }
      std::string_view track_key = of;
      if (!names_body) {
        key.assign("body:").append(k);
        track_key = key;
      }
      Track& tr = find_or_add(names_body ? Kind::Bot : Kind::Player, track_key);
      // A drop lies still, so it keeps a single sample, which `interpolate` returns for any time.
      tr.samples.clear();
      tr.samples.push_back(read_pose(f, t));
      tr.since.reset();
      tr.is_drop = true;
      tr.generation = passes_;
      tr.flags = flag::kDead;
      tr.health = 0;
      assign(tr.name, f.text(kOwner));
      assign(tr.detail, f.text(kWeapon));
      assign(tr.side, f.text(kSide));
      assign(tr.look, f.text(kLook));
    }
  }

  // Must come after the drops, which also mark tracks as seen. The reorder has to follow it, since
  // erased tracks leave dead pointers in `order_`.
  remove_vanished(t);
  if (reorder_) reorder();
}

void World::remove_vanished(double t) {
  for (Tracks& map : tracks_) {
    for (auto it = map.begin(); it != map.end();) {
      Track& tr = it->second;
      bool keep = tr.generation == passes_;
      // Only drops and dead animals linger to fade; every other body goes in the first pass that
      // lacks it. The fade is timed from that pass, not from the last sample.
      if (!keep && (tr.is_drop || (tr.kind == Kind::Animal && (tr.flags & flag::kDead)))) {
        if (!tr.since) tr.since = t;
        keep = t - *tr.since < kFadeMs;
      }
      if (keep) {
        ++it;
      } else {
        it = map.erase(it);
        reorder_ = true;
      }
    }
  }
}

void World::reorder() {
  order_.clear();
  for (const Tracks& map : tracks_) {
    const size_t from = order_.size();
    for (const auto& [k, tr] : map) order_.push_back(&tr);
    // Sorts within one kind only, so the kinds stay in the order of `tracks_` and the list does
    // not depend on how the maps iterate.
    std::sort(order_.begin() + static_cast<std::ptrdiff_t>(from), order_.end(),
              [](const Track* a, const Track* b) { return a->key < b->key; });
  }
  reorder_ = false;
}

void World::bodies(Instant now, std::vector<Body>& out) const {
  const double now_ms = ms(now);
  size_t n = 0;
  for (const Track* tr : order_) {
    if (tr->samples.empty()) continue;
    Pose p = interpolate(tr->samples, now_ms - drawing_delay(*tr));
    uint32_t flags = tr->flags;
    if (tr->since) {
      // Sinks the body by up to 0.6 units as it fades, 0.3 at half time. The clamp holds it there
      // if no new pass has removed it yet.
      const float s = static_cast<float>(std::clamp((now_ms - *tr->since) / kFadeMs, 0.0, 1.0)) * 0.6f;
      p.y = p.y - s;
      flags |= flag::kFading;
    }
    // Bodies of the previous list are reused so that their texts keep their
    // storage from frame to frame.
    if (n == out.size()) out.emplace_back();
    Body& b = out[n++];
    b.key = tr->key;
    b.name = tr->name;
    b.detail = tr->detail;
    b.side = tr->side;
    b.look = tr->look;
    b.cls = tr->cls;
    b.x = p.x;
    b.y = p.y;
    b.z = p.z;
    b.yaw = p.yaw;
    b.flags = flags;
    b.health = tr->health;
    b.kind = tr->kind;
  }
  // Cuts off bodies left over from a longer previous list.
  out.resize(n);
}

}  // namespace zelk
