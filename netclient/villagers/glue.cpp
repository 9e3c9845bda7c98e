/*
 * Turns the decoded state into the snapshot that the villagers work from. The reading takes three
 * passes: settlements become homes, battles add to the dangers that raids began, and buildings
 * come last because farms, docks and campfires are attached to homes already collected. Each pass
 * binds one field reader to a table of names and moves it from structure to structure. Results
 * gather in locals and replace the members only at the end.
 */
#include "netclient/villagers/glue.hpp"

#include <array>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "common/saturate.hpp"
#include "netclient/views/fields.hpp"
#include "sim/settlement/placement.hpp"

namespace villagers_net {
namespace {

using settlement::BuildingType;
using zelk::detail::Fields;

// Calls visit(key, fields) for each entry of the root collection `name`
// whose value is a reference to a structure, with `f` moved onto it.
template <class Visit>
void each_structure(const schema::Decoder& d, std::string_view name, Fields& f, Visit&& visit) {
  const auto root = d.root_map(name);
  if (!root) return;
  for (const auto& [key, v] : d.map_entries(*root)) {
    const schema::Ref* r = schema::as_ref(v);
    // The visitor gets only the key and reads fields through the caller's own `f`, so it must
    // capture the same object that is moved here.
    if (r && f.at(r->id)) visit(key);
  }
}

// Each enumerator is the position of its name in the array below, so the two must change together
// or a field is read under another's name.
enum S : size_t { kSx, kSz, kCitizens, kRaided, kRaidX, kRaidZ, kSFields };
constexpr std::array<std::string_view, kSFields> kSettlementNames = {"x", "z", "citizens", "raided", "raidX", "raidZ"};

enum W : size_t { kPhase, kWx, kWz, kWFields };
constexpr std::array<std::string_view, kWFields> kBattleNames = {"phase", "x", "z"};

enum B : size_t { kType, kSettlement, kGx, kGz, kRot, kAngle, kLen, kForm, kBFields };
constexpr std::array<std::string_view, kBFields> kBuildingNames = {"type",  "settlement", "gx",  "gz",
                                                                   "rot",   "angle",      "len", "form"};

}  // namespace

bool is_night(std::optional<double> time_of_day) noexcept {
  // A NaN fails both comparisons and so counts as day.
  return time_of_day && (*time_of_day < kDawn || *time_of_day > kDusk);
}

void Glue::read(const schema::Decoder& d) {
  std::vector<villagers::Home> next;
  std::vector<villagers::XZ> danger_list;
  std::vector<Rect> rects;
  std::vector<Wall> walls;

  {
    Fields f(d, kSettlementNames);
    each_structure(d, "settlements", f, [&](const std::string& key) {
      villagers::Home h;
      h.id = key;
      h.x = f.num_or(kSx, 0);
      h.z = f.num_or(kSz, 0);
      h.citizens = f.num_or(kCitizens, 0);
      // A raid without its own coordinates is placed at the settlement's position.
      if (f.is_true(kRaided)) danger_list.push_back({f.num_or(kRaidX, h.x), f.num_or(kRaidZ, h.z)});
      next.push_back(std::move(h));
    });
  }
  {
    Fields f(d, kBattleNames);
    each_structure(d, "battles", f, [&](const std::string&) {
      if (f.text(kPhase) == "over") return;
      danger_list.push_back({f.num_or(kWx, 0), f.num_or(kWz, 0)});
    });
  }

  // Settlement ids are the keys of one map, so each names one home.
  std::unordered_map<std::string_view, size_t> home_of;
  // The keys are views into the ids held by `next`, so `next` must not grow or be reordered while
  // this index is in use.
  home_of.reserve(next.size());
  for (size_t i = 0; i < next.size(); ++i) home_of.emplace(next[i].id, i);

  {
    Fields f(d, kBuildingNames);
    each_structure(d, "buildings", f, [&](const std::string&) {
      const std::string_view t = f.text(kType);
      const double gx = f.num_or(kGx, 0), gz = f.num_or(kGz, 0);
      const double angle = f.num_or(kAngle, 0);
      const std::optional<double> len = f.num(kLen);
      // A wall of no length is a building like any other (a post).
      if (t == "wall" && len && *len > 0) {
        walls.push_back({gx, gz, angle, *len});
        return;
      }
      const auto kind = BuildingType::from_name(t);
      if (!kind) return;
      settlement::Placed p;
      p.gx = gx;
      p.gz = gz;
      p.rot = f.num_or(kRot, 0);
      p.angle = angle;
      p.len = len.value_or(0);
      p.kind = *kind;
      p.form = common::saturate_cast<uint8_t>(f.num_or(kForm, 0));
      const Rect r = settlement::standing_rect(p);
      rects.push_back(r);

      // The rectangle is already stored, so a building of an unknown settlement still blocks
      // ground; it just adds nothing to a home.
      const auto home = home_of.find(f.text(kSettlement));
      if (home == home_of.end()) return;
      villagers::Home& h = next[home->second];
      if (*kind == BuildingType::kFarm) {
        h.farms.push_back(r);
      } else if (*kind == BuildingType::kDock) {
        const auto ends = settlement::placement::dock_ends(*kind, gx, gz, p.rot, angle);
        h.docks.push_back({ends.inner, ends.outer});
      } else if (*kind == BuildingType::kCampfire) {
        // The later campfire of a settlement wins.
        h.campfire = villagers::XZ{(r.x0 + r.x1) / 2, (r.z0 + r.z1) / 2};
      }
    });
  }

  homes = std::move(next);
  dangers = std::move(danger_list);
  blocked.assign(std::move(rects), std::move(walls));
  // With no time of day in the root structure, this yields day.
  night = is_night(d.num(0, "timeOfDay"));
}

}  // namespace villagers_net
