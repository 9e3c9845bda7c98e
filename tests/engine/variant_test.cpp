// Engine values: sharing semantics, dictionary order, keys and the strict
// conversion table.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/variant.hpp"

namespace {

using engine::Array;
using engine::Dictionary;
using engine::Variant;
using engine::VariantType;

// Checks ordering, key identity, sharing, strict conversion and float rounding on engine values.
// Dictionary and Array handles refer to one storage, whether copied or wrapped in a Variant, while
// packed arrays split when written. The conversion table puts two questions to each case, whether
// this value converts and whether its pair of types may, and compares results as typed Variants,
// so a result of another type fails.
TEST(Dictionary, KeepsInsertionOrderAndOverwrittenKeysKeepTheirPlace) {
  Dictionary d;
  d.set("b", 1);
  d.set("a", 2);
  d.set("c", 3);
  d.set("a", 20);
  ASSERT_EQ(d.size(), 3u);
  EXPECT_TRUE(d.key_at(0) == Variant("b"));
  EXPECT_TRUE(d.key_at(1) == Variant("a"));
  EXPECT_TRUE(d.value_at(1) == Variant(20));
  EXPECT_TRUE(d.key_at(2) == Variant("c"));
  EXPECT_TRUE(d.erase("b"));
  EXPECT_FALSE(d.erase("b"));
  // Erasing closes the gap, so a moves from 1 to 0 and c to 1; the new b then lands at 2.
  EXPECT_TRUE(d.key_at(0) == Variant("a"));
  d.set("b", 4);  // a removed key comes back at the end
  EXPECT_TRUE(d.key_at(2) == Variant("b"));
  EXPECT_TRUE(d.get("zz").is_nil());
  EXPECT_TRUE(d.get("zz", 7) == Variant(7));
}

TEST(Dictionary, KeysAreTypedValues) {
  Dictionary d;
  d.set(1, "int");
  d.set(1.0, "float");
  d.set("k", "string");
  d.set(engine::StringName("k"), "name");
  d.set(std::nan(""), "nan");
  d.set(0.0, "zero");
  // 1 and 1.0 are two keys, as are the String and the StringName k.
  EXPECT_EQ(d.size(), 6u);
  EXPECT_TRUE(d.get(1) == Variant("int"));
  EXPECT_TRUE(d.get(1.0) == Variant("float"));
  EXPECT_TRUE(d.get(engine::StringName("k")) == Variant("name"));
  EXPECT_TRUE(d.get(std::nan("")) == Variant("nan"));   // NaN finds NaN
  EXPECT_TRUE(d.get(-0.0) == Variant("zero"));          // -0 finds 0
}

TEST(Containers, DictionaryAndArrayAreSharedPackedArraysCopyOnWrite) {
  Dictionary d;
  Dictionary same = d;
  same.set("x", 1);
  EXPECT_TRUE(d.has("x"));
  Dictionary dup = d.duplicate();
  dup.set("y", 2);
  EXPECT_FALSE(d.has("y"));

  Array a;
  Variant holder(a);
  a.push_back(5);
  // The Variant wrapped the array before the push and still sees the new element.
  EXPECT_EQ(holder.get_if<Array>()->size(), 1u);

  engine::PackedInt32Array p{1, 2, 3};
  engine::PackedInt32Array q = p;
  EXPECT_TRUE(q.shares_with(p));
  q.set(0, 9);
  EXPECT_FALSE(q.shares_with(p));
  EXPECT_EQ(p[0], 1);
  EXPECT_EQ(q[0], 9);
  Variant v(p);
  p.push_back(4);  // the Variant's copy is unaffected
  EXPECT_EQ(v.get_if<engine::PackedInt32Array>()->size(), 3u);
}

TEST(Containers, SelfContainingArrayComparesWithoutRecursingForever) {
  Array a, b;
  a.push_back(Variant(a));
  b.push_back(Variant(b));
  // Comparing these two element by element would descend without end, so the comparison has to
  // stop by itself, and it answers false. An array compared with itself is equal despite its
  // cycle.
  EXPECT_FALSE(Variant(a) == Variant(b));
  EXPECT_TRUE(Variant(a) == Variant(a));
  a.clear();  // break the cycles so the storage is freed
  b.clear();
}

TEST(Variant, FloatsAreWidenedExactly) {
  Variant v(0.1f);
  EXPECT_EQ(v.type(), VariantType::Float);
  EXPECT_EQ(*v.get_if<double>(), 0.10000000149011612);
}

TEST(Variant, StrictConversionTable) {
  struct Case {
    Variant from;
    VariantType to;
    bool ok;
    Variant result;
    // Defaults to ok. The row from Array to PackedStringArray sets it apart: an Array may convert,
    // but its element 1.5 does not become a String.
    bool type_pair_ok = ok;  // the pair of types may convert while a value does not
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  engine::Array arr;
  arr.push_back(1.5);
  // Float to Int drops the fraction toward zero (-2.7 gives -2), NaN gives 0, and 1e300 stops at
  // the largest int64_t. Nil converts to Object but not to Float.
  const Case cases[] = {
      {Variant(3), VariantType::Float, true, Variant(3.0)},
      {Variant(-2.7), VariantType::Int, true, Variant(-2)},
      {Variant(nan), VariantType::Int, true, Variant(0)},
      {Variant(1e300), VariantType::Int, true, Variant(std::numeric_limits<int64_t>::max())},
      {Variant(2), VariantType::Bool, true, Variant(true)},
      {Variant(true), VariantType::Float, true, Variant(1.0)},
      {Variant("1"), VariantType::Int, false, Variant()},
      {Variant("1"), VariantType::Float, false, Variant()},
      {Variant(1), VariantType::String, false, Variant()},
      {Variant("s"), VariantType::StringName, true, Variant(engine::StringName("s"))},
      {Variant(engine::Vector2{1.7f, -2.2f}), VariantType::Vector2i, true,
       Variant(engine::Vector2i{1, -2})},
      {Variant(engine::Vector2{}), VariantType::Vector3, false, Variant()},
      {Variant(), VariantType::Float, false, Variant()},
      {Variant(), VariantType::Object, true, Variant::default_of(VariantType::Object)},
      {Variant(arr), VariantType::PackedFloat32Array, true,
       Variant(engine::PackedFloat32Array{1.5f})},
      {Variant(arr), VariantType::PackedStringArray, false, Variant(), true},
      {Variant(engine::PackedVector3Array{{1, 2, 3}}), VariantType::Array, true, Variant()},
      {Variant(Dictionary()), VariantType::Array, false, Variant()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(engine::type_name(c.from.type())) + " -> " +
                 std::string(engine::type_name(c.to)));
    Variant out;
    EXPECT_EQ(c.from.convert_strict(c.to, out), c.ok);
    EXPECT_EQ(Variant::can_convert_strict(c.from.type(), c.to), c.type_pair_ok);
    if (c.ok) {
      EXPECT_EQ(out.type(), c.to);
      // A nil result on a successful row means that the value is not compared, as in the
      // PackedVector3Array row. Object is excepted so that its row is still checked against the
      // type's default.
      if (!c.result.is_nil() || c.to == VariantType::Object) {
        EXPECT_TRUE(out == c.result);
      }
    }
  }
}

}  // namespace

namespace {

TEST(Float32, RoundsLikeIeeeWithoutUndefinedCasts) {
  // The largest float is 2^128 - 2^104, so this is 2^128 - 2^103. The tie rounds to infinity,
  // while the next double below it still rounds to kMax.
  const double kOverflow = 3.4028235677973366e38;  // halfway to 2^128
  const float kMax = std::numeric_limits<float>::max();
  EXPECT_EQ(engine::to_float32(0.1), 0.1f);
  EXPECT_EQ(engine::to_float32(kMax), kMax);
  EXPECT_EQ(engine::to_float32(std::nextafter(kOverflow, 0.0)), kMax);
  EXPECT_EQ(engine::to_float32(kOverflow), HUGE_VALF);
  EXPECT_EQ(engine::to_float32(-1e300), -HUGE_VALF);
  EXPECT_TRUE(std::isnan(engine::to_float32(std::nan(""))));
  // Far below half the smallest subnormal float, which is about 1.4e-45, so it rounds to zero.
  EXPECT_EQ(engine::to_float32(1e-50), 0.0f);
}

}  // namespace
