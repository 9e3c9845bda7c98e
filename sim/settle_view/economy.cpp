/*
 * Turns the panel's inputs into calls on the settlement rules and packs the results for display.
 * Script values first become building counts, which the simulation and level queries take along
 * with the level and citizens. Income instead walks the view's tile records and prices each
 * through the environment's tile function. Nothing is kept between calls.
 */
#include "sim/settle_view/economy.hpp"


#include "sim/map/hex.hpp"

namespace settle {

settlement::Counts counts_of(const std::array<CountValue, settlement::BuildingType::kCount>& values) {
  settlement::Counts counts{};
  for (size_t i = 0; i < counts.size(); ++i) {
    // A value that is neither number type leaves the zero from the initialisation.
    if (const double* f = std::get_if<double>(&values[i]))
      counts[i] = *f;
    else if (const int64_t* n = std::get_if<int64_t>(&values[i]))
      counts[i] = static_cast<double>(*n);
  }
  return counts;
}

Vec3f income(const View& view, std::string_view settlement) {
  double food = 0, wood = 0, stone = 0;
  const TileFn& tile = view.env().tile;
  // Without a tile function no yield can be worked out, so the income is zero even for a
  // settlement with land.
  if (!tile) return {};
  // Over the tile map: a key replicated twice counts once, with its first entry.
  for (const TileRec& t : view.snapshot().tiles) {
    if (view.tile(t.key) != &t || t.settlement != settlement) continue;
    const map::hex::Hex h = map::hex::parse_hex_key(t.key);
    const map::territory::TileInfo info = tile(h.q, h.r);
    food += info.food;
    wood += info.wood;
    stone += info.stone;
  }
  // Summed in double and narrowed once, so rounding does not build up tile by tile.
  return {static_cast<float>(food), static_cast<float>(wood), static_cast<float>(stone)};
}

std::optional<Simulated> simulate(const Vec3f& store, double citizens, const settlement::Counts& counts, double dt,
                                  double level, bool working) {
  if (settlement::level_def(level) == nullptr) return std::nullopt;
  // The step works on this local store, so the caller's stays as it was.
  settlement::Resources s{store.x, store.y, store.z};
  const settlement::EconomyStep step =
      settlement::simulate_settlement(s, citizens, counts, settlement::Resources{}, working, dt, level, 0);
  return Simulated{s.food, s.wood, s.stone, citizens, step.cap, step.housing, step.farmers, step.gatherers};
}

Levels levels(double level, double citizens, const settlement::Counts& counts, double food) {
  Levels out;
  out.checklist = settlement::level_checklist(counts, level, citizens, food);
  out.needs = settlement::level_needs(counts, level, citizens, food);
  out.housing = settlement::level_def(level) != nullptr ? settlement::housing_for(counts, level) : 0;
  out.storage = settlement::storage_cap(counts, level);
  return out;
}

std::string level_short(double target, double level, double citizens, const settlement::Counts& counts,
                        double food) {
  return settlement::level_short(counts, target, level, citizens, food);
}

}  // namespace settle
