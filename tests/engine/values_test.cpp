// The engine's values as the library holds them: built, read, copied and
// destroyed through the engine's interface, with the engine's sharing rules.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "engine/allocation.hpp"
#include "probe.hpp"

namespace {

using engine::Variant;
using engine::VariantType;

// Builds texts, dictionaries, arrays and packed arrays through the engine, reads them back, and
// checks how they share storage, convert and fail. Each test calls probe::load() before it makes a
// value. Dictionary copies see each other's writes, while packed arrays split on the first write.
// The memory test makes its containers first, lowers the limit for one scope, then inspects the
// same containers once the limit is gone.
TEST(Values, TextsKeepEveryCharacter) {
  probe::load();
  // The length 10 covers 3 + 1 + 6 characters; without it the std::string would stop at the nul.
  // The break before "e" keeps that letter out of the hex escape.
  const std::string cases[] = {"", "plain", "gr\xC3\xBC\xC3\x9F" "e", std::string("nul\0inside", 10),
                               "\xF0\x9F\x8C\xB2 tree", std::string(100000, 'x')};
  for (const std::string& c : cases) {
    const engine::String s(c);
    EXPECT_EQ(s.utf8(), c);
    EXPECT_EQ(s.is_empty(), c.empty());
    const Variant v(s);
    ASSERT_NE(v.get_if<engine::String>(), nullptr);
    EXPECT_EQ(v.get_if<engine::String>()->utf8(), c);
    EXPECT_EQ(engine::StringName(c).utf8(), c);
  }
  EXPECT_TRUE(engine::String("a") == engine::String("a"));
  EXPECT_FALSE(engine::String("a") == engine::String("b"));
  // Moved-from texts are empty and usable.
  engine::String a("moved");
  engine::String b(std::move(a));
  EXPECT_EQ(b.utf8(), "moved");
  EXPECT_TRUE(a.is_empty());  // NOLINT(bugprone-use-after-move)
}

TEST(Values, DictionaryKeepsOrderAndSharesStorage) {
  probe::load();
  engine::Dictionary d;
  d.set(Variant("b"), Variant(int64_t{1}));
  d.set(Variant("a"), Variant(int64_t{2}));
  d.set(Variant("b"), Variant(int64_t{3}));  // keeps its place
  d[Variant("c")] = Variant(true);
  // Three keys after four writes, since the second write of "b" replaced a value.
  EXPECT_EQ(d.size(), 3u);
  const engine::Array keys = d.keys();
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[0].get_if<engine::String>()->utf8(), "b");
  EXPECT_EQ(keys[2].get_if<engine::String>()->utf8(), "c");
  EXPECT_TRUE(d.get(Variant("b")) == Variant(int64_t{3}));
  // The second argument is the answer for an absent key, while find answers null.
  EXPECT_TRUE(d.get(Variant("none"), Variant(int64_t{9})) == Variant(int64_t{9}));
  EXPECT_EQ(d.find(Variant("none")), nullptr);
  ASSERT_NE(d.find(Variant("a")), nullptr);
  // A StringName key is another key than the String of the same text.
  EXPECT_FALSE(d.has(Variant(engine::StringName("a"))));
  // Copies share; duplicates do not.
  engine::Dictionary same = d;
  engine::Dictionary dup = d.duplicate();
  same.set(Variant("added"), Variant(1));
  EXPECT_TRUE(d.has(Variant("added")));
  EXPECT_FALSE(dup.has(Variant("added")));
  EXPECT_TRUE(d.erase(Variant("added")));
  // The result tells whether the key was there, so the second erase is false.
  EXPECT_FALSE(d.erase(Variant("added")));
  d.clear();
  EXPECT_TRUE(d.is_empty());
}

TEST(Values, ArraysAndPackedArrays) {
  probe::load();
  engine::Array a;
  a.push_back(Variant(1));
  a.resize(3);
  EXPECT_EQ(a.size(), 3u);
  // Slots added by growing are nil.
  EXPECT_TRUE(a[1].is_nil());
  a[2] = Variant("x");
  EXPECT_EQ(a[2].get_if<engine::String>()->utf8(), "x");

  std::vector<float> values(10000);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i) * 0.5f;
  engine::PackedFloat32Array p{std::span<const float>(values)};
  ASSERT_EQ(p.size(), values.size());
  EXPECT_TRUE(std::equal(p.begin(), p.end(), values.begin()));
  // Copies share until one is written.
  engine::PackedFloat32Array copy = p;
  // Equal pointers show that no element has been copied yet; the set on the next line gives copy
  // its own storage, so p[0] stays 0.
  EXPECT_EQ(copy.ptr(), p.ptr());
  copy.set(0, -1);
  EXPECT_EQ(p[0], 0.0f);
  EXPECT_EQ(copy[0], -1.0f);
  EXPECT_FALSE(copy == p);
  copy.set(0, 0);
  EXPECT_TRUE(copy == p);
  // Shrinking p must not reach copy, which has had its own storage since the set above.
  p.resize(2);
  EXPECT_EQ(p.size(), 2u);
  EXPECT_EQ(copy.size(), values.size());
  p.push_back(7);
  EXPECT_EQ(p[2], 7.0f);
  p.clear();
  EXPECT_TRUE(p.is_empty());
  EXPECT_TRUE(p.span().empty());
  // An empty array has no storage to point at, even for writing.
  EXPECT_EQ(p.ptrw(), nullptr);

  engine::PackedStringArray texts{engine::String("one"), engine::String("two")};
  EXPECT_EQ(texts[1].utf8(), "two");
}

// The text of the AllocationFailure that `make` throws; "" when it throws
// none.
template <typename F>
std::string refusal(F&& make) {
  // Other exception types pass through and fail the calling test, so an empty result means that
  // make finished.
  try {
    make();
  } catch (const engine::AllocationFailure& e) {
    return e.what();
  }
  return "";
}

// Whatever the engine cannot allocate throws before anything is written, and
// every value stays as it was, whole and usable; nothing is left behind.
TEST(Values, WhatTheEngineCannotAllocateThrowsAndKeepsTheValue) {
  probe::load();
  engine::PackedFloat32Array floats{1, 2, 3};
  engine::PackedStringArray texts{engine::String("a"), engine::String("b")};
  engine::Array array;
  array.push_back(Variant(int64_t{1}));
  const std::vector<float> five(5, 9.0f);
  // Taken after the containers are built, so a difference at the end can come from values that the
  // refused calls left behind.
  const host::Counters before = host::counters();
  {
    // Five floats need 20 bytes and exceed the limit, while four need 16 and fit.
    const host::MemoryLimit limit(16);  // four floats, two texts, no second Variant
    // Cases run in order on the shared containers: the push_back case leaves floats with four
    // elements, so a second run of it would fail on its first push. The String messages count
    // UTF-8 bytes, so five two-byte characters report 10.
    const struct {
      const char* what;
      std::function<void()> make;
      std::string text;
    } cases[] = {
        {"assign", [&] { floats.assign(five); }, "out of memory making a PackedFloat32Array of 5 elements"},
        {"resize", [&] { floats.resize(1000); }, "out of memory making a PackedFloat32Array of 1000 elements"},
        {"constructor", [&] { engine::PackedFloat32Array made(five); },
         "out of memory making a PackedFloat32Array of 5 elements"},
        {"push_back of a fifth", [&] { floats.push_back(4), floats.push_back(5); },
         "out of memory making a PackedFloat32Array of 5 elements"},
        {"texts", [&] { texts.push_back(texts[0]); },
         "out of memory making a PackedStringArray of 3 elements"},
        {"Array push_back", [&] { array.push_back(array[0]); }, "out of memory making an Array of 2 elements"},
        {"Array resize", [&] { array.resize(3); }, "out of memory making an Array of 3 elements"},
        {"String", [] { engine::String s(std::string(5, 'x')); }, "out of memory making a String of 5 bytes of UTF-8"},
        {"String in a Variant", [] { Variant v(std::string("\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC")); },
         "out of memory making a String of 10 bytes of UTF-8"},
    };
    harness::ErrorCapture errors;
    for (const auto& c : cases) EXPECT_EQ(refusal(c.make), c.text) << c.what;
  }
  // The comma expression got through its first push_back before the second threw.
  EXPECT_TRUE(floats == (engine::PackedFloat32Array{1, 2, 3, 4})) << "the fourth went in, the fifth did not";
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[1].utf8(), "b");
  ASSERT_EQ(array.size(), 1u);
  EXPECT_TRUE(array[0] == Variant(int64_t{1}));
  EXPECT_EQ(host::counters().live_values, before.live_values);
  // Without the limit all of it is made.
  floats.assign(five);
  EXPECT_EQ(floats.size(), 5u);
  array.resize(3);
  EXPECT_EQ(array.size(), 3u);
}

TEST(Values, StrictConversionsAreTheEngines) {
  probe::load();
  Variant out;
  EXPECT_TRUE(Variant(int64_t{3}).convert_strict(VariantType::Float, out));
  EXPECT_TRUE(out == Variant(3.0));
  EXPECT_TRUE(Variant("t").convert_strict(VariantType::StringName, out));
  EXPECT_EQ(out.type(), VariantType::StringName);
  // Text is not parsed into a number.
  EXPECT_FALSE(Variant("3").convert_strict(VariantType::Int, out));
  engine::Array a;
  a.push_back(Variant(1));
  a.push_back(Variant(2.5));
  EXPECT_TRUE(Variant(a).convert_strict(VariantType::PackedFloat32Array, out));
  EXPECT_TRUE(out == Variant(engine::PackedFloat32Array{1, 2.5f}));
  // 1 and 2.5 converted, so the "x" alone makes the next attempt fail.
  a.push_back(Variant("x"));
  const Variant before = out;
  EXPECT_FALSE(Variant(a).convert_strict(VariantType::PackedFloat32Array, out));
  EXPECT_TRUE(out == before);  // untouched
  for (VariantType t : engine::kUsedTypes) {
    SCOPED_TRACE(engine::type_name(t));
    EXPECT_EQ(Variant::default_of(t).type(), t);
  }
  // The default Color is opaque black, not four zeros.
  EXPECT_TRUE(Variant::default_of(VariantType::Color) == Variant(engine::Color{0, 0, 0, 1}));
}

TEST(Values, FloatsWidenExactlyAndCompareAsTheEngineDoes) {
  probe::load();
  // The literal names the double that 0.1f widens to, which differs from the double 0.1.
  EXPECT_TRUE(Variant(0.1f) == Variant(0.10000000149011612));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(Variant(int64_t{1}) == Variant(int64_t{1}));
  EXPECT_FALSE(Variant(int64_t{1}) == Variant(1.0));  // types differ
  EXPECT_EQ(Variant(nan).type(), VariantType::Float);
  // NaN is unequal to itself, so isnan is used in place of a comparison.
  EXPECT_TRUE(std::isnan(*Variant(nan).get_if<double>()));
}

}  // namespace
