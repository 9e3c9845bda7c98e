/*
 * Turns the decoded state into plain lists and small status records. Most readers walk one root
 * map with `each_ref`, point a `Fields` reader at each referenced object and copy out what they
 * need, so the results hold no borrowed text. `warm_fires` is built on `structures` and
 * `settlements`, joining the two by settlement key. `BaseHeights` sits apart from the decoder: it
 * takes building records already read, and remembers one sampled height per hashed record.
 */
#include "netclient/views/records.hpp"

#include <bit>

#include "common/saturate.hpp"
#include "netclient/views/fields.hpp"
#include "sim/settlement/buildings.hpp"

namespace zelk {
namespace {

using settlement::BuildingType;

// The entries of a root map whose value is a reference, as (key, refId), in
// entry order; `visit` is called once per entry.
template <class Visit>
void each_ref(const schema::Decoder& d, std::string_view root_field, Visit&& visit) {
  const auto root = d.root_map(root_field);
  if (!root) return;
  for (const auto& [k, v] : d.map_entries(*root)) {
    if (const schema::Ref* r = schema::as_ref(v)) visit(k, r->id);
  }
}

// A missing number becomes 0, so an absent level or form can't be told from a real 0.
uint8_t byte_of(std::optional<double> v) { return v ? common::saturate_cast<uint8_t>(*v) : 0; }

// Positions in `kBuildingNames`. Both lists must keep the same order, as a field is read by number
// alone: swapping two entries in one of them would still compile and silently read the wrong
// field.
enum B : size_t { kType, kGx, kGz, kRot, kLen, kAngle, kForm, kSettlement, kY, kHp, kPad, kBFields };
constexpr std::array<std::string_view, kBFields> kBuildingNames = {"type", "gx", "gz", "rot", "len", "angle",
                                                                   "form", "settlement", "y", "hp", "pad"};

enum S : size_t { kName, kOwnerName, kX, kZ, kLevel, kCampsite, kSFields };
constexpr std::array<std::string_view, kSFields> kSettlementNames = {"name", "ownerName", "x", "z", "level",
                                                                     "campsite"};

}  // namespace

std::optional<uint32_t> map_ref(const schema::Decoder& d, std::string_view root_field, std::string_view key) {
  const auto root = d.root_map(root_field);
  if (!root) return std::nullopt;
  const schema::Val* v = d.map_entries(*root).find(std::string(key));
  const schema::Ref* r = v ? schema::as_ref(*v) : nullptr;
  if (!r) return std::nullopt;
  return r->id;
}

std::vector<Structure> structures(const schema::Decoder& d) {
  std::vector<Structure> out;
  detail::Fields f(d, kBuildingNames);
  each_ref(d, "buildings", [&](const std::string& k, uint32_t id) {
    // The result can be ignored: an object that is no structure reads as a record without fields,
    // so `kind` is empty and every number takes its default.
    f.at(id);
    const std::string_view kind = f.text(kType);
    const double gx = f.num_or(kGx, 0), gz = f.num_or(kGz, 0), rot = f.num_or(kRot, 0);
    const double len = f.num_or(kLen, 0), angle = f.num_or(kAngle, 0);
    Structure s;
    // A wall whose length is missing, zero or negative goes to the other branch and is looked up
    // by name like any other building.
    if (kind == "wall" && len > 0) {
      const auto w = settlement::wall_ends(gx, gz, angle, len);
      s.rect = {common::to_float32(w.sx), common::to_float32(w.sz), common::to_float32(w.ex),
                common::to_float32(w.ez)};
      s.wall = true;
    } else {
      const auto type = BuildingType::from_name(kind);
      // Returns from the visitor only, so an unknown kind drops this entry and the walk goes on.
      if (!type) return;
      const auto r =
          settlement::standing_rect(settlement::placed(*type, gx, gz, rot, angle, len, byte_of(f.num(kForm))));
      s.rect = {common::to_float32(r.x0), common::to_float32(r.z0), common::to_float32(r.x1),
                common::to_float32(r.z1)};
    }
    s.key = k;
    s.kind = kind;
    s.settlement = f.text(kSettlement);
    s.y = common::to_float32(f.num_or(kY, 0));
    // The default has to be full health: `warm_fires` treats anything below 0.97 as burning, so a
    // default of 0 would set every building without the field alight.
    s.hp = common::to_float32(f.num_or(kHp, 1));
    out.push_back(std::move(s));
  });
  return out;
}

std::vector<SettlementInfo> settlements(const schema::Decoder& d) {
  std::vector<SettlementInfo> out;
  detail::Fields f(d, kSettlementNames);
  each_ref(d, "settlements", [&](const std::string& k, uint32_t id) {
    f.at(id);
    const auto x = f.num(kX), z = f.num(kZ);
    if (!x || !z) return;
    std::string_view name = f.text(kName);
    if (name.empty()) name = f.text(kOwnerName);
    out.push_back({k, std::string(name), common::to_float32(*x), common::to_float32(*z), byte_of(f.num(kLevel))});
  });
  return out;
}

std::optional<MeState> me(const schema::Decoder& d, std::string_view session_id) {
  const auto p = map_ref(d, "players", session_id);
  if (!p) return std::nullopt;
  MeState m;
  m.user_id = d.str(*p, "userId").value_or("");
  m.dead = d.boolean(*p, "dead").value_or(false);
  m.riding = d.boolean(*p, "riding").value_or(false);
  m.cls = d.str(*p, "cls").value_or("");
  // The local player's own mount is keyed by the player's user id.
  if (const auto mount = map_ref(d, "mounts", m.user_id)) {
    m.bond = d.num(*mount, "bond");
    m.mount_yaw = d.num(*mount, "yaw");
  }
  // Only the presence of a reference under the user id counts; the fighter's own record is not
  // read.
  m.fighter = map_ref(d, "fighters", m.user_id).has_value();
  return m;
}

std::vector<Count> counts(const schema::Decoder& d) {
  std::vector<Count> out;
  // Object 0 is taken as the root. `get_if` accepts a null pointer, so a state without that object
  // ends here too.
  const auto* root = std::get_if<schema::Structure>(d.obj(0));
  if (!root) return out;
  const auto type = d.types.find(root->type_id);
  if (type == d.types.end()) return out;
  for (const auto& def : type->second.fields) {
    const auto ref = d.root_map(def.name);
    // A field that gives no reference is left out of the list, while a reference to a missing
    // object, or to one that is neither map nor array, is listed with 0 entries.
    if (!ref) continue;
    uint64_t n = 0;
    if (const schema::Obj* o = d.obj(*ref)) {
      if (const auto* m = std::get_if<schema::MapObj>(o)) n = m->entries.size();
      if (const auto* a = std::get_if<schema::ArrayObj>(o)) n = a->items.size();
    }
    out.push_back({def.name, n});
  }
  return out;
}

std::vector<walker::Building> buildings(const schema::Decoder& d) {
  std::vector<walker::Building> out;
  // Settlement levels by key, a campsite counting as level 0.
  std::unordered_map<std::string, uint8_t> levels;
  {
    detail::Fields s(d, kSettlementNames);
    each_ref(d, "settlements", [&](const std::string& k, uint32_t id) {
      s.at(id);
      // The campsite flag wins over the level: a campsite with level 3 is stored as 0.
      levels[k] = s.is_true(kCampsite) ? 0 : byte_of(s.num(kLevel));
    });
  }
  detail::Fields f(d, kBuildingNames);
  each_ref(d, "buildings", [&](const std::string&, uint32_t id) {
    f.at(id);
    const std::string* type_name = f.str(kType);
    const auto type = type_name ? BuildingType::from_name(*type_name) : std::nullopt;
    if (!type) return;
    walker::Building b;
    b.kind = *type;
    // Only a campfire takes over the level of its settlement. The level is part of the
    // `BaseHeights` key, so a settlement that rises a level gives new keys to its campfires and
    // leaves its other buildings cached.
    if (*type == BuildingType::kCampfire) {
      if (const std::string* home = f.str(kSettlement)) {
        if (auto it = levels.find(*home); it != levels.end()) b.level = it->second;
      }
    }
    b.gx = f.num_or(kGx, 0);
    b.gz = f.num_or(kGz, 0);
    b.rot = f.num_or(kRot, 0);
    b.angle = f.num_or(kAngle, 0);
    b.len = f.num_or(kLen, 0);
    b.y = f.num_or(kY, 0);
    b.pad = f.num_or(kPad, 0);
    b.form = byte_of(f.num(kForm));
    out.push_back(b);
  });
  return out;
}

std::vector<walker::Fire> warm_fires(const schema::Decoder& d, walker::HeightFn ground) {
  // These levels differ from those in `buildings`: a campsite keeps its own level, and a
  // settlement without a position is absent.
  std::unordered_map<std::string, uint8_t> levels;
  for (const auto& s : settlements(d)) levels[s.key] = s.level;
  std::vector<walker::Fire> out;
  for (const auto& s : structures(d)) {
    // The kind decides first: the ground is sampled only under a fire.
    double strength = 0;
    bool hearth = false;  // a longhouse's hearth warms 5 above the ground
    // The order of the tests matters. A damaged campfire stays at 0.8, and a damaged longhouse
    // burns at 1.0 on the ground whatever the level of its settlement; only an intact one gets as
    // far as the hearth.
    if (s.kind == "campfire") {
      strength = 0.8;
    } else if (s.hp < 0.97f) {
      strength = 1.0;  // a damaged building burns
    } else if (s.kind == "longhouse") {
      auto it = levels.find(s.settlement);
      // A longhouse whose settlement is unknown is treated like one below level 2 and gives no
      // warmth.
      if (it == levels.end() || it->second < 2) continue;
      strength = 0.6;
      hearth = true;
    } else {
      continue;
    }
    // The middle of the two corners, which for a wall is the middle of its run: ends (10, 4) and
    // (16, 8) give (13, 6).
    const double cx = (s.rect[0] + s.rect[2]) * 0.5f;
    const double cz = (s.rect[1] + s.rect[3]) * 0.5f;
    const double g = ground(cx, cz);
    out.push_back({cx, hearth ? g + 5 : g, cz, strength});
  }
  return out;
}

// Mixes whole 64-bit words, not single bytes. A new record field that affects the base height must
// be added to `same`, or differing records could share a height; leaving it out of the hash alone
// would only make such records evict each other.
uint64_t BaseHeights::key(const walker::Building& b) noexcept {
  const double words[] = {static_cast<double>(static_cast<int8_t>(b.kind.byte())),
                          b.gx, b.gz, b.rot, b.angle, b.len, b.y, b.pad,
                          static_cast<double>(b.level), static_cast<double>(b.form)};
  uint64_t h = 0x14650fb0739d0383ull;
  for (double w : words) h = (h ^ std::bit_cast<uint64_t>(w)) * 0x100000001b3ull;
  return h;
}

// Doubles are compared by their bits, in step with the hash. A not-a-number therefore equals
// itself and can be found again, while 0.0 and -0.0 count as different records.
bool BaseHeights::same(const walker::Building& a, const walker::Building& b) noexcept {
  auto bits = [](double v) { return std::bit_cast<uint64_t>(v); };
  return a.kind == b.kind && a.level == b.level && a.form == b.form && bits(a.gx) == bits(b.gx) &&
         bits(a.gz) == bits(b.gz) && bits(a.rot) == bits(b.rot) && bits(a.angle) == bits(b.angle) &&
         bits(a.len) == bits(b.len) && bits(a.y) == bits(b.y) && bits(a.pad) == bits(b.pad);
}

// Compares the whole record as well as the key, so a colliding entry is not reported as known.
// Nothing is sampled or stored.
bool BaseHeights::known(const walker::Building& b) const {
  const auto it = cache_.find(key(b));
  return it != cache_.end() && same(it->second.record, b);
}

double BaseHeights::base(const walker::Building& b, walker::HeightFn ground) {
  const uint64_t k = key(b);
  auto it = cache_.find(k);
  // The record is kept beside its height: two records whose keys collide
  // (the key is no cryptographic hash, and the records come from the
  // network) must not share a height.
  if (it != cache_.end() && same(it->second.record, b)) return it->second.base;
  const double h = walker::Solids::base_of(b, ground);
  // Each key holds one record, so a colliding newcomer replaces the older one. Two such records
  // used in turn are sampled anew each time, but both get their own height.
  cache_.insert_or_assign(k, Cached{b, h});
  return h;
}

std::vector<std::pair<walker::Building, double>> BaseHeights::with_bases(const std::vector<walker::Building>& list,
                                                                         walker::HeightFn ground) {
  std::vector<std::pair<walker::Building, double>> out;
  out.reserve(list.size());
  for (const auto& b : list) out.emplace_back(b, base(b, ground));
  return out;
}

}  // namespace zelk
