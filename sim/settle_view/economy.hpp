// The settlement panel's economy preview: what a settlement's land yields,
// one step of its economy, the next level's checklist and needs, and a
// one-line reason why a level is out of reach, with the same rules and
// tables the server runs. Only the income reads the replicated state (through
// a view); the rest work on the numbers the scripts pass.
//
// Threads: any (the tables are immutable; the tile cache locks internally).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sim/settle_view/panels.hpp"
#include "sim/settle_view/view.hpp"
#include "sim/settlement/levels.hpp"

namespace settle {

// One value of the scripts' building-count dictionary: a float, an integer,
// or anything else (including a missing entry).
using CountValue = std::variant<std::monostate, double, int64_t>;

// The building counts of the rules from the dictionary's values under the
// kind names, in kKindNames order: a float as it is, an integer converted,
// anything else 0.
settlement::Counts counts_of(const std::array<CountValue, settlement::BuildingType::kCount>& values);

// The summed per-minute yields (x food, y wood, z stone) of every tile whose
// settlement is exactly `settlement`, whoever owns it; (0, 0, 0) when it holds
// none.
Vec3f income(const View& view, std::string_view settlement);

struct Simulated {
  double food = 0, wood = 0, stone = 0;  // the store after the step
  double citizens = 0;                   // after the step
  double cap = 0;                        // storage capacity
  double housing = 0;                    // beds
  double farmers = 0, gatherers = 0;
  friend bool operator==(const Simulated&, const Simulated&) = default;
};

// One economy step of `dt` seconds from `store` (x food, y wood, z stone),
// with no markets and no land income; none when `level` is not a level of
// the table (the rules define no step for it).
std::optional<Simulated> simulate(const Vec3f& store, double citizens, const settlement::Counts& counts, double dt,
                                  double level, bool working);

struct Levels {
  std::vector<settlement::Check> checklist;  // the next level's lines
  std::vector<std::string> needs;            // what the next level still lacks
  double housing = 0;                        // beds at `level`; 0 for a level not in the table
  double storage = 0;                        // storage capacity at `level`
};

// The checklist and needs of level + 1 (empty when there is none), with the
// housing and storage at `level`.
Levels levels(double level, double citizens, const settlement::Counts& counts, double food);

// One line on why the settlement is not (yet) at level `target`.
std::string level_short(double target, double level, double citizens, const settlement::Counts& counts,
                        double food);

}  // namespace settle
