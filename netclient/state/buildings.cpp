/*
 * Flattens the replicated buildings into parallel arrays in a single pass. Each entry gets its
 * geometry either from the two ends of a wall run or from the standing rectangle of its kind, then
 * its settlement's level, banner and barred flag, looked up by key. Entries are skipped before the
 * first push, and one record then goes into every array, which keeps the arrays aligned.
 */
#include "netclient/state/buildings.hpp"

#include <array>
#include <cmath>
#include <string_view>

#include "common/saturate.hpp"
#include "netclient/state/sides.hpp"
#include "netclient/views/fields.hpp"
#include "sim/settlement/buildings.hpp"

namespace state {
namespace {

using settlement::BuildingType;

enum B : size_t { kType, kGx, kGz, kRot, kAngle, kLen, kY, kSettlement, kForm, kHp, kBFields };
constexpr std::array<std::string_view, kBFields> kBuildingNames = {"type", "gx",         "gz",   "rot", "angle",
                                                                   "len",  "y",          "settlement", "form", "hp"};

enum S : size_t { kCampsite, kLevel, kOwner, kBarred, kSFields };
constexpr std::array<std::string_view, kSFields> kSettlementNames = {"campsite", "level", "owner", "barred"};

// A quarter turn, as the server writes it.
constexpr double kQuarterTurn = -1.5707963267948966;

// What a building takes from its settlement; the zeros stand when the settlement can't be found.
struct Facts {
  int32_t level = 0;
  int32_t banner = 0;
  int32_t barred = 0;
};

// Narrowing to 32 bits happens here, after the geometry has been worked out in doubles.
template <size_t N>
void append(std::vector<float>& out, const std::array<double, N>& values) {
  for (const double v : values) out.push_back(common::to_float32(v));
}

}  // namespace

std::optional<BuildingExport> export_buildings(const schema::Decoder& d, const zelk::Rulers& rulers) {
  const auto buildings = d.root_map("buildings");
  if (!buildings) return std::nullopt;
  const auto settlements = d.root_map("settlements");
  // Stays null when "settlements" is absent or not a map; buildings are then still exported, with
  // zero facts.
  const schema::MapEntries* settlement_map = nullptr;
  if (settlements) {
    const schema::Obj* o = d.obj(*settlements);
    if (const auto* m = o ? std::get_if<schema::MapObj>(o) : nullptr) settlement_map = &m->entries;
  }

  BuildingExport out;
  zelk::detail::Fields b(d, kBuildingNames);
  zelk::detail::Fields s(d, kSettlementNames);
  std::string home;
  for (const auto& [key, v] : d.map_entries(*buildings)) {
    const schema::Ref* r = schema::as_ref(v);
    if (r == nullptr) continue;
    b.at(r->id);
    const std::string_view type = b.text(kType);
    const double gx = b.num_or(kGx, 0), gz = b.num_or(kGz, 0), rot = b.num_or(kRot, 0);
    const double angle = b.num_or(kAngle, 0), len = b.num_or(kLen, 0);
    const float y = common::to_float32(b.num_or(kY, 0));
    // Saturated into a byte: 300 becomes 255 and -1 becomes 0, which for a range counts as the old
    // style below.
    const auto form = common::saturate_cast<uint8_t>(b.num_or(kForm, 0));
    const auto kind = BuildingType::from_name(type);

    std::array<double, 4> xform{}, rect{};
    std::array<double, 5> wall{};
    // A wall whose length is absent, zero, negative or NaN fails this test and is handled by its
    // kind like other buildings.
    if (type == "wall" && len > 0) {
      const auto w = settlement::wall_ends(gx, gz, angle, len);
      // A run is positioned at its start with yaw 0; its direction shows only in the two ends
      // stored in `wall`.
      xform = {w.sx, w.sz, 0, y};
      wall = {w.sx, w.sz, w.ex, w.ez, len};
      // A NaN end coordinate gives way to the other end's.
      rect = {std::fmin(w.sx, w.ex), std::fmin(w.sz, w.ez), std::fmax(w.sx, w.ex), std::fmax(w.sz, w.ez)};
    } else {
      if (!kind) continue;
      const auto fp = settlement::standing_rect(settlement::placed(*kind, gx, gz, rot, angle, len, form));
      // Each step of `rot` turns by minus a quarter: 1 gives about -1.571, 2 about -3.142.
      double yaw = rot * kQuarterTurn;
      // These two types also turn by their free angle: rot 1 with angle 0.5 gives about -2.071.
      if (type == "campfire" || type == "dock") yaw = yaw - angle;
      // The position is the middle of the footprint, not gx and gz: x0 = 2 and x1 = 6 give x = 4.
      xform = {(fp.x0 + fp.x1) / 2, (fp.z0 + fp.z1) / 2, yaw, y};
      rect = {fp.x0, fp.z0, fp.x1, fp.z1};
    }

    Facts facts;
    // Declared outside the loop so that its buffer is reused; the map lookup takes a string.
    home.assign(b.text(kSettlement));
    if (settlement_map != nullptr) {
      const schema::Val* sv = settlement_map->find(home);
      const schema::Ref* sr = sv ? schema::as_ref(*sv) : nullptr;
      if (sr != nullptr) {
        s.at(sr->id);
        // A campsite keeps level 0 even when its "level" field holds a number.
        if (!s.is_true(kCampsite)) facts.level = common::saturate_cast<int32_t>(s.num_or(kLevel, 0));
        facts.banner = static_cast<int32_t>(ruler_rgb(rulers, s.text(kOwner)).value_or(0));
        facts.barred = s.is_true(kBarred) ? 1 : 0;
      }
    }

    out.keys.push_back(key);
    out.types.emplace_back(type);
    out.settlements.push_back(home);
    append(out.xforms, xform);
    append(out.cells, std::array<double, 4>{gx, gz, rot, angle});
    append(out.walls, wall);
    out.hp.push_back(common::to_float32(b.num_or(kHp, 1)));
    out.levels.push_back(facts.level);
    out.banners.push_back(facts.banner);
    append(out.rects, rect);
    out.barred.push_back(facts.barred);
    // A wall run gets here without the check for a known kind, so `kind` is tested before it is
    // read.
    out.old.push_back(kind && *kind == BuildingType::kRange && form == 0 ? 1 : 0);
  }
  return out;
}

}  // namespace state
