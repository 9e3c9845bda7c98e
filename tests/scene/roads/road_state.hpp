// A decoded replicated state with the root maps the road service reads
// ("settlements", "buildings", "tiles", "relations") and one map of plain
// texts ("notes"), changed entry by entry through the decoder's own input.
#pragma once

#include <string>
#include <vector>

#include "tests/netclient/views/state_builder.hpp"

namespace road_state_test {

using viewtest::FieldKind;
using viewtest::num_kind;
using viewtest::text_kind;
using viewtest::bool_kind;
using viewtest::ChildKind;

enum Type : uint32_t { kRoot = 0, kSettlement, kBuilding, kTile, kRelation };

// The root maps the road service reads, and one map of plain texts.
inline schema::Types road_types() {
  schema::Types t;
  t[kRoot].fields = {{"seed", num_kind()},
                     {"settlements", FieldKind::map(ChildKind::reference(kSettlement))},
                     {"buildings", FieldKind::map(ChildKind::reference(kBuilding))},
                     {"tiles", FieldKind::map(ChildKind::reference(kTile))},
                     {"relations", FieldKind::map(ChildKind::reference(kRelation))},
                     {"notes", FieldKind::map(ChildKind::primitive(wire::Prim::String))}};
  t[kSettlement].fields = {{"name", text_kind()},  {"owner", text_kind()}, {"x", num_kind()},
                           {"z", num_kind()},      {"level", num_kind()},  {"colony", bool_kind()},
                           {"campsite", bool_kind()}};
  t[kBuilding].fields = {{"type", text_kind()}, {"settlement", text_kind()}, {"gx", num_kind()},
                         {"gz", num_kind()},    {"rot", num_kind()},         {"angle", num_kind()},
                         {"len", num_kind()},   {"form", num_kind()},        {"hp", num_kind()}};
  t[kTile].fields = {{"owner", text_kind()}, {"level", num_kind()}};
  t[kRelation].fields = {{"since", num_kind()}, {"status", text_kind()}};
  return t;
}

inline viewtest::State road_state(std::vector<std::string> maps = {"settlements", "buildings", "tiles", "relations"}) {
  return viewtest::State(road_types(), std::move(maps));
}

}  // namespace road_state_test
