// The people intake: every body of the bodies snapshot, the local player,
// the shown villagers and the horses of riding bots become persons of the
// people feed, with looks built only when their inputs change.
#include <algorithm>
#include <charconv>
#include <cmath>

#include "crowd/crowd/crowd.hpp"
#include "crowd/people/looks.hpp"

namespace crowd {

namespace {

// Body flag bits read here.
constexpr int32_t kDead = 0x1;
constexpr int32_t kGuard = 0x2;
constexpr int32_t kRidingFlag = 0x4;
constexpr int32_t kCrouching = 0x8;
constexpr int32_t kGlidingFlag = 0x10;
constexpr int32_t kClimbing = 0x20;
constexpr int32_t kBoatingFlag = 0x40;
constexpr int32_t kLaden = 0x80;
constexpr int32_t kInside = 0x100;
constexpr int32_t kArmor = 0x200;
constexpr int32_t kPosedFlag = 0x100000;
// The flag bits a player's or bot's look depends on.
constexpr int32_t kLookFlags = kDead | kGlidingFlag | kLaden | kArmor;

constexpr uint32_t kNoRealmColour = 0x8A7A5A;
constexpr uint32_t kNoPartC = 0x5A4030;
constexpr uint32_t kNoPartA = 0x6E5034;
constexpr Coat kDefaultCoat{0x808080, 0x808080, 0x808080, 0x808080, 0x808080, 0x808080};
constexpr Coat kHorseCoat{0x6E4630, 0x6E4630, 0x6E4630, 0x6E4630, 0x6E4630, 0x6E4630};
// Applies to the shown villagers and to bodies whose key starts with "cit:".
constexpr float kVillagerScale = 0.92f;
constexpr uint8_t kWorkClip = 8;
constexpr float kWorkSeconds = 0.9f;

constexpr uint32_t kRealmColours[12] = {0xE0634A, 0x4A9DE0, 0xE0C04A, 0x9A5AE0, 0x4AD0A0, 0xE08A4A,
                                        0xD04A9A, 0x7AE04A, 0xE8E2D0, 0x3A4AB8, 0x8A5A2A, 0x48D8E0};

// The order of the tests is the priority when several bits are set. Flags 0x5, dead and riding,
// give kDown; 0x18, gliding and crouching, give kGliding.
uint8_t state_of(int32_t flags) noexcept {
  if (flags & kDead) return people::kDown;
  if (flags & kRidingFlag) return people::kRiding;
  if (flags & kPosedFlag) return people::kPosed;
  if (flags & kGlidingFlag) return people::kGliding;
  if (flags & kClimbing) return people::kClimbing;
  if (flags & kBoatingFlag) return people::kBoating;
  if (flags & kCrouching) return people::kCrouching;
  return people::kNormal;
}

// The person state and work sub-state of a villager state code.
std::pair<uint8_t, uint8_t> villager_state(int32_t s) noexcept {
  if (s == 1) return {people::kSeated, 0};
  if (s == 2) return {people::kCarrying, 0};
  if (s == 3) return {people::kDown, 0};
  // Codes from 10 up carry the work sub-state as their offset, cut to one byte: 12 gives 2, and
  // 266 wraps round to 0. Codes that match no test, such as 0, 7 or a negative one, fall through
  // to kNormal.
  if (s >= 10) return {people::kWorking, static_cast<uint8_t>(static_cast<uint32_t>(s - 10) & 0xFFu)};
  return {people::kNormal, 0};
}

uint32_t trade_code(std::string_view trade) noexcept {
  if (trade == "farm") return 1;
  if (trade == "wood") return 2;
  if (trade == "potter") return 3;
  if (trade == "elder") return 4;
  if (trade == "fisher") return 5;
  if (trade == "water") return 6;
  return 0;
}

// The body kind an animal's details name; -1 for none.
int body_kind_of(std::string_view details, uint32_t seed) noexcept {
  if (details == "horse") return 2;
  if (details == "aurochs") return 3;
  if (details == "deer") return seed % 3 == 0 ? 5 : 4;  // one deer in three is a stag
  if (details == "stag") return 5;
  if (details == "wolf") return 6;
  return -1;
}

// Continues an FNV-1a hash with a 32-bit value's four little-endian bytes
// and the separator.
uint32_t hash_word(uint32_t h, uint32_t v) noexcept {
  // Taking the bytes by shifts gives the same hash on a machine of either byte order.
  const char bytes[5] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                         static_cast<char>((v >> 16) & 0xFF), static_cast<char>(v >> 24), '|'};
  return people::fnv_bytes(std::string_view(bytes, 5), h);
}

uint32_t hash_text(uint32_t h, std::string_view text) noexcept {
  // The separator keeps field borders in the hash: without it the texts "ab" and "c" would hash
  // the same as "a" and "bc".
  return people::fnv_bytes("|", people::fnv_bytes(text, h));
}

template <class T>
T at_or(std::span<const T> list, std::size_t i, T fallback) noexcept {
  // Used for the looks, realms and ranks, which people_feed() leaves out of its length check and
  // which may therefore be shorter than the other lists.
  return i < list.size() ? list[i] : fallback;
}

}  // namespace

// Reads the decimal number after the last colon, or the whole text if there is none. "vil:12"
// gives 12 and "a:b:+7" gives 7, while "vil:", "vil:1x" and numbers above 4,294,967,295 give 0.
// Callers cannot tell these failures from a real 0.
uint32_t key_number(std::string_view text) noexcept {
  const std::size_t colon = text.rfind(':');
  std::string_view rest = colon == std::string_view::npos ? text : text.substr(colon + 1);
  if (rest.starts_with('+')) rest.remove_prefix(1);
  if (rest.empty()) return 0;
  uint64_t value = 0;
  for (const char c : rest) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Testing after each digit also keeps the 64-bit value from overflowing on a long run of
    // digits.
    if (value > 0xFFFFFFFFull) return 0;
  }
  return static_cast<uint32_t>(value);
}

std::array<uint32_t, 2> Crowd::colours(const Coat& c) {
  // The low half of the packed value becomes the first word and the high half the second;
  // look_words() places them in that order behind the two choice words.
  const uint64_t packed = palette_.pack(c[0], c[1], c[2], c[3], c[4], c[5]);
  return {static_cast<uint32_t>(packed), static_cast<uint32_t>(packed >> 32)};
}

std::array<uint32_t, 4> Crowd::look_words(const people::Look& look, const people::LookWords& words) {
  const auto packed = colours({look.shirt, look.skin, look.hair, look.trousers,
                               look.c.on ? look.c.colour : kNoPartC, look.a.on ? look.a.colour : kNoPartA});
  return {words.low, words.high, packed[0], packed[1]};
}

// The iterator must come from a find() of the same key. An existing entry is overwritten in place,
// so the key is copied to a string only when it is new. Callers must go on with the returned
// iterator, as the one passed in may be the end.
Crowd::LookCache::iterator Crowd::store_look(LookCache::iterator it, std::string_view key, const CachedLook& entry) {
  if (it == look_cache_.end()) return look_cache_.emplace(std::string(key), entry).first;
  it->second = entry;
  return it;
}

// Fills only what the cache and the pose supply. State, guard and sub-state change without a new
// look, so the callers set them afterwards.
people::Record Crowd::cached_record(const CachedLook& c, const float* pose) {
  people::Record r;
  r.look = c.look;
  r.x = pose[0];
  r.y = pose[1];
  r.z = pose[2];
  r.yaw = pose[3];
  r.scale = c.scale;
  r.kind = c.kind;
  r.variant = c.variant;
  return r;
}

const Coat* Crowd::coat_of(uint8_t body_kind, uint32_t seed) const {
  // The test for an empty list also protects the modulo below from a division by zero. With a list
  // of 4 coats, seed 10 picks index 2.
  if (body_kind >= coats_.size() || coats_[body_kind].empty()) return nullptr;
  const std::vector<Coat>& list = coats_[body_kind];
  return &list[seed % list.size()];
}

// Needs riders_ already sorted by people_feed(). The local player is appended after the bodies, so
// its pose wins over a body with the same key.
const std::array<float, 4>* Crowd::rider(std::string_view key) const {
  // Sorted by key, then entry order: the last of equal keys is the latest.
  auto [lo, hi] = std::equal_range(riders_.begin(), riders_.end(), KeyPose{key, 0, {}},
                                   [](const KeyPose& a, const KeyPose& b) { return a.key < b.key; });
  return lo == hi ? nullptr : &std::prev(hi)->pose;
}

// Runs one frame of intake between next_frame() and end() of the people state. On return, taken[i]
// is 1 for a body dealt with here, even if it is deliberately not shown, and 0 for one left to
// others.
void Crowd::people_feed(const Bodies& f, float dt, float delay, std::vector<uint8_t>& taken) {
  std::size_t n = static_cast<std::size_t>(std::max<int64_t>(f.count, 0));
  // The shortest of the required lists sets the number of bodies, so the put methods can index
  // them unchecked. A pose takes four floats, hence the division. A negative count becomes 0.
  n = std::min({n, f.keys.size(), f.kinds.size(), f.flags.size(), f.names.size(), f.details.size(),
                f.sides.size(), f.xforms.size() / 4});
  taken.assign(n, 0);

  // Rider poses are gathered in a pass of their own because a mount can come before its rider in
  // the list, and put_animal() needs the rider's pose at once.
  riders_.clear();
  for (std::size_t i = 0; i < n; ++i) {
    const int32_t flags = f.flags[i];
    if (f.kinds[i] == 0 && (flags & kRidingFlag) && !(flags & kDead)) {
      const float* p = f.xforms.data() + 4 * i;
      riders_.push_back({f.keys[i], riders_.size(), {p[0], p[1], p[2], p[3]}});
    }
  }
  if ((f.me_flags & kRidingFlag) && f.me_xform.size() >= 4 && !f.me_key.empty())
    riders_.push_back({f.me_key, riders_.size(), {f.me_xform[0], f.me_xform[1], f.me_xform[2], f.me_xform[3]}});
  // Not a stable sort: that would allocate a buffer each frame.
  std::sort(riders_.begin(), riders_.end(), [](const KeyPose& a, const KeyPose& b) {
    // The entry order breaks ties between equal keys, which gives rider() its rule that the latest
    // one wins although the sort is not stable.
    return a.key != b.key ? a.key < b.key : a.order < b.order;
  });

  people_state_.next_frame();

  // Sorted because put_body() looks keys up here by binary search.
  hidden_.assign(f.vil_hide.begin(), f.vil_hide.end());
  std::sort(hidden_.begin(), hidden_.end());
  horses_.clear();

  // Bodies go first because put_person() collects in horses_ the riding bots that put_horses()
  // needs. Swings and draws follow once the persons have been put.
  for (std::size_t i = 0; i < n; ++i) put_body(f, i, taken);
  put_local(f);
  put_villagers(f);
  put_horses(f);
  queue_swings(f, delay);
  for (const std::string_view key : f.draws) people_state_.draw(key, 1);

  const float step = dt > 0 ? std::min(dt, kMaxStep) : 0.0f;  // NaN counts as 0
  // The generator is held for the call, whoever else lets it go.
  const std::shared_ptr<const world::WorldGen> generator = generator_;
  // The lambda holds only a raw pointer; the shared pointer above keeps the generator alive until
  // end() has used it.
  auto terrain = [g = generator.get()](float x, float z) {
    return std::pair{static_cast<float>(g->height_at(x, z)), static_cast<float>(g->water_at(x, z))};
  };
  // Used only when there is no generator but flat_ is set; with neither, the ground function stays
  // empty. The zero levels merely let the lambda be built in every case.
  auto flat = [levels = flat_.value_or(std::pair{0.0f, 0.0f})](float, float) { return levels; };
  people::GroundFn ground;
  if (generator)
    ground = people::GroundFn(terrain);
  else if (flat_)
    ground = people::GroundFn(flat);
  people_state_.end(people_clips_, ground, step);
  prune_looks();
}

void Crowd::put_body(const Bodies& f, std::size_t i, std::vector<uint8_t>& taken) {
  const std::string_view key = f.keys[i];
  const int32_t flags = f.flags[i];
  // Bodies inside and hidden ones are marked as taken but never put, so they are not shown and are
  // not left over for others either.
  if (flags & kInside) {
    taken[i] = 1;
    return;
  }
  if (!hidden_.empty() && std::binary_search(hidden_.begin(), hidden_.end(), key)) {
    taken[i] = 1;
    return;
  }
  const float* pose = f.xforms.data() + 4 * i;
  const int32_t kind = f.kinds[i];
  if (kind == 0 || kind == 1)
    put_person(f, i, key, kind, flags, pose, taken);
  else if (kind == 2)
    put_animal(f, i, key, flags, pose, taken);
}

void Crowd::put_person(const Bodies& f, std::size_t i, std::string_view key, int32_t kind, int32_t flags,
                       const float* pose, std::vector<uint8_t>& taken) {
  const bool dead = (flags & kDead) != 0;
  // Only the index is kept; put_horses() adds the horse after all bodies. A dead bot gets none.
  if (kind == 1 && (flags & kRidingFlag) && !dead) horses_.push_back(i);
  const std::string_view look_text = at_or(f.looks, i, std::string_view());
  const std::string_view name = f.names[i];
  const std::string_view details = f.details[i];
  const int32_t realm = at_or(f.realms, i, int32_t{-1});
  const int32_t rank = at_or(f.ranks, i, int32_t{0});

  // The signature must cover every input the look is built from, or a change would leave the old
  // look in the cache. Pose and flags outside kLookFlags stay out of it, so walking or crouching
  // does not cause a rebuild.
  uint32_t sig = hash_text(people::kFnvBasis, name);
  sig = hash_text(sig, look_text);
  sig = hash_text(sig, details);
  sig = hash_word(sig, static_cast<uint32_t>(flags & kLookFlags));
  sig = hash_word(sig, static_cast<uint32_t>(realm));
  sig = hash_word(sig, static_cast<uint32_t>(rank));

  auto it = look_cache_.find(key);
  if (it == look_cache_.end() || it->second.signature != sig) {
    ++looks_built_;
    const people::Item item = people::item_of(details);
    people::Look look;
    float scale = 1.0f;
    if (kind == 0) {
      look = people::plain_look(people::choice_from(look_text, name));
    } else if (key.starts_with("cit:")) {
      const std::string_view rest = key.substr(4);
      look = people::villager_look(rest, key_number(rest)).first;
      scale = kVillagerScale;
    } else if (key.starts_with("shade:")) {
      look = people::shroud_look(key);
    } else {
      // Realms beyond the twelfth colour start over: realm 13 takes index 1. A missing or negative
      // realm gets the neutral colour.
      const uint32_t colour = realm >= 0 ? kRealmColours[realm % 12] : kNoRealmColour;
      look = people::soldier_look(name, colour, rank > 0 ? static_cast<uint32_t>(rank) : 0u);
    }
    people::LookAttrs attrs;
    attrs.item = item.code;
    attrs.armor = (flags & kArmor) ? 1 : 0;
    // Death drops the load and the glider from the look, which is why kDead is one of the
    // kLookFlags.
    attrs.laden = (flags & kLaden) && !dead ? 1 : 0;
    attrs.gliding = (flags & kGlidingFlag) && !dead ? 1 : 0;
    const people::LookWords words = people::choices(look, attrs);
    it = store_look(it, key, {sig, look_words(look, words), static_cast<uint8_t>(look.female ? 1 : 0), item.variant,
                              scale});
  }
  people::Record r = cached_record(it->second, pose);
  // State and guard are read from the flags each frame, outside the cache, so they follow the body
  // even when its look is reused.
  r.state = state_of(flags);
  r.guard = (flags & kGuard) ? 1 : 0;
  taken[i] = 1;
  people_state_.put(key, r);
}

void Crowd::put_animal(const Bodies& f, std::size_t i, std::string_view key, int32_t flags, const float* pose,
                       std::vector<uint8_t>& taken) {
  const std::string_view look_text = at_or(f.looks, i, std::string_view());
  const bool mount = key.starts_with("mount:");
  // A mount with a look text is seeded by that text, so its coat does not depend on its key. Other
  // animals use their key, and the seed also decides between deer and stag.
  const uint32_t seed = people::fnv(mount && !look_text.empty() ? look_text : key);
  const int body = body_kind_of(f.details[i], seed);
  // Returning before taken[i] is set is what leaves the body to the scripts.
  if (body < 0) return;  // no animal the crowd draws: the scripts do
  std::array<float, 4> at{pose[0], pose[1], pose[2], pose[3]};
  if (mount) {
    const std::string_view rider_key = f.sides[i];
    if (!rider_key.empty()) {
      const std::array<float, 4>* r = rider(rider_key);
      if (r == nullptr) {
        // Ridden by somebody not shown as riding: kept hidden.
        taken[i] = 1;
        return;
      }
      // A ridden mount takes its rider's pose instead of its own, so the two cannot drift apart.
      at = *r;
    }
  }
  const Coat* coat = coat_of(static_cast<uint8_t>(body), seed);
  const auto packed = colours(coat ? *coat : kDefaultCoat);
  people::Record r;
  r.look = {0, 0, packed[0], packed[1]};
  r.x = at[0];
  r.y = at[1];
  r.z = at[2];
  r.yaw = at[3];
  r.scale = 1.0f;
  r.state = (flags & kDead) ? people::kDown : people::kNormal;
  r.kind = static_cast<uint8_t>(body);
  taken[i] = 1;
  people_state_.put(key, r);
}

// Puts the local player under kLocalKey, building the look anew each frame without the cache.
// Fewer than four pose floats mean there is no local player to put, and then strike and draw are
// skipped too.
void Crowd::put_local(const Bodies& f) {
  if (f.me_xform.size() < 4) return;
  // Keeps the low 32 bits of the flags, where the bits tested here lie; the detour through
  // unsigned types makes the cut explicit.
  const auto flags = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(f.me_flags)));
  const people::Look look = people::plain_look(people::choice_from(f.me_look, f.me_name));
  const people::Item item = people::item_of(f.me_weapon);
  people::LookAttrs attrs;
  attrs.item = item.code;
  attrs.armor = (flags & kArmor) ? 1 : 0;
  attrs.gliding = (flags & kGlidingFlag) ? 1 : 0;
  const people::LookWords words = people::choices(look, attrs);
  people::Record r;
  r.look = look_words(look, words);
  r.x = f.me_xform[0];
  r.y = f.me_xform[1];
  r.z = f.me_xform[2];
  r.yaw = f.me_xform[3];
  r.scale = 1.0f;
  r.state = state_of(flags);
  r.kind = look.female ? 1 : 0;
  r.variant = item.variant;
  r.guard = (flags & kGuard) ? 1 : 0;
  people_state_.put(kLocalKey, r);
  // The player's own strike starts without delay, unlike the swings of others in queue_swings().
  if (!f.me_strike.empty()) {
    const people::Strike s = people::strike_secs(f.me_strike, false, kSwingReferenceMs);
    people_state_.strike(kLocalKey, people::strike_of(f.me_strike), 0.0f, s.seconds);
  }
  // Three cases: no value leaves the drawn state alone, true draws and false puts away.
  if (f.me_draw) people_state_.draw(kLocalKey, *f.me_draw ? 1 : 0);
}

void Crowd::put_villagers(const Bodies& f) {
  // As for the bodies, the shortest list sets the count, with four pose floats to a villager.
  const std::size_t m = std::min({f.vil_keys.size(), f.vil_states.size(), f.vil_items.size(),
                                  f.vil_loads.size(), f.vil_trades.size(), f.vil_xforms.size() / 4});
  for (std::size_t j = 0; j < m; ++j) {
    const std::string_view key = f.vil_keys[j];
    const std::string_view item_text = f.vil_items[j];
    const std::string_view trade = f.vil_trades[j];
    const auto load = static_cast<uint32_t>(f.vil_loads[j]);
    const auto [state, sub_state] = villager_state(f.vil_states[j]);

    // Ten characters hold the largest 32-bit number, 4294967295. No terminating zero is written,
    // so the end pointer marks the length.
    char digits[10];
    const auto end = std::to_chars(digits, digits + sizeof digits, load).ptr;
    text_.assign(item_text);
    text_.push_back('|');
    text_.append(digits, end);
    text_.push_back('|');
    text_.append(trade);
    // Item "axe", load 3 and trade "wood" are hashed as "axe|3|wood". The key is not part of it
    // because the cache is already looked up by key. The text buffer is reused between villagers
    // to save allocations.
    const uint32_t sig = people::fnv(text_);

    auto it = look_cache_.find(key);
    if (it == look_cache_.end() || it->second.signature != sig) {
      ++looks_built_;
      const std::string_view rest = key.starts_with("vil:") ? key.substr(4) : key;
      people::Look look = people::villager_look(rest, key_number(rest)).first;
      if (trade == "fisher" && look.style == 4) look.style = 0;
      const uint32_t item = people::item_of(item_text).code;
      people::LookAttrs attrs;
      attrs.item = item;
      attrs.trade = trade_code(trade);
      attrs.load = load;
      const people::LookWords words = people::choices(look, attrs);
      // The variant only tells whether an item is held, unlike put_person(), which stores the
      // item's own variant.
      it = store_look(it, key, {sig, look_words(look, words), static_cast<uint8_t>(look.female ? 1 : 0),
                                static_cast<uint8_t>(item != 0 ? 1 : 0), kVillagerScale});
    }
    people::Record r = cached_record(it->second, f.vil_xforms.data() + 4 * j);
    r.state = state;
    r.sub_state = sub_state;
    people_state_.put(key, r);
  }
  // The work strokes of the last villager step, once each.
  for (const std::string_view key : f.vil_work) people_state_.strike(key, kWorkClip, 0.0f, kWorkSeconds);
}

void Crowd::put_horses(const Bodies& f) {
  for (const std::size_t i : horses_) {
    // The prefix gives the horse a key of its own, so it does not replace its rider in the people
    // state. The same text seeds the coat, which therefore stays the same from frame to frame.
    text_.assign("ride:");
    text_.append(f.keys[i]);
    const Coat* coat = coat_of(2, people::fnv(text_));
    const auto packed = colours(coat ? *coat : kHorseCoat);
    // Horse and bot share one pose, read from the same body entry.
    const float* pose = f.xforms.data() + 4 * i;
    people::Record r;
    r.look = {0, 0, packed[0], packed[1]};
    r.x = pose[0];
    r.y = pose[1];
    r.z = pose[2];
    r.yaw = pose[3];
    r.scale = 1.0f;
    r.kind = 2;
    people_state_.put(text_, r);
  }
}

void Crowd::queue_swings(const Bodies& f, float delay) {
  // Leaves early so that frames without swings do not pay for indexing and sorting all keys.
  if (f.swings.empty()) return;
  // The first index of each key in the whole key list.
  key_index_.clear();
  // Covers all keys rather than the bodies counted by people_feed(), so an index may lie beyond
  // the details and is checked below.
  for (std::size_t k = 0; k < f.keys.size(); ++k) key_index_.push_back({f.keys[k], k});
  std::sort(key_index_.begin(), key_index_.end(), [](const KeyIndex& a, const KeyIndex& b) {
    return a.key != b.key ? a.key < b.key : a.index < b.index;
  });
  for (const std::string_view key : f.swings) {
    // Equal keys are sorted by index, so the lower bound lands on the first occurrence. A key that
    // is not in the list is skipped.
    const auto it = std::lower_bound(key_index_.begin(), key_index_.end(), KeyIndex{key, 0},
                                     [](const KeyIndex& a, const KeyIndex& b) { return a.key < b.key; });
    if (it == key_index_.end() || it->key != key) continue;
    // A key list longer than its details says nothing of the held item.
    if (it->index >= f.details.size()) continue;
    const std::string_view details = f.details[it->index];
    const bool known = key.starts_with("bot:") || key.starts_with("unit:");
    const people::Strike s = people::strike_secs(details, known, kSwingReferenceMs);
    people_state_.strike(key, people::strike_of(details), delay, s.seconds);
  }
}

void Crowd::prune_looks() {
  // Pruning waits until the cache is well above the number of persons, so that the full scan is
  // rare: with 100 persons it starts above 456 entries. It then drops the looks of keys without a
  // person; one that returns later is simply rebuilt.
  if (look_cache_.size() <= 2 * people_state_.size() + 256) return;
  std::erase_if(look_cache_, [this](const auto& entry) { return people_state_.get(entry.first) == nullptr; });
}

}  // namespace crowd
