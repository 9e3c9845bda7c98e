/*
 * Turns the decoded replicated state into plain records through a field reader that is moved from
 * structure to structure. Each list reader sets up such a reader for its root map, and
 * each_structure places it on an entry before the callback builds a record from it. read_snapshot
 * resolves the own player first, gives up without one, and otherwise combines the three lists with
 * the root's growth value.
 */
#include "netclient/settle/state.hpp"

#include <array>
#include <string>

#include "netclient/views/fields.hpp"

namespace settle::net {
namespace {

// Calls visit(key) for each entry of the root map `name` whose value refers
// to a structure, in entry order, with `f` reading that structure.
template <class Visit>
void each_structure(const schema::Decoder& d, std::string_view name, zelk::detail::Fields& f, Visit&& visit) {
  const auto root = d.root_map(name);
  if (!root) return;
  for (const auto& [key, value] : d.map_entries(*root)) {
    // The reader is moved to the entry before visit runs, so callbacks read through the same `f`
    // and need only the key. An entry that is no reference, or that the reader can't be placed on,
    // produces no record.
    const schema::Ref* r = schema::as_ref(value);
    if (r != nullptr && f.at(r->id)) visit(key);
  }
}

// Entries of the root map `name` (0 without it), to reserve room for them.
size_t entries_of(const schema::Decoder& d, std::string_view name) {
  // Skipped entries are counted too, so this is an upper bound on the records and the reserved
  // vector doesn't grow while it is filled.
  const auto root = d.root_map(name);
  return root ? d.map_entries(*root).size() : 0;
}

std::string text_of(const zelk::detail::Fields& f, size_t name) { return std::string(f.text(name)); }

// The enumerators index the name array below, so both must keep the same order. A name too few
// still compiles and leaves an empty last name.
enum P : size_t { kUserId, kRealm, kOwnSettlement, kPFields };
constexpr std::array<std::string_view, kPFields> kPlayerNames = {"userId", "realm", "settlement"};

enum T : size_t { kOwner, kTileSettlement, kTFields };
constexpr std::array<std::string_view, kTFields> kTileNames = {"owner", "settlement"};

enum S : size_t { kX, kZ, kSFields };
constexpr std::array<std::string_view, kSFields> kSettlementNames = {"x", "z"};

enum B : size_t { kType, kSettlement, kGx, kGz, kRot, kAngle, kLen, kY, kForm, kBFields };
constexpr std::array<std::string_view, kBFields> kBuildingNames = {"type", "settlement", "gx",  "gz",  "rot",
                                                                   "angle", "len",       "y",   "form"};

}  // namespace

std::optional<Own> read_own(const schema::Decoder& d, std::string_view session_id) {
  const auto players = d.root_map("players");
  if (!players) return std::nullopt;
  const schema::Val* v = d.map_entries(*players).find(std::string(session_id));
  const schema::Ref* r = v != nullptr ? schema::as_ref(*v) : nullptr;
  const schema::Obj* o = r != nullptr ? d.obj(r->id) : nullptr;
  // The structure check is made here because the result of `f.at` below is not looked at.
  if (o == nullptr || !std::holds_alternative<schema::Structure>(*o)) return std::nullopt;
  zelk::detail::Fields f(d, kPlayerNames);
  f.at(r->id);
  return Own{text_of(f, kUserId), text_of(f, kRealm), text_of(f, kOwnSettlement)};
}

std::vector<TileRec> read_tiles(const schema::Decoder& d) {
  std::vector<TileRec> out;
  out.reserve(entries_of(d, "tiles"));
  zelk::detail::Fields f(d, kTileNames);
  each_structure(d, "tiles", f, [&](const std::string& key) {
    out.push_back({key, text_of(f, kOwner), text_of(f, kTileSettlement)});
  });
  return out;
}

std::vector<SettlementRec> read_settlements(const schema::Decoder& d) {
  std::vector<SettlementRec> out;
  out.reserve(entries_of(d, "settlements"));
  zelk::detail::Fields f(d, kSettlementNames);
  each_structure(d, "settlements", f, [&](const std::string& key) {
    // A settlement without a numeric coordinate is placed at 0 on that axis, while the building
    // numbers below get no default here.
    out.push_back({key, f.num_or(kX, 0), f.num_or(kZ, 0)});
  });
  return out;
}

std::vector<BuildingRec> read_buildings(const schema::Decoder& d) {
  std::vector<BuildingRec> out;
  out.reserve(entries_of(d, "buildings"));
  zelk::detail::Fields f(d, kBuildingNames);
  each_structure(d, "buildings", f, [&](const std::string& key) {
    BuildingRec b;
    b.key = key;
    b.type = text_of(f, kType);
    b.settlement = text_of(f, kSettlement);
    b.gx = f.num(kGx);
    b.gz = f.num(kGz);
    b.rot = f.num(kRot);
    b.angle = f.num(kAngle);
    b.len = f.num(kLen);
    b.y = f.num(kY);
    b.form = f.num(kForm);
    out.push_back(std::move(b));
  });
  return out;
}

std::optional<Snapshot> read_snapshot(const schema::Decoder& d, std::string_view session_id) {
  // Read first, so that a missing player ends the call before the three maps are copied.
  auto own = read_own(d, session_id);
  if (!own) return std::nullopt;
  Snapshot s;
  s.own = std::move(*own);
  s.tiles = read_tiles(d);
  s.settlements = read_settlements(d);
  s.buildings = read_buildings(d);
  // Id 0 is the root object itself.
  s.growth = d.num(0, "growth");
  return s;
}

}  // namespace settle::net
