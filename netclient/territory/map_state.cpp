/*
 * Turns five root collections of the decoded state into one plain record. Each block of
 * read_map_state pairs a field reader with a name table, and each_structure hands its visitor the
 * key and refId of the entries that hold structures; the visitor points the reader at that id and
 * copies the fields out. The blocks share only the decoder and the result, so none depends on
 * another having run.
 */
#include "netclient/territory/map_state.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <variant>

#include "netclient/views/fields.hpp"

namespace zelk {

namespace {

// Calls visit(key, refId) for every entry of the root collection `field`
// (a map, or an array whose keys are empty) whose value refers to a
// structure, in entry order.
template <class Visit>
void each_structure(const schema::Decoder& d, std::string_view field, Visit&& visit) {
  const auto root = d.root_map(field);
  if (!root) return;
  const schema::Obj* obj = d.obj(*root);
  if (!obj) return;
  // A reference may name an object that is not in the table; obj then gives null and the entry is
  // skipped.
  const auto is_structure = [&d](uint32_t id) {
    const schema::Obj* o = d.obj(id);
    return o && std::holds_alternative<schema::Structure>(*o);
  };
  if (const auto* map = std::get_if<schema::MapObj>(obj)) {
    for (const auto& [key, value] : map->entries) {
      const schema::Ref* ref = schema::as_ref(value);
      if (ref && is_structure(ref->id)) visit(std::string_view(key), ref->id);
    }
  } else if (std::holds_alternative<schema::ArrayObj>(*obj)) {
    for (uint32_t id : d.array_refs(*root)) {
      if (is_structure(id)) visit(std::string_view(), id);
    }
  }
}

// The enumerators index the name array below, so both lists must keep the same order; the last
// enumerator is the count that sizes the array.
enum PlayerField : std::size_t { kRealm, kUserId, kPlayerFields };
constexpr std::array<std::string_view, kPlayerFields> kPlayerNames = {"realm", "userId"};

enum TileField : std::size_t { kTileOwner, kTileSettlement, kTileFields };
constexpr std::array<std::string_view, kTileFields> kTileNames = {"owner", "settlement"};

// For example kX is 4, and entry 4 of kSettlementNames is "x"; a field inserted in only one list
// would shift all later reads.
enum SettlementField : std::size_t {
  kOwner,
  kOwnerName,
  kName,
  kLevel,
  kX,
  kZ,
  kSafeUntil,
  kColony,
  kCampsite,
  kSettlementFields
};
constexpr std::array<std::string_view, kSettlementFields> kSettlementNames = {
    "owner", "ownerName", "name", "level", "x", "z", "safeUntil", "colony", "campsite"};

enum RelationField : std::size_t { kStatus, kRelationFields };
constexpr std::array<std::string_view, kRelationFields> kRelationNames = {"status"};

enum BattleField : std::size_t { kAttacker, kDefender, kBattleFields };
constexpr std::array<std::string_view, kBattleFields> kBattleNames = {"attacker", "defender"};

}  // namespace

territory::MapState read_map_state(const schema::Decoder& d, std::string_view session_id) {
  territory::MapState out;

  {
    detail::Fields f(d, kPlayerNames);
    bool found = false;
    each_structure(d, "players", [&](std::string_view key, uint32_t id) {
      // The walk cannot be stopped from here, so `found` makes the first match win and the rest
      // pass by. Array entries have empty keys and match no non-empty session id.
      if (found || key != session_id) return;
      found = true;
      f.at(id);
      // A player with realm "" and userId "u7" gets "u7" as `me`.
      const std::string_view realm = f.text(kRealm);
      out.me = std::string(realm.empty() ? f.text(kUserId) : realm);
    });
  }
  {
    detail::Fields f(d, kTileNames);
    each_structure(d, "tiles", [&](std::string_view key, uint32_t id) {
      f.at(id);
      out.tiles.push_back({std::string(key), std::string(f.text(kTileOwner)), std::string(f.text(kTileSettlement))});
    });
  }
  {
    detail::Fields f(d, kSettlementNames);
    each_structure(d, "settlements", [&](std::string_view key, uint32_t id) {
      // One reader serves the whole collection, so it must be moved to this entry before any field
      // is read.
      f.at(id);
      territory::Settlement s;
      s.id = std::string(key);
      s.owner = f.text(kOwner);
      s.owner_name = f.text(kOwnerName);
      // Without a string in the field, the name keeps the record's default.
      if (const std::string* name = f.str(kName)) s.name = *name;
      s.level = f.num(kLevel);
      s.x = f.num_or(kX, 0.0);
      s.z = f.num_or(kZ, 0.0);
      s.safe_until = f.num_or(kSafeUntil, 0.0);
      s.colony = f.is_true(kColony);
      s.campsite = f.is_true(kCampsite);
      out.settlements.push_back(std::move(s));
    });
  }
  {
    detail::Fields f(d, kRelationNames);
    each_structure(d, "relations", [&](std::string_view key, uint32_t id) {
      f.at(id);
      out.relations.push_back({std::string(key), std::string(f.text(kStatus))});
    });
  }
  {
    detail::Fields f(d, kBattleNames);
    // Battles carry no id, so the key is dropped.
    each_structure(d, "battles", [&](std::string_view, uint32_t id) {
      f.at(id);
      out.battles.push_back({std::string(f.text(kAttacker)), std::string(f.text(kDefender))});
    });
  }
  return out;
}

}  // namespace zelk
