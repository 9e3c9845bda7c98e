// Test fixture: a replicated state with what the villagers read (settlements
// with citizens and raids, battles, buildings, the time of day) and the
// body maps, changed through the decoder's own input (see the views'
// state builder), and a shared world generator.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sim/world/world_gen.hpp"
#include "tests/netclient/views/state_builder.hpp"

namespace viltest {

using namespace viewtest;

inline constexpr uint32_t kBattle = 30;

inline schema::Types villager_types() {
  schema::Types t = game_types();
  t[kRoot].fields.push_back({"battles", FieldKind::map(ChildKind::reference(kBattle))});
  t[kRoot].fields.push_back({"timeOfDay", num_kind()});
  t[kSettlement].fields.push_back({"citizens", num_kind()});
  t[kSettlement].fields.push_back({"raided", bool_kind()});
  t[kSettlement].fields.push_back({"raidX", num_kind()});
  t[kSettlement].fields.push_back({"raidZ", num_kind()});
  t[kBattle].fields = {{"phase", text_kind()}, {"x", num_kind()}, {"z", num_kind()}};
  return t;
}

inline State make_state() {
  return State(villager_types(), {"players", "bots", "settlements", "buildings", "battles"});
}

// One world for every test of the executable (building one takes a while).
inline const world::WorldGen& shared_world() {
  static const std::shared_ptr<world::WorldGen> gen = world::WorldGen::create(12345, 0);
  return *gen;
}

}  // namespace viltest
