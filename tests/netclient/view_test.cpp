#include <gtest/gtest.h>

#include <fmt/format.h>

#include "fixture.hpp"

namespace {

using namespace testwire;
using schema::Decoder;

TEST(View, AccessorsGiveNoneForOtherForms) {
  Decoder d = game_decoder();
  apply(d, Stream()
               .field(kAdd, kSeed).num(3)
               .field(kAdd, kChild).num(5)
               .field(kAdd, kNames).num(7)
               .field(kAdd, kNums).num(8)
               .to(7).byte(kAdd).num(0).str("x").str("text")
               .to(8).byte(kAdd).num(0).byte(1)
               .to(5).field(kAdd, kX).num(1.5));
  ASSERT_EQ(d.failures, 0u);
  EXPECT_EQ(d.num(0, "seed"), 3.0);
  EXPECT_EQ(d.num(5, "x"), 1.5);
  EXPECT_FALSE(d.num(0, "child"));
  EXPECT_FALSE(d.str(0, "seed"));
  EXPECT_FALSE(d.boolean(0, "seed"));
  EXPECT_FALSE(d.num(0, "hp")) << "unset";
  EXPECT_FALSE(d.num(0, "nope")) << "no such field";
  EXPECT_FALSE(d.num(99, "seed")) << "no such refId";
  EXPECT_FALSE(d.field(7, "x")) << "a map is no structure, even with that key";
  EXPECT_TRUE(d.map_entries(8).empty());
  EXPECT_TRUE(d.map_entries(5).empty());
  EXPECT_TRUE(d.map_entries(99).empty());
  ASSERT_EQ(d.map_entries(7).size(), 1u);
  EXPECT_EQ(d.map_entries(7).begin()->first, "x");
  EXPECT_EQ(d.root_map("child"), 5u);
  EXPECT_FALSE(d.root_map("seed"));
  EXPECT_FALSE(d.root_map("hp"));
  EXPECT_EQ(d.obj(99), nullptr);
  EXPECT_TRUE(std::holds_alternative<schema::MapObj>(*d.obj(7)));

  // A boolean field and a text field, through a type of their own.
  schema::Types t;
  t[0].fields = {{"on", FieldKind::primitive(Prim::Boolean)}, {"name", FieldKind::primitive(Prim::String)}};
  auto b = Decoder::with_types(std::move(t), 0);
  b->decode(Stream().field(kAdd, 0).byte(1).field(kAdd, 1).str("Ana").b);
  EXPECT_EQ(b->boolean(0, "on"), true);
  EXPECT_FALSE(b->num(0, "on"));
  EXPECT_EQ(b->str(0, "name"), "Ana");
  EXPECT_FALSE(b->boolean(0, "name"));
}

TEST(View, JsonKeepsFormsAndLeavesOutUnsetItems) {
  Decoder d = game_decoder();
  apply(d, Stream()
               .field(kAdd, kSeed).num(2)
               .field(kAdd, kHp).byte(2)
               .field(kAdd, kNums).num(8)
               .field(kAdd, kChild).num(9)
               .to(8).byte(kAdd).num(0).byte(1).byte(kAdd).num(1).byte(2).byte(kAdd).num(2).byte(3).byte(kDelete).num(1));
  // The child's "next" is a reference to an absent object.
  d.refs.at(9).obj = schema::Structure{1, {std::nullopt, schema::Val{schema::Ref{77}}, std::nullopt}};
  const json::Value v = d.to_json(0);
  ASSERT_TRUE(v.is_object());
  EXPECT_EQ(v.find("seed")->kind(), json::Value::Kind::Float);
  EXPECT_EQ(v.find("hp")->kind(), json::Value::Kind::UInt);
  EXPECT_EQ(*v.find("nums"), json::Value(json::Array{json::Value(uint64_t{1}), json::Value(uint64_t{3})}));
  EXPECT_TRUE(v.find("players")->is_null());
  EXPECT_TRUE(v.find("child")->find("next")->is_null());
  EXPECT_TRUE(v.find("child")->find("x")->is_null());
  EXPECT_EQ(d.to_json(1234), json::Value());
  // Root, nums, child, and the absent refId 77.
  EXPECT_EQ(d.reachable_refs(), 4u);
}

TEST(View, ReachableCountsAMissingTarget) {
  schema::Types t;
  t[0].fields = {{"only", FieldKind::reference(0)}};
  auto d = Decoder::with_types(std::move(t), 0);
  std::get<schema::Structure>(d->refs.at(0).obj).slots[0] = schema::Val{schema::Ref{42}};
  EXPECT_EQ(d->reachable_refs(), 2u);
}

// A chain root -> 1 -> 2 -> ... -> n through "child" and then "next", each
// object's "x" holding its refId.
Decoder chain(uint32_t n) {
  Decoder c = game_decoder();
  Stream s;
  s.field(kAdd, kChild).num(1);
  for (uint32_t id = 1; id <= n; ++id) {
    s.to(id).field(kAdd, kX).num(id);
    if (id < n) s.field(kAdd, kNext).num(id + 1);
  }
  apply(c, s);
  EXPECT_EQ(c.failures, 0u);
  return c;
}

// The objects of a chain's view, checked level by level without recursion.
uint32_t chain_length(const json::Value& view) {
  uint32_t n = 0;
  for (const json::Value* p = view.find("child"); p && p->is_object(); p = p->find("next")) {
    ++n;
    EXPECT_EQ(p->find("x")->as_double(), n);
  }
  return n;
}

TEST(View, CyclesEndInNullAndDeepChainsAreWhole) {
  Decoder d = game_decoder();
  // 5 -> 6 -> 5: a cycle below the root.
  apply(d, Stream().field(kAdd, kChild).num(5).to(5).field(kAdd, kNext).num(6).to(6).field(kAdd, kNext).num(5));
  ASSERT_EQ(d.failures, 0u);
  const json::Value v = d.to_json(0);
  const json::Value* six = v.find("child")->find("next");
  ASSERT_TRUE(six->is_object());
  EXPECT_TRUE(six->find("next")->is_null());
  EXPECT_EQ(d.reachable_refs(), 3u);
  // Seen from 6 the cycle is cut one object later.
  EXPECT_TRUE(d.to_json(6).find("next")->find("next")->is_null());

  // A chain of 1000 objects is written to its end, the last one's "next"
  // being unset.
  const Decoder c = chain(1000);
  const json::Value whole = c.to_json(0);
  EXPECT_EQ(chain_length(whole), 1000u);
  EXPECT_EQ(c.reachable_refs(), 1001u);
  EXPECT_EQ(c.failures, 0u);

  // The depth limit counts the objects on one path, the first included.
  const uint32_t limit = static_cast<uint32_t>(Decoder::kMaxViewDepth);
  const Decoder at = chain(limit - 1);
  EXPECT_EQ(chain_length(at.to_json(0)), limit - 1);
  EXPECT_EQ(at.failures, 0u);
  const Decoder past = chain(limit);
  EXPECT_TRUE(past.to_json(0).is_null()) << "the whole view fails, nothing partial";
  EXPECT_EQ(past.failures, 1u);
  EXPECT_EQ(past.last_error, fmt::format("view of refId 0: deeper than {} objects", limit));
  // One level down the same chain fits.
  EXPECT_EQ(past.to_json(1).find("x")->as_double(), 1.0);
  EXPECT_EQ(past.failures, 1u);
}

TEST(View, SharedStructuresAreWrittenInFullWhereverTheyAreHeld) {
  // 5000 holders of one 20-field structure.
  schema::Types t;
  t[0].fields = {{"holders", FieldKind::map(ChildKind::reference(1))}};
  t[1].fields = {{"shared", FieldKind::reference(2)}};
  for (int i = 0; i < 20; ++i) t[2].fields.push_back({fmt::format("f{}", i), FieldKind::primitive(Prim::Uint8)});
  auto d = Decoder::with_types(std::move(t), 0);
  Stream s;
  s.field(kAdd, 0).num(1).to(1);
  for (uint32_t i = 0; i < 5000; ++i) s.byte(kAdd).num(i).str(fmt::format("h{}", i)).num(10 + i);
  for (uint32_t i = 0; i < 5000; ++i) s.to(10 + i).field(kAdd, 0).num(2);
  s.to(2);
  for (uint8_t f = 0; f < 20; ++f) s.field(kAdd, f).byte(f);
  d->decode(s.b);
  ASSERT_EQ(d->failures, 0u) << d->last_error.value_or("");
  const json::Value v = d->to_json(0);
  const json::Value* holders = v.find("holders");
  ASSERT_TRUE(holders && holders->is_object());
  ASSERT_EQ(holders->as_object().size(), 5000u);
  for (const auto& [key, holder] : holders->as_object()) {
    const json::Value* shared = holder.find("shared");
    ASSERT_TRUE(shared && shared->is_object()) << key;
    ASSERT_EQ(shared->as_object().size(), 20u) << key;
    ASSERT_EQ(*shared->find("f19"), json::Value(uint64_t{19})) << key;
  }
  EXPECT_EQ(d->failures, 0u);
}

TEST(View, AViewPastItsValueLimitFailsAsAWhole) {
  // Each object's two fields both point at the following object: written
  // out the view would double 60 times.
  schema::Types t;
  t[0].fields = {{"a", FieldKind::reference(0)}, {"b", FieldKind::reference(0)}};
  auto d = Decoder::with_types(std::move(t), 0);
  Stream s;
  for (uint32_t id = 0; id < 60; ++id) s.to(id).field(kAdd, 0).num(id + 1).field(kAdd, 1).num(id + 1);
  d->decode(s.b);
  ASSERT_EQ(d->failures, 0u);
  EXPECT_TRUE(d->to_json(0, 100000).is_null());
  EXPECT_EQ(d->failures, 1u);
  EXPECT_EQ(d->last_error, "view of refId 0: more than 100000 values");
  // 2^12 - 2 values from refId 50 down to refId 60 (whose two fields are
  // unset): within a limit of that size, not of one less.
  EXPECT_TRUE(d->to_json(50, 4094).is_object());
  EXPECT_EQ(d->failures, 1u);
  EXPECT_TRUE(d->to_json(50, 4093).is_null());
  EXPECT_EQ(d->last_error, "view of refId 50: more than 4093 values");

  // Unset structure fields count as written values too.
  Decoder e = game_decoder();
  EXPECT_TRUE(e.to_json(0, 7).is_object());
  EXPECT_TRUE(e.to_json(0, 6).is_null());
}

}  // namespace
