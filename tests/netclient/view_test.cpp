#include <gtest/gtest.h>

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

TEST(View, CyclesAndDeepChainsEndInNull) {
  Decoder d = game_decoder();
  // 5 -> 6 -> 5: a cycle below the root.
  apply(d, Stream().field(kAdd, kChild).num(5).to(5).field(kAdd, kNext).num(6).to(6).field(kAdd, kNext).num(5));
  ASSERT_EQ(d.failures, 0u);
  const json::Value v = d.to_json(0);
  const json::Value* six = v.find("child")->find("next");
  ASSERT_TRUE(six->is_object());
  EXPECT_TRUE(six->find("next")->is_null());
  EXPECT_EQ(d.reachable_refs(), 3u);

  // A chain of 1000 objects: the view stops at its depth limit.
  Decoder c = game_decoder();
  Stream s;
  s.field(kAdd, kChild).num(1);
  for (uint32_t id = 1; id < 1000; ++id) s.to(id).field(kAdd, kNext).num(id + 1);
  apply(c, s);
  const json::Value chain = c.to_json(0);
  unsigned objects = 1;  // the root
  for (const json::Value* p = chain.find("child"); p && p->is_object(); p = p->find("next")) ++objects;
  EXPECT_EQ(objects, Decoder::kMaxViewDepth);
  EXPECT_EQ(c.reachable_refs(), 1001u);
}

TEST(View, SharedReferencesCannotExplode) {
  // Each object's "next" and list item both point at the following object:
  // written out in full the view would double 60 times.
  schema::Types t;
  t[0].fields = {{"a", FieldKind::reference(0)}, {"b", FieldKind::reference(0)}};
  auto d = Decoder::with_types(std::move(t), 0);
  Stream s;
  for (uint32_t id = 0; id < 60; ++id) s.to(id).field(kAdd, 0).num(id + 1).field(kAdd, 1).num(id + 1);
  d->decode(s.b);
  ASSERT_EQ(d->failures, 0u);
  const json::Value v = d->to_json(0);
  EXPECT_TRUE(v.is_object());
  // The written values stay within twice the stored ones plus the slack.
  uint64_t written = 0;
  auto count = [&](auto&& self, const json::Value& j) -> void {
    for (const auto& [k, m] : j.as_object()) {
      ++written;
      if (m.is_object()) self(self, m);
    }
  };
  count(count, v);
  EXPECT_LE(written, 2 * d->stored_values() + Decoder::kViewSlack);
  EXPECT_GT(written, 1000u);
}

}  // namespace
