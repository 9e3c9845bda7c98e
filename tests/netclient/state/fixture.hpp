// Test fixture: the game-shaped replicated state of the view tests, with the
// root fields the scripts' state readers use (clock, rules, an integer
// field) and a chain of linked nodes for deep, shared and cyclic subtrees.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/netclient/views/state_builder.hpp"

namespace statetest {

using namespace viewtest;

inline constexpr uint32_t kNode = 20;

inline schema::Types state_types() {
  schema::Types t = game_types();
  auto& root = t[kRoot].fields;
  root.push_back({"timeOfDay", num_kind()});
  root.push_back({"paused", bool_kind()});
  root.push_back({"rules", text_kind()});
  root.push_back({"small", FieldKind::primitive(Prim::Uint8)});
  root.push_back({"nodes", FieldKind::reference(kNode)});
  t[kSettlement].fields.push_back({"barred", bool_kind()});
  t[kNode].fields = {{"a", FieldKind::reference(kNode)}, {"b", FieldKind::reference(kNode)}, {"v", num_kind()}};
  return t;
}

// Links `n` new nodes from the root's "nodes": each node's "a" (and, with
// `twice`, also its "b") refers to the next; the last holds v = 1. With
// `twice` the subtree has 2^n paths over n objects. The refIds, in order.
inline std::vector<uint32_t> chain(State& s, int n, bool twice) {
  std::vector<uint32_t> ids;
  for (int i = 0; i < n; ++i) ids.push_back(s.next_ref());
  testwire::Stream st;
  st.field(128, s.root_index("nodes")).num(ids[0]);
  for (int i = 0; i + 1 < n; ++i) {
    st.to(ids[i]).field(128, 0).num(ids[i + 1]);
    if (twice) st.field(128, 1).num(ids[i + 1]);
  }
  st.to(ids.back()).field(0, 2).num(1);
  s.apply(st);
  return ids;
}

}  // namespace statetest
