// JSON values as engine values.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "extension/json_values.hpp"

namespace {

using engine::Variant;
using engine::VariantType;

TEST(JsonToVariant, ScalarsKeepTheirKind) {
  struct Row {
    json::Value in;
    Variant want;
  };
  // Held as uint64_t so that adding 1 is plain unsigned arithmetic and gives 2^63, the first value
  // an int64_t can't hold. From there the rows expect a float: 2^64 - 1 has no exact double and
  // rounds to 18446744073709551616.0.
  const uint64_t max_int = std::numeric_limits<int64_t>::max();
  const Row rows[] = {
      {json::Value(), Variant()},
      {json::Value(true), Variant(true)},
      {json::Value(false), Variant(false)},
      {json::Value(uint64_t{100}), Variant(int64_t{100})},
      {json::Value(max_int), Variant(std::numeric_limits<int64_t>::max())},
      {json::Value(max_int + 1), Variant(9223372036854775808.0)},
      {json::Value(std::numeric_limits<uint64_t>::max()), Variant(18446744073709551616.0)},
      {json::Value(int64_t{-3}), Variant(int64_t{-3})},
      {json::Value(std::numeric_limits<int64_t>::min()), Variant(std::numeric_limits<int64_t>::min())},
      {json::Value(7.0), Variant(7.0)},
      {json::Value(3.2), Variant(3.2)},
      {json::Value("text"), Variant(engine::String("text"))},
  };
  for (const Row& r : rows) {
    const Variant got = extension::json_to_variant(r.in);
    // The type is compared apart from the value, so a number of the wrong kind fails here whatever
    // == accepts between kinds.
    EXPECT_EQ(got.type(), r.want.type()) << json::write(r.in);
    EXPECT_TRUE(got == r.want) << json::write(r.in);
  }
}

TEST(JsonToVariant, ContainersInOrder) {
  // The keys are out of alphabetical order, so a conversion that sorted them would fail the loop
  // below.
  const auto parsed = json::parse(R"({"z":1,"a":[1,2.5,{"k":null}],"m":{},"e":[]})");
  ASSERT_TRUE(parsed);
  const Variant v = extension::json_to_variant(*parsed);
  const auto* d = v.get_if<engine::Dictionary>();
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d->size(), 4u);
  const char* keys[] = {"z", "a", "m", "e"};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(d->key_at(i).type(), VariantType::String);
    EXPECT_TRUE(d->key_at(i) == Variant(keys[i]));
  }
  // get_if returns a pointer into the Variant it is called on, so av has to stay in scope for as
  // long as a and inner are read.
  const Variant av = d->get("a");
  const auto* a = av.get_if<engine::Array>();
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->size(), 3u);
  EXPECT_EQ((*a)[0].type(), VariantType::Int);
  EXPECT_EQ((*a)[1].type(), VariantType::Float);
  const auto* inner = (*a)[2].get_if<engine::Dictionary>();
  ASSERT_NE(inner, nullptr);
  EXPECT_TRUE(inner->has("k"));
  EXPECT_TRUE(inner->get("k").is_nil());
  EXPECT_TRUE(d->get("m").get_if<engine::Dictionary>()->is_empty());
  EXPECT_TRUE(d->get("e").get_if<engine::Array>()->is_empty());
}

TEST(JsonToVariant, NestingAsDeepAsTheStateView) {
  // Arrays and objects in turn, as deep as the decoder's JSON view goes.
  json::Value v(uint64_t{1});
  constexpr int kDepth = 2048;
  for (int i = 0; i < kDepth; ++i) {
    if (i % 2) {
      json::Object o;
      o.insert_or_assign("k", std::move(v));
      v = json::Value(std::move(o));
    } else {
      v = json::Value(json::Array{std::move(v)});
    }
  }
  Variant got = extension::json_to_variant(v);
  const Variant* at = &got;
  // Unwraps from the outside in, so the index runs backwards: i = 2047 is odd and was wrapped
  // last, which makes the outermost value a dictionary, and i = 0 is the array holding 1. The
  // pointer steps into got without copying a level.
  for (int i = kDepth - 1; i >= 0; --i) {
    if (i % 2) {
      const auto* o = at->get_if<engine::Dictionary>();
      ASSERT_NE(o, nullptr) << i;
      at = o->find(o->key_at(0));
    } else {
      const auto* a = at->get_if<engine::Array>();
      ASSERT_NE(a, nullptr) << i;
      at = &(*a)[0];
    }
  }
  EXPECT_TRUE(*at == Variant(int64_t{1}));
}

}  // namespace
