// ZelkCrowd's people side: the intake of the bodies snapshot and the
// services on single persons.
#include <array>

#include "extension/crowd.hpp"
#include "extension/crowd_read.hpp"
#include "extension/helpers.hpp"

namespace extension {

namespace {

// The keys of the bodies snapshot the intake reads, in slot order.
enum Slot : std::size_t {
  // The values count up from 0 and index both kKeyNames and the table of found values.
  kCount,
  kKeys,
  kKinds,
  kXforms,
  kFlags,
  kNames,
  kDetails,
  kSides,
  kRealms,
  kLooks,
  kRanks,
  kMeKey,
  kMeXform,
  kMeFlags,
  kMeName,
  kMeLook,
  kMeWeapon,
  kMeStrike,
  kMeDraw,
  kVilHide,
  kVilKeys,
  kVilXforms,
  kVilStates,
  kVilItems,
  kVilLoads,
  kVilTrades,
  kVilWork,
  kSwings,
  kDraws,
  // Stays last, because its value, 29, is the number of slots and sizes both arrays.
  kSlots,
};

// Entry k must be the key of slot k: kMeKey is 11, and "me_key" is entry 11. A name inserted here
// but not at the same place in Slot shifts every later field onto another's value. A missing name
// still compiles and leaves an empty key at the end.
constexpr std::array<std::string_view, kSlots> kKeyNames = {
    "count",    "keys",      "kinds",      "xforms",     "flags",     "names",     "details",   "sides",
    "realms",   "looks",     "ranks",      "me_key",     "me_xform",  "me_flags",  "me_name",   "me_look",
    "me_weapon", "me_strike", "me_draw",   "vil_hide",   "vil_keys",  "vil_xforms", "vil_states", "vil_items",
    "vil_loads", "vil_trades", "vil_work", "swings",     "draws"};

}  // namespace

// Looks up all keys at once, builds a Bodies of spans and views over the dictionary and the
// scratch members, lets the core read it, then drops what was converted. The bytes that the core
// leaves in taken_ are the result.
engine::PackedByteArray ZelkCrowd::people_feed(const engine::Dictionary& frame, float dt, float delay) {
  namespace rd = crowd_read;
  std::array<const engine::Variant*, kSlots> at{};
  rd::find(frame, kKeyNames, at);
  PeopleScratch& s = people_scratch_;
  // Each text slot needs a TextViews of its own, since its views must stay valid until the core
  // has read them all; a shared one would be overwritten by the next field.
  auto views = [&at](Slot slot, TextViews& t) { return rd::text_views(at[slot], t.converted, t.store, t.views); };

  crowd::Bodies b;
  b.count = rd::integer(at[kCount]);
  b.keys = views(kKeys, s.keys);
  b.kinds = rd::ints(at[kKinds], s.kinds);
  b.xforms = rd::floats(at[kXforms], s.xforms);
  b.flags = rd::ints(at[kFlags], s.flags);
  b.names = views(kNames, s.names);
  b.details = views(kDetails, s.details);
  b.sides = views(kSides, s.sides);
  b.realms = rd::ints(at[kRealms], s.realms);
  b.looks = views(kLooks, s.looks);
  b.ranks = rd::ints(at[kRanks], s.ranks);
  b.me_key = rd::text(at[kMeKey], s.me_key);
  b.me_xform = rd::floats(at[kMeXform], s.me_xform);
  b.me_flags = rd::integer(at[kMeFlags]);
  b.me_name = rd::text(at[kMeName], s.me_name);
  b.me_look = rd::text(at[kMeLook], s.me_look);
  b.me_weapon = rd::text(at[kMeWeapon], s.me_weapon);
  b.me_strike = rd::text(at[kMeStrike], s.me_strike);
  // Stays optional, so a missing value can be told apart from false.
  b.me_draw = rd::boolean(at[kMeDraw]);
  b.vil_hide = views(kVilHide, s.vil_hide);
  b.vil_keys = views(kVilKeys, s.vil_keys);
  b.vil_xforms = rd::floats(at[kVilXforms], s.vil_xforms);
  b.vil_states = rd::ints(at[kVilStates], s.vil_states);
  b.vil_items = views(kVilItems, s.vil_items);
  b.vil_loads = rd::ints(at[kVilLoads], s.vil_loads);
  b.vil_trades = views(kVilTrades, s.vil_trades);
  b.vil_work = views(kVilWork, s.vil_work);
  b.swings = views(kSwings, s.swings);
  b.draws = views(kDraws, s.draws);

  // The spans and views in b point into the frame and the scratch, so this call has to come before
  // the clearing below.
  core_.people_feed(b, dt, delay, taken_);

  // Converted arrays are the scripts' data: not kept past the call.
  for (TextViews* t : {&s.keys, &s.names, &s.details, &s.sides, &s.looks, &s.vil_hide, &s.vil_keys, &s.vil_items,
                       &s.vil_trades, &s.vil_work, &s.swings, &s.draws}) {
    // Only the views go; the strings in the store stay, so their storage is used again by the next
    // snapshot.
    t->views.clear();
    if (!t->converted.is_empty()) t->converted = {};
  }
  // A number array is non-empty here only if its value had to be converted. A new field that reads
  // into the scratch needs an entry in the matching list.
  for (engine::PackedInt32Array* a : {&s.kinds, &s.flags, &s.realms, &s.ranks, &s.vil_states, &s.vil_loads})
    if (!a->is_empty()) *a = {};
  for (engine::PackedFloat32Array* a : {&s.xforms, &s.me_xform, &s.vil_xforms})
    if (!a->is_empty()) *a = {};
  return packed(std::span<const uint8_t>(taken_));
}

void ZelkCrowd::people_hit(const std::string& key, float dx, float dz, float amount, int64_t flags, float delay) {
  core_.hit(key, dx, dz, amount, flags, delay);
}

void ZelkCrowd::people_rig(const engine::PackedByteArray& anim, int64_t width, const engine::PackedInt32Array& bones,
                           const engine::PackedFloat32Array& binds, const engine::PackedInt32Array& masks) {
  core_.set_rig(anim.span(), width, bones.span(), binds.span(),
                masks.span());
}

bool ZelkCrowd::people_stick(const std::string& key, engine::Vector3 at, engine::Vector3 way, bool head) {
  return core_.stick(key, {at.x, at.y, at.z}, {way.x, way.y, way.z}, head);
}

engine::PackedFloat32Array ZelkCrowd::people_arrows(float dt) {
  // Held in a named vector so that the floats outlive the span over them.
  const std::vector<float> out = core_.arrows(dt);
  return packed(std::span<const float>(out));
}

engine::PackedFloat32Array ZelkCrowd::people_at(const std::string& key) const {
  const auto pose = core_.at(key);
  // No pose for this key gives an empty array, so the scripts must check the size before reading
  // elements.
  if (!pose) return {};
  return packed(std::span<const float>(*pose));
}

}  // namespace extension
