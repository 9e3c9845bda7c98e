/*
 * Indexes one territory state by hex key, settlement id and relation key, and answers the battle
 * rules' lookups from those maps. The maps hold string views into the state, so its texts must
 * neither move nor change while the view lives. Battles are not indexed but read straight from the
 * state's list.
 */
#include "sim/territory/view.hpp"

#include <string>

#include "sim/map/territory.hpp"

namespace territory {

MapView::MapView(const MapState& state) : state_(state) {
  tiles_.reserve(state.tiles.size());
  // Replacing keeps one entry per key with the last values, so a final tile with an empty owner
  // still counts as present.
  for (const Tile& t : state.tiles) tiles_.insert_or_assign(t.key, Hold{t.owner, t.settlement});
  settlements_.reserve(state.settlements.size());
  for (const Settlement& s : state.settlements) {
    settlements_.insert_or_assign(s.id, Place{s.x, s.z, s.owner, s.safe_until});
  }
  relations_.reserve(state.relations.size());
  for (const Relation& r : state.relations) relations_.insert_or_assign(r.key, r.status);
}

std::optional<MapView::Hold> MapView::hold(std::string_view key) const {
  const auto it = tiles_.find(key);
  if (it == tiles_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string_view> MapView::status(std::string_view relation_key) const {
  const auto it = relations_.find(relation_key);
  if (it == relations_.end()) return std::nullopt;
  return it->second;
}

// A missing relation compares unequal to both texts and falls through to no relation.
uint8_t MapView::relation(std::string_view a, std::string_view b) const {
  if (a == b) return battle::kNoRelation;
  const std::optional<std::string_view> s = status(map::territory::relation_key(a, b));
  if (s == "ally") return battle::kAllies;
  if (s == "war") return battle::kAtWar;
  return battle::kNoRelation;
}

std::optional<battle::TileHold> MapView::tile(std::string_view key) const {
  const auto it = tiles_.find(key);
  if (it == tiles_.end()) return std::nullopt;
  // Copies the texts, so this result, unlike a Hold, does not depend on the state's lifetime.
  return battle::TileHold{std::string(it->second.owner), std::string(it->second.settlement)};
}

std::optional<battle::Position> MapView::settlement(std::string_view id) const {
  const auto it = settlements_.find(id);
  if (it == settlements_.end()) return std::nullopt;
  return battle::Position{it->second.x, it->second.z};
}

void MapView::each_settlement(const SettlementVisitor& visit) const {
  // Walks the map, so a settlement id listed twice is visited once, with its last values.
  for (const auto& [id, p] : settlements_) visit(p.owner, p.safe_until);
}

std::size_t MapView::battle_count() const { return state_.battles.size(); }

void MapView::each_battle(const BattleVisitor& visit) const {
  for (const Battle& b : state_.battles) visit(b.attacker, b.defender);
}

}  // namespace territory
