#include <gtest/gtest.h>

#include "fixture.hpp"

namespace {

using namespace testwire;
using schema::Decoder;

std::vector<std::string> names(const Decoder& d, uint32_t type) {
  std::vector<std::string> out;
  for (const auto& f : d.types.at(type).fields) out.push_back(f.name);
  return out;
}

TEST(Handshake, Minimal) {
  auto d = Decoder::from_handshake(
      hex("80 01 81 00 ff 01 80 00 02 ff 02 80 00 82 03 ff 03 80 00 04 ff 04 80 a4 73 65 65 64 81 a6 6e 75 6d 62 65 72"));
  ASSERT_TRUE(d) << d.error();
  ASSERT_EQ(d->types.size(), 1u);
  ASSERT_EQ(d->types.at(0).fields.size(), 1u);
  EXPECT_EQ(d->types.at(0).fields[0].name, "seed");
  EXPECT_EQ(d->types.at(0).fields[0].kind, FieldKind::primitive(Prim::Number));
  EXPECT_EQ(d->root_type, 0u);
  ASSERT_EQ(d->refs.size(), 1u);
  const auto& root = std::get<schema::Structure>(d->refs.at(0).obj);
  ASSERT_EQ(root.slots.size(), 1u);
  EXPECT_FALSE(root.slots[0]);
}

TEST(Handshake, FieldKinds) {
  auto d = Decoder::from_handshake(reflection(
      {{0, {}, {{"a", "ref", 1}, {"m", "map", 1}, {"n", "map", -1, "string"}, {"l", "array", 9, "uint16"},
                {"u", "ref", 9}, {"b", "boolean"}}},
       {1, {}, {{"x", "float32"}}}},
      0));
  ASSERT_TRUE(d) << d.error();
  const auto& f = d->types.at(0).fields;
  ASSERT_EQ(f.size(), 6u);
  EXPECT_EQ(f[0].kind, FieldKind::reference(1));
  EXPECT_EQ(f[1].kind, FieldKind::map(ChildKind::reference(1)));
  EXPECT_EQ(f[2].kind, FieldKind::map(ChildKind::primitive(Prim::String)));
  // An undeclared referenced type falls back to the child primitive.
  EXPECT_EQ(f[3].kind, FieldKind::array(ChildKind::primitive(Prim::Uint16)));
  // A ref to an undeclared type is accepted; its objects have no fields.
  EXPECT_EQ(f[4].kind, FieldKind::reference(9));
  EXPECT_EQ(f[5].kind, FieldKind::primitive(Prim::Boolean));
  d->decode(Stream().field(kAdd, 4).num(3).to(3).field(kAdd, 0).num(1).b);
  EXPECT_EQ(d->last_error, "definition mismatch in refId 3 at byte 5");
  EXPECT_EQ(d->to_json(3), json::Value(json::Object{}));
}

TEST(Handshake, Failures) {
  struct Case {
    std::vector<RType> types;
    std::optional<double> root;
    const char* error;
  };
  const Case cases[] = {
      {{{0, {}, {{"m", "map", -1}}}}, 0, "m: no child type"},
      {{{0, {}, {{"m", "map", -1, "text"}}}}, 0, "m: no child type"},
      {{{0, {}, {{"r", "ref"}}}}, 0, "r: a ref with no type"},
      {{{0, {}, {{"s", "set", 0}}}}, 0, "s: type set isn't supported"},
      {{{0, {}, {{"c", "collection", 0}}}}, 0, "c: type collection isn't supported"},
      {{{0, {}, {{"", "Number"}}}}, 0, ": type Number isn't supported"},
      {{{0, {}, {{"q", "number", std::nullopt, std::nullopt, true}}}}, 0, "q: quantized fields aren't supported"},
      {{{0, {}, {{"ok", "number"}}}, {1, {}, {{"late", "int"}}}}, 0, "late: type int isn't supported"},
      {{}, std::nullopt, "no root type 0"},
      {{{1, {}, {}}}, 5, "no root type 5"},
  };
  for (const auto& c : cases) {
    auto d = Decoder::from_handshake(reflection(c.types, c.root));
    ASSERT_FALSE(d) << c.error;
    EXPECT_EQ(d.error(), c.error);
  }
  EXPECT_EQ(Decoder::from_handshake({}).error(), "no root type 0");
  // The reflection itself is damaged.
  EXPECT_EQ(Decoder::from_handshake(hex("80 01 ff 01 80 00")).error(), "handshake: refId 1: truncated: 1 bytes wanted at 6 of 6");
}

TEST(Handshake, RootTypeConversion) {
  const std::vector<RType> types = {{0, {}, {{"a", "number"}}}, {2, {}, {{"b", "number"}}}};
  EXPECT_EQ(Decoder::from_handshake(reflection(types, 2.7))->root_type, 2u);
  EXPECT_EQ(Decoder::from_handshake(reflection(types, -4))->root_type, 0u);
}

TEST(Handshake, Inheritance) {
  // 3 extends 2, declared after it; 2 extends 1; 1 extends a gap (type 7).
  auto d = Decoder::from_handshake(reflection({{3, 2, {{"c", "number"}}},
                                               {2, 1, {{"b", "number"}}},
                                               {1, 7, {{"a", "number"}}},
                                               {4, 5, {{"d4", "number"}}},
                                               {5, 4, {{"d5", "number"}}},
                                               {0, {}, {{"root", "ref", 3}}}},
                                              0));
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(names(*d, 3), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(names(*d, 1), (std::vector<std::string>{"a"}));
  // A loop stops at the first repeat.
  EXPECT_EQ(names(*d, 4), (std::vector<std::string>{"d5", "d4"}));
  EXPECT_EQ(names(*d, 5), (std::vector<std::string>{"d4", "d5"}));

  // Field indexes on the wire follow the flattened order.
  d->decode(Stream().field(kAdd, 0).num(1).to(1).field(kAdd, 2).num(9).field(kAdd, 0).num(4).b);
  EXPECT_EQ(d->failures, 0u);
  EXPECT_EQ(d->num(1, "c"), 9.0);
  EXPECT_EQ(d->num(1, "a"), 4.0);
}

TEST(Handshake, HostileReflectionsAreRefused) {
  // A long chain of types each adding one field would flatten to a
  // quadratic number of fields.
  std::vector<RType> chain;
  for (int i = 1; i <= 1000; ++i) chain.push_back({double(i), double(i - 1), {{"f", "number"}}});
  chain.push_back({0, {}, {}});
  auto d = Decoder::from_handshake(reflection(chain, 0));
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error(), "type 256: too many ancestors");
}

}  // namespace
