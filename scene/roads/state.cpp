/*
 * Flattens the decoded state into one snapshot by walking four root maps in turn. For each map a
 * field reader is made once from that map's name table, then moved from record to record with
 * at(), and fields are read by their position in the table. Settlements and buildings fill
 * structs, while tiles and relations share a helper that pairs each entry's key with a single
 * text.
 */
#include "scene/roads/state.hpp"

#include <array>
#include <string_view>

#include "common/saturate.hpp"
#include "netclient/views/fields.hpp"
#include "sim/settlement/buildings.hpp"

namespace roads {
namespace {

// The (key, refId) of every entry of a root map whose value is a reference,
// in entry order.
template <class Visit>
void each_ref(const schema::Decoder& d, std::string_view root, Visit&& visit) {
  const auto map = d.root_map(root);
  if (!map) return;
  for (const auto& [key, value] : d.map_entries(*map)) {
    if (const schema::Ref* r = schema::as_ref(value)) visit(key, r->id);
  }
}

// Each enumerator is the position of its name in the table below, so both must change together:
// kLevel is 3 and "level" stands at index 3. kSettleFields stays last because it sizes the table.
enum SettleField : std::size_t { kOwner, kX, kZ, kLevel, kColony, kCampsite, kSettleFields };
constexpr std::array<std::string_view, kSettleFields> kSettleNames = {"owner", "x",      "z",
                                                                      "level", "colony", "campsite"};

enum BuildingField : std::size_t { kType, kSettlement, kGx, kGz, kRot, kAngle, kLen, kForm, kBuildingFields };
constexpr std::array<std::string_view, kBuildingFields> kBuildingNames = {"type", "settlement", "gx",  "gz",
                                                                          "rot",  "angle",      "len", "form"};

constexpr std::array<std::string_view, 1> kTileNames = {"owner"};
constexpr std::array<std::string_view, 1> kRelationNames = {"status"};

// Key -> the one text field of every entry of a root map.
std::vector<std::pair<std::string, std::string>> texts(const schema::Decoder& d, std::string_view root,
                                                       std::span<const std::string_view> name) {
  std::vector<std::pair<std::string, std::string>> out;
  zelk::detail::Fields f(d, name);
  each_ref(d, root, [&](const std::string& key, uint32_t id) {
    // The reader has to stand on this record before text(0) is read, as one reader serves the
    // whole map.
    f.at(id);
    out.emplace_back(key, std::string(f.text(0)));
  });
  return out;
}

}  // namespace

Snap read_snap(const schema::Decoder& d) {
  Snap snap;
  {
    zelk::detail::Fields f(d, kSettleNames);
    each_ref(d, "settlements", [&](const std::string& key, uint32_t id) {
      f.at(id);
      Settle s;
      s.id = key;
      s.owner = f.text(kOwner);
      s.x = f.num_or(kX, 0);
      s.z = f.num_or(kZ, 0);
      s.level = f.num_or(kLevel, 0);
      s.colony = f.is_true(kColony);
      s.campsite = f.is_true(kCampsite);
      snap.settles.push_back(std::move(s));
    });
  }
  {
    zelk::detail::Fields f(d, kBuildingNames);
    // The entry's key is not kept; a building is tied to its settlement only by the "settlement"
    // text.
    each_ref(d, "buildings", [&](const std::string&, uint32_t id) {
      f.at(id);
      const std::string* type = f.str(kType);
      const auto kind = type ? settlement::BuildingType::from_name(*type) : std::nullopt;
      // A missing type and an unknown name both end here. The return leaves only the visitor, so
      // the walk goes on with the next building.
      if (!kind) return;
      Bld b;
      b.kind = kind->byte();
      // Saturating, so a form of 300 becomes 255 instead of wrapping to another form.
      b.form = common::saturate_cast<uint8_t>(f.num_or(kForm, 0));
      b.gx = f.num_or(kGx, 0);
      b.gz = f.num_or(kGz, 0);
      b.rot = f.num_or(kRot, 0);
      b.angle = f.num_or(kAngle, 0);
      b.len = f.num_or(kLen, 0);
      b.settlement = f.text(kSettlement);
      snap.blds.push_back(std::move(b));
    });
  }
  // An entry without an owner still yields a pair, with empty text.
  snap.tiles = texts(d, "tiles", kTileNames);
  snap.relations = texts(d, "relations", kRelationNames);
  return snap;
}

}  // namespace roads
