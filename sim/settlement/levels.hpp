// Settlement levels and economy: what the next level still needs (as texts,
// as one line and as a checklist), how many citizens a settlement houses, how
// much it stores, one step of its economy, and the titles settlements are
// listed under. The formulas follow the server's rules in doubles; numbers in
// texts are written as JavaScript writes them. Pure apart from the store and
// citizens that the economy step updates; callable from any thread.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/settlement/buildings.hpp"
#include "tables/records/settlement.hpp"

namespace settlement {

// How many buildings of each kind a settlement has, indexed by BuildingType.
using Counts = std::array<double, BuildingType::kCount>;

// Food, wood and stone: a store (amounts) or an income (per minute).
struct Resources {
  double food = 0, wood = 0, stone = 0;
  friend bool operator==(const Resources&, const Resources&) = default;
};

// One line of a level checklist.
struct Check {
  std::string label;
  double have = 0;
  double need = 0;
  bool done = false;
  friend bool operator==(const Check&, const Check&) = default;
};

// What one economy step reports besides the updated store and citizens.
struct EconomyStep {
  double cap = 0, housing = 0, farmers = 0, gatherers = 0;
  friend bool operator==(const EconomyStep&, const EconomyStep&) = default;
};

// The level record of a valid level number (not negative, whole, below the
// number of levels; -0 is level 0), else nullptr.
const tables::LevelDef* level_def(double level);

// Citizens the settlement can house at `level`. The level must be valid
// (check with level_def); an invalid level houses 0.
double housing_for(const Counts& counts, double level);

// How much of each resource the settlement can store; any level number.
double storage_cap(const Counts& counts, double level);

// Texts of what level + 1 still needs, in the server's order; empty when
// there is no such level.
std::vector<std::string> level_needs(const Counts& counts, double level, double citizens, double food);

// One line saying why `target` is out of reach from `level`.
std::string level_short(const Counts& counts, double target, double level, double citizens, double food);

// The checklist of level + 1; empty when there is no such level.
std::vector<Check> level_checklist(const Counts& counts, double level, double citizens, double food);

// One economy step over `dt` seconds. `store` and `citizens` are updated in
// place; `income` is per minute; `markets` counts the markets that speed this
// settlement up. With a level that level_def does not know, the store and
// citizens stay as they were and the result is the storage cap and zeros.
EconomyStep simulate_settlement(Resources& store, double& citizens, const Counts& counts,
                                const Resources& income, bool working, double dt, double level,
                                double markets);

// The title a settlement is listed under: its name when it has a non-empty
// one, else "{owner}'s {word}" with campsite, colony or the level's name.
std::string settlement_title(const std::optional<std::string>& name, std::string_view owner, bool camp,
                             double level, bool colony);

}  // namespace settlement
