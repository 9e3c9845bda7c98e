// The per-call view of the territory state that the battle rules read: hash
// maps of the tiles, settlements and relations and the list of battles,
// borrowing the texts of a `MapState`. Built for one call and dropped; the
// state must outlive it. Any thread, one at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <tsl/ordered_map.h>

#include "sim/battle/battle.hpp"
#include "sim/territory/state.hpp"

namespace territory {

class MapView final : public battle::AttackWorld {
 public:
  struct Hold {
    std::string_view owner;
    std::string_view settlement;
  };
  struct Place {
    double x = 0;
    double z = 0;
    std::string_view owner;
    double safe_until = 0;
  };

  // A later entry under a key already seen replaces the earlier one.
  explicit MapView(const MapState& state);

  const MapState& state() const noexcept { return state_; }
  std::string_view me() const noexcept { return state_.me; }

  // The tile under a hex key, or none.
  std::optional<Hold> hold(std::string_view key) const;
  // The relation status under a relation key, or none.
  std::optional<std::string_view> status(std::string_view relation_key) const;

  // 0 when a and b are the same realm; otherwise 1 for "ally" and 2 for
  // "war" under their relation key, 0 for any other status or none.
  uint8_t relation(std::string_view a, std::string_view b) const;

  // battle::AttackWorld
  std::optional<battle::TileHold> tile(std::string_view key) const override;
  std::optional<battle::Position> settlement(std::string_view id) const override;
  void each_settlement(const SettlementVisitor& visit) const override;
  std::size_t battle_count() const override;
  void each_battle(const BattleVisitor& visit) const override;

 private:
  const MapState& state_;
  tsl::ordered_map<std::string_view, Hold> tiles_;
  tsl::ordered_map<std::string_view, Place> settlements_;
  tsl::ordered_map<std::string_view, std::string_view> relations_;
};

}  // namespace territory
