/*
 * Computes a settlement's level requirements, capacities and economy from building counts and the
 * settlement tables. Everything that depends on a level goes through level_def, whose null result
 * each caller turns into an empty list, a zero or a generic word; storage_cap alone uses the raw
 * number. level_needs and level_checklist read the same record of level + 1, one giving only what
 * is missing and the other every requirement. simulate_settlement is the one function that changes
 * its arguments, and it keeps no state between steps.
 */
#include "sim/settlement/levels.hpp"

#include <cmath>

#include "sim/js/number.hpp"
#include "sim/js/text.hpp"
#include "tables/tables.hpp"

namespace settlement {
namespace {

// Level and kind names are ASCII in the documents; lower-case them the way
// the server's toLowerCase does for ASCII.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& ch : out)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return out;
}

// Buildings add room, but never beyond the level's own cap: with a cap of 20, room for 26 still
// houses 20.
double housing_of(const tables::LevelDef& def, const Counts& counts) {
  const auto& eco = tables::tables().settlement.ECONOMY;
  return js::min(def.cap, counts[BuildingType::kLonghouse] * eco.citizensPerLonghouse +
                              counts[BuildingType::kHut] * eco.citizensPerHut);
}

// Appends "{d} more {what}" with "s" unless d is exactly 1.
void push_more(std::vector<std::string>& out, double d, std::string_view what) {
  std::string text;
  js::push_num(text, d);
  text += " more ";
  text += what;
  if (d != 1) text += 's';
  out.push_back(std::move(text));
}

}  // namespace

const tables::LevelDef* level_def(double level) {
  const auto& levels = tables::tables().settlement.LEVELS;
  // The negated comparisons also reject NaN, and the last one rejects infinity. All must come
  // before the cast, since converting an out-of-range double to size_t is undefined.
  if (!(level >= 0) || std::floor(level) != level || !(level < static_cast<double>(levels.size())))
    return nullptr;
  return &levels[static_cast<size_t>(level)];
}

double housing_for(const Counts& counts, double level) {
  const auto* def = level_def(level);
  return def != nullptr ? housing_of(*def, counts) : 0.0;
}

double storage_cap(const Counts& counts, double level) {
  const auto& s = tables::tables().settlement;
  // The level bonus scales the base amount as well as the buildings. With a bonus of 0.5 per
  // level, level 2 doubles the whole sum before rounding.
  return js::round((level * s.LEVEL_BONUS.storage + 1) *
                   (counts[BuildingType::kMarket] * s.MARKET.storage +
                    (counts[BuildingType::kStorage] * s.ECONOMY.storagePerBuilding + s.ECONOMY.baseStorage)));
}

std::vector<std::string> level_needs(const Counts& counts, double level, double citizens, double food) {
  std::vector<std::string> out;
  const auto* next = level_def(level + 1);
  if (next == nullptr) return out;
  // Only whole citizens count: 9.7 against a need of 10 reports 1 more.
  const double have = std::floor(citizens);
  if (next->citizens > have) push_more(out, next->citizens - have, "citizen");
  for (const auto& [key, count] : next->buildings) {
    // Every key of a level's buildings names a kind in the shipped data; a
    // key that names none cannot be counted and is passed over.
    const auto kind = BuildingType::from_name(key);
    if (!kind) continue;
    const double need = static_cast<double>(count);
    if (need > counts[kind->index()])
      push_more(out, need - counts[kind->index()], lower(BuildingType::def(*kind).name));
  }
  if (next->food > food) {
    std::string text;
    // Rounded up so that a shortfall never reads as 0: 49.5 of 50 reports 1 more.
    js::push_num(text, std::ceil(next->food - food));
    text += " more food stored";
    out.push_back(std::move(text));
  }
  return out;
}

std::string level_short(const Counts& counts, double target, double level, double citizens, double food) {
  const auto* wanted = level_def(target);
  const std::string target_name = wanted != nullptr ? lower(wanted->name) : "bigger settlement";
  // Missing items are listed only for the very next level, because level_needs knows no other; for
  // other targets the line names the current level instead.
  if (!(target == level + 1)) {
    const auto* current = level_def(level);
    const std::string current_name = current != nullptr ? lower(current->name) : "settlement";
    return "Needs a " + target_name + " (yours is a " + current_name + ")";
  }
  const auto needs = level_needs(counts, level, citizens, food);
  // Reached when nothing is missing or when level + 1 does not exist.
  if (needs.empty()) return "Needs a " + target_name;
  std::string line = "Needs a " + target_name + ": ";
  for (size_t i = 0; i < needs.size(); ++i) {
    if (i > 0) line += ", ";
    line += needs[i];
  }
  return line;
}

std::vector<Check> level_checklist(const Counts& counts, double level, double citizens, double food) {
  std::vector<Check> rows;
  const auto* next = level_def(level + 1);
  if (next == nullptr) return rows;
  auto add = [&rows](std::string label, double have, double need) {
    // Requirements of zero get no row, but met ones stay in the list with `done` set, unlike in
    // level_needs.
    if (need > 0) rows.push_back({std::move(label), have, need, need <= have});
  };
  add("Citizens", std::floor(citizens), next->citizens);
  for (const auto& [key, count] : next->buildings) {
    const auto kind = BuildingType::from_name(key);
    if (!kind) continue;
    add(BuildingType::def(*kind).name, counts[kind->index()], static_cast<double>(count));
  }
  if (next->food > 0) add("Food stored", std::floor(food), next->food);
  return rows;
}

// Works out jobs and production from the citizens at the start of the step, then food, then
// population, and clamps the store last.
EconomyStep simulate_settlement(Resources& store, double& citizens, const Counts& counts,
                                const Resources& income, bool working, double dt, double level,
                                double markets) {
  EconomyStep out;
  // Set before the level check, so the cap is reported even for an unknown level.
  out.cap = storage_cap(counts, level);
  const auto* def = level_def(level);
  if (def == nullptr) return out;

  const auto& s = tables::tables().settlement;
  const auto& eco = s.ECONOMY;
  out.housing = housing_of(*def, counts);
  const double c = std::floor(citizens);
  // Each farm or dock employs one citizen and the rest gather: 10.4 citizens with 3 farms and 1
  // dock give 4 farmers and 6 gatherers.
  out.farmers = js::min(counts[BuildingType::kFarm] + counts[BuildingType::kDock], c);
  out.gatherers = c - out.farmers;

  // When not working, this is 0 and stops farming and gathering, while eating and income go on.
  const double boost = (markets * s.MARKET.boost + 1) * (working ? 1.0 : 0.0);
  // Splits gathering between wood and stone in line with income. The added 1 and 2 give an even
  // 0.5 without income and prevent division by zero; wood 4 and stone 0 give 5/6.
  const double share = (income.wood + 1) / (income.stone + income.wood + 2);
  double food = ((s.LEVEL_BONUS.farm * level + 1) * ((out.farmers * boost) * eco.farmPerSec) -
                 eco.eatPerSec * c + income.food / 60) *
                    dt +
                store.food;
  const double gather = (level * s.LEVEL_BONUS.gather + 1) * ((boost * out.gatherers) * eco.gatherPerSec);
  const double wood = (gather * share + income.wood / 60) * dt + store.wood;
  const double stone = dt * (income.stone / 60 + (1 - share) * gather) + store.stone;

  // Food that runs out is held at 0 and citizens leave, but a remainder below one whole citizen
  // stays. Newcomers need free housing and more than 3 food, so between 0 and 3 the population
  // neither starves nor grows.
  if (food <= 0) {
    food = 0;
    if (c > 0) citizens = js::max(0, citizens - eco.leavePerSec * dt);
  } else if (out.housing > citizens && food > 3) {
    citizens = js::min(citizens + eco.arrivePerSec * dt, out.housing);
  }
  // Applies in both cases, so lost housing cuts the population at once rather than gradually.
  if (citizens > out.housing) citizens = out.housing;

  // Stock above the cap is cut down to it, for instance after a storage building is gone.
  store.food = js::min(js::max(food, 0), out.cap);
  store.wood = js::min(js::max(wood, 0), out.cap);
  store.stone = js::min(js::max(stone, 0), out.cap);
  return out;
}

std::string settlement_title(const std::optional<std::string>& name, std::string_view owner, bool camp,
                             double level, bool colony) {
  if (name && !name->empty()) return *name;
  std::string word;
  // A campsite takes precedence over a colony, and both over the level name.
  if (camp) {
    word = "campsite";
  } else if (colony) {
    word = "colony";
  } else if (const auto* def = level_def(level)) {
    word = lower(def->name);
  } else {
    word = "settlement";
  }
  std::string title(owner);
  title += "'s ";
  title += word;
  return title;
}

}  // namespace settlement
