// A small replicated-state schema shared by the decoder tests.
#pragma once

#include <gtest/gtest.h>

#include "netclient/schema.hpp"
#include "wire_builder.hpp"

namespace testwire {

using schema::ChildKind;
using schema::FieldKind;
using wire::Prim;

// Root type 0: seed (number), players (map of type 1), list (array of type
// 1), names (map of strings), child (type 1), nums (array of uint8),
// hp (uint8). Type 1: x (number), next (type 1), tags (array of strings).
inline schema::Types game_types() {
  schema::Types t;
  t[0].fields = {{"seed", FieldKind::primitive(Prim::Number)},
                 {"players", FieldKind::map(ChildKind::reference(1))},
                 {"list", FieldKind::array(ChildKind::reference(1))},
                 {"names", FieldKind::map(ChildKind::primitive(Prim::String))},
                 {"child", FieldKind::reference(1)},
                 {"nums", FieldKind::array(ChildKind::primitive(Prim::Uint8))},
                 {"hp", FieldKind::primitive(Prim::Uint8)}};
  t[1].fields = {{"x", FieldKind::primitive(Prim::Number)},
                 {"next", FieldKind::reference(1)},
                 {"tags", FieldKind::array(ChildKind::primitive(Prim::String))}};
  return t;
}

enum Field : uint8_t { kSeed = 0, kPlayers, kList, kNames, kChild, kNums, kHp };
enum Item : uint8_t { kX = 0, kNext, kTags };
enum Op : uint8_t { kReplace = 0, kDelete = 64, kAdd = 128, kDeleteAndAdd = 192 };

inline schema::Decoder game_decoder() {
  auto d = schema::Decoder::with_types(game_types(), 0);
  EXPECT_TRUE(d);
  return std::move(*d);
}

inline void apply(schema::Decoder& d, const Stream& s) { d.decode(s.b); }

inline int32_t count_of(const schema::Decoder& d, uint32_t id) {
  auto it = d.refs.find(id);
  return it == d.refs.end() ? -999 : it->second.count;
}

// Every object is reachable from the root and nothing reachable is missing.
inline void expect_consistent(const schema::Decoder& d) {
  EXPECT_EQ(d.reachable_refs(), d.refs.size());
}

}  // namespace testwire
