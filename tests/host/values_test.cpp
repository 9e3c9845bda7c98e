// Values through the interface: texts, conversions, equality, text forms and
// the typed-slot functions.
#include <cmath>
#include <limits>

#include "tests/host/test_fixture.hpp"

namespace hosttest {
namespace {

using ValuesTest = HostTest;

// Each text goes through the raw interface and then through the test helpers, so both paths are
// held to the same bytes.
TEST_F(ValuesTest, TextsRoundTripThroughUtf8) {
  const std::string cases[] = {
      "",
      "abc",
      "h\xC3\xA9llo w\xC3\xB6rld",
      "\xE6\x97\xA5\xE6\x9C\xAC",
      "emoji \xF0\x9F\x98\x80",
      std::string("a\0b\0", 4),  // NUL is a character like any other
  };
  for (const std::string& s : cases) {
    // A bare slot, with no helper to clean it up: the destructor call at the end of the loop body
    // is what keeps the fixture's live value count level.
    alignas(8) unsigned char slot[8];
    EXPECT_EQ(
        api().string_new_with_utf8_chars_and_len2(slot, s.data(), static_cast<int64_t>(s.size())),
        0);
    // A null buffer with size 0 asks for the length alone, which then sizes the buffer for the
    // real read.
    EXPECT_EQ(api().string_to_utf8_chars(slot, nullptr, 0), static_cast<int64_t>(s.size()));
    std::string back(s.size(), '?');
    api().string_to_utf8_chars(slot, back.data(), static_cast<int64_t>(back.size()));
    EXPECT_EQ(back, s);
    EXPECT_EQ(as_string(string(s)), s);
    api().variant_get_ptr_destructor(kString)(slot);
  }
}

// The number of U+FFFD shows where decoding resumes. F4 90 80 80 fails at its second byte, so F4
// is replaced alone and the other three bytes are each replaced as stray ones, four in all.
TEST_F(ValuesTest, InvalidUtf8BecomesReplacementCharacters) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  const struct {
    std::string in, out;
  } cases[] = {
      {"\xFF", r},
      {"a\xC3", "a" + r},                   // broken off at the end
      {"\xC0\xAF", r + r},                  // overlong form
      {"\xED\xA0\x80", r + r + r},          // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\xE2\x82x", r + "x"},               // a missing continuation byte
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},     // the euro sign is fine
  };
  for (const auto& c : cases) {
    Str s;
    // The constructor function builds into raw memory, so the String that Str already holds is
    // ended first; afterwards Str's own destructor cleans up the new one.
    api().variant_get_ptr_destructor(kString)(s.p());
    const int64_t code = api().string_new_with_utf8_chars_and_len2(
        s.p(), c.in.data(), static_cast<int64_t>(c.in.size()));
    // An invalid input always differs from its repaired form in this table, so comparing the two
    // tells whether an error code is due. The euro sign row is equal and expects 0.
    EXPECT_EQ(code != 0, c.in != c.out) << c.in;
    EXPECT_EQ(s.utf8(), c.out);
  }
}

TEST_F(ValuesTest, Utf8WritesAreBoundedAndTheLengthIsTheWhole) {
  Str s("\xC3\xA9t\xC3\xA9");  // 5 bytes
  char buf[8] = {'#', '#', '#', '#', '#', '#', '#', '#'};
  // With room for 3 bytes, C3 A9 74 are copied, but the result is still the full 5.
  EXPECT_EQ(api().string_to_utf8_chars(s.p(), buf, 3), 5);
  // The fourth byte keeps its filler, which shows that no terminator is written.
  EXPECT_EQ(std::string(buf, 4), "\xC3\xA9t#");
  // A size of 0 writes nothing even though the buffer is not null.
  EXPECT_EQ(api().string_to_utf8_chars(s.p(), buf, 0), 5);
  EXPECT_EQ(buf[0], '\xC3');
}

TEST_F(ValuesTest, NamesCompareByContent) {
  const Name a("spawn"), b("spawn"), c("Spawn");
  const auto eq = api().variant_get_ptr_operator_evaluator(gde::GDEXTENSION_VARIANT_OP_EQUAL,
                                                           kStringName, kStringName);
  ASSERT_NE(eq, nullptr);
  // Starts at 9, so neither a 1 nor a 0 below can be a leftover.
  uint8_t r = 9;
  eq(a.p(), b.p(), &r);
  EXPECT_EQ(r, 1);
  eq(a.p(), c.p(), &r);
  EXPECT_EQ(r, 0);
  EXPECT_TRUE(equal(name("x"), name("x")));
  // The same text under two types is two different values.
  EXPECT_FALSE(equal(name("x"), string("x")));
}

// The table looks at types only and has a direction: nil goes to Object, but Object does not go to
// nil. A pair allowed here can still fail on its content, as an Array with an unsuitable element
// does when it is constructed as a packed array.
TEST_F(ValuesTest, StrictConversionTable) {
  const struct {
    Type from, to;
    bool ok;
  } cases[] = {
      {kInt, kInt, true},
      {kBool, kFloat, true},
      {kFloat, kInt, true},
      {kInt, kBool, true},
      {kString, kStringName, true},
      {kStringName, kString, true},
      {kVector2, kVector2i, true},
      {kVector2i, kVector2, true},
      {kNil, kObject, true},
      {kPackedByte, kArray, true},
      {kArray, kPackedColor, true},
      {kPackedInt32, kArray, true},
      {kInt, kString, false},
      {kString, kInt, false},
      {kObject, kNil, false},
      {kVector2, kVector3, false},
      {kPackedByte, kPackedInt32, false},
      {kArray, kDictionary, false},
      {kNil, kInt, false},
      {kColor, kVector3, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(api().variant_can_convert_strict(c.from, c.to) != 0, c.ok)
        << c.from << " -> " << c.to;
}

// Floats are cut toward zero, so 2.9 gives 2 and -2.9 gives -2. Values out of range stop at the
// nearest limit and NaN becomes 0, for int64 and for the 32-bit parts of a Vector2i alike. As a
// bool, NaN is true because it is not zero. A byte keeps the low eight bits: 300 is 256 + 44, so
// 44 remains.
TEST_F(ValuesTest, ConstructConvertsAlongTheTable) {
  const Var one = integer(1), x = string("x");
  const Var a300 = integer(300);
  const struct {
    Var from;
    Type to;
    std::string text;
  } cases[] = {
      {integer(3), kFloat, "3.0"},
      {real(2.9), kInt, "2"},
      {real(-2.9), kInt, "-2"},
      {real(1e300), kInt, "9223372036854775807"},
      {real(-1e300), kInt, "-9223372036854775808"},
      {real(std::nan("")), kInt, "0"},
      {boolean(true), kInt, "1"},
      {integer(0), kBool, "false"},
      {real(0.5), kBool, "true"},
      {real(std::nan("")), kBool, "true"},
      {string("ab"), kStringName, "ab"},
      {name("cd"), kString, "cd"},
      {vector2(1.9f, -1.9f), kVector2i, "(1, -1)"},
      {vector2(3e9f, std::nanf("")), kVector2i, "(2147483647, 0)"},
      {vector2i(3, -4), kVector2, "(3.0, -4.0)"},
      {array({&one, &a300}), kPackedByte, "[1, 44]"},  // bytes keep the low bits
      {array({&one}), kPackedFloat32, "[1.0]"},
      {array({&x}), kPackedString, "[\"x\"]"},
  };
  for (const auto& c : cases) {
    gde::GDExtensionCallError e{};
    const Var out = construct(c.to, &c.from, &e);
    EXPECT_EQ(e.error, gde::GDEXTENSION_CALL_OK) << text(c.from);
    EXPECT_EQ(out.type(), c.to);
    EXPECT_EQ(text(out), c.text);
  }
  // Packed to Array goes element by element.
  const Var packed = construct(kPackedInt64, &cases[15].from);
  // The source is row 15, the Array of 1 and 300, picked by position, so a row added before it
  // would change what is tested. With 64-bit elements the 300 survives the way there and back.
  const Var back = construct(kArray, &packed);
  EXPECT_EQ(text(back), "[1, 300]");
}

// The Array of 1 and "w" passes the type table, yet a single bad element refuses the whole
// conversion.
TEST_F(ValuesTest, ConstructRefusesWhatTheTableLacks) {
  const Var one = integer(1), word = string("w");
  const struct {
    Var from;
    Type to;
  } cases[] = {
      {string("12"), kInt},
      {integer(1), kString},
      {vector2(1, 2), kVector3},
      {array({&one, &word}), kPackedInt32},  // one element does not convert
      {array({&one}), kPackedVector2},
  };
  for (const auto& c : cases) {
    gde::GDExtensionCallError e{};
    const Var out = construct(c.to, &c.from, &e);
    EXPECT_EQ(e.error, gde::GDEXTENSION_CALL_ERROR_INVALID_ARGUMENT);
    // The source value is the sole argument, hence index 0, and the expected type is the target.
    EXPECT_EQ(e.argument, 0);
    EXPECT_EQ(e.expected, c.to);
    // The output is still a valid Variant, nil, so it can be destroyed like any other.
    EXPECT_EQ(out.type(), kNil);
  }
  EXPECT_EQ(new_errors(), 0) << "a refused conversion is reported through the call error only";
}

// No source is given, so each row asks for the type's default. Most are zero or empty, but a Color
// starts opaque, with an alpha of 1.
TEST_F(ValuesTest, DefaultsOfEveryServedType) {
  const struct {
    Type t;
    std::string text;
  } cases[] = {
      {kNil, "<null>"},
      {kBool, "false"},
      {kInt, "0"},
      {kFloat, "0.0"},
      {kString, ""},
      {kVector2, "(0.0, 0.0)"},
      {kVector2i, "(0, 0)"},
      {kRect2, "[P: (0.0, 0.0), S: (0.0, 0.0)]"},
      {kVector3, "(0.0, 0.0, 0.0)"},
      {kColor, "(0.0, 0.0, 0.0, 1.0)"},
      {kStringName, ""},
      {kRid, "RID(0)"},
      {kObject, "<null>"},
      {kDictionary, "{}"},
      {kArray, "[]"},
      {kPackedByte, "[]"},
      {kPackedInt64, "[]"},
      {kPackedString, "[]"},
      {kPackedColor, "[]"},
  };
  for (const auto& c : cases) {
    gde::GDExtensionCallError e{};
    const Var v = construct(c.t, nullptr, &e);
    EXPECT_EQ(e.error, gde::GDEXTENSION_CALL_OK);
    // Checked apart from the text, because nil and an Object without an object both read "<null>".
    EXPECT_EQ(v.type(), c.t);
    EXPECT_EQ(text(v), c.text) << c.t;
  }
}

TEST_F(ValuesTest, UnservedTypesAreRefusedLoudly) {
  // Collects the error lines the refusals below produce, so that they can be counted.
  host::Capture capture;
  gde::GDExtensionCallError e{};
  const Var v = construct(kTransform3D, nullptr, &e);
  EXPECT_EQ(e.error, gde::GDEXTENSION_CALL_ERROR_INVALID_METHOD);
  EXPECT_EQ(v.type(), kNil);
  EXPECT_EQ(api().get_variant_from_type_constructor(kTransform3D), nullptr);
  // An int has no slot functions at all, while a String has constructors 0 and 1, so the next line
  // fails on the index instead.
  EXPECT_EQ(api().variant_get_ptr_constructor(kInt, 0), nullptr);
  EXPECT_EQ(api().variant_get_ptr_constructor(kString, 2), nullptr);
  EXPECT_EQ(api().variant_get_ptr_destructor(kVector3), nullptr);
  EXPECT_EQ(api().variant_get_ptr_keyed_getter(kArray), nullptr);
  // One error for the refused construction and one for each of the five look-ups.
  EXPECT_EQ(capture.count(host::LineKind::Error), 6u) << capture.text();
}

// A String is bare on its own but quoted inside an Array or Dictionary. The 0.1f row guards
// against printing a float through double, which would show 0.10000000149011612.
TEST_F(ValuesTest, TextForms) {
  const Var one = integer(1), two = integer(2), a = string("a");
  const Var ints = array({&one, &two});
  Var dict = make(kDictionary);
  // The key "k" is set before 2, and the expected text lists them in that order.
  set_key(dict, string("k"), one);
  set_key(dict, integer(2), a);
  const struct {
    Var v;
    std::string text;
  } cases[] = {
      {nil(), "<null>"},
      {boolean(true), "true"},
      {integer(-7), "-7"},
      {real(1.5), "1.5"},
      {real(1.0), "1.0"},
      {real(0.1), "0.1"},
      {real(1e300), "1e+300"},
      {string("h\xC3\xA9"), "h\xC3\xA9"},
      {name("n"), "n"},
      {vector2(1, 2.5f), "(1.0, 2.5)"},
      {vector2(0.1f, 0), "(0.1, 0.0)"},  // a float shows its own shortest form
      {vector3(1, -2, 3), "(1.0, -2.0, 3.0)"},
      {color(1, 0.5f, 0, 1), "(1.0, 0.5, 0.0, 1.0)"},
      {array({&one, &a}), "[1, \"a\"]"},
      {Var(dict), "{ \"k\": 1, 2: \"a\" }"},
      {construct(kPackedInt32, &ints), "[1, 2]"},
  };
  for (const auto& c : cases) EXPECT_EQ(text(c.v), c.text);
}

// Equality here is by type and content: two NaNs are equal and so are 0.0 and -0.0, unlike NaN
// under the C++ operator, while the int 1 and the float 1.0 differ.
TEST_F(ValuesTest, EqualityHashesAndTruth) {
  const auto hash = [](const Var& v) { return api().variant_hash(v.p()); };
  const struct {
    Var a, b;
    bool same;
  } cases[] = {
      {real(std::nan("")), real(std::nan("")), true},
      {real(0.0), real(-0.0), true},
      {integer(1), real(1.0), false},  // different types are different values
      {string("a"), name("a"), false},
      {array({}), array({}), true},
      {vector2(std::nanf(""), 1), vector2(std::nanf(""), 1), true},
      {integer(5), integer(6), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(equal(c.a, c.b), c.same) << text(c.a) << " vs " << text(c.b);
    // Equal values must hash alike. Unequal ones may collide, so nothing is asked of their hashes.
    if (c.same) {
      EXPECT_EQ(hash(c.a), hash(c.b)) << text(c.a);
    }
    Var r;
    // The result is built into a raw slot, so what r holds is ended first; r's destructor later
    // ends the result.
    api().variant_destroy(r.p());
    gde::GDExtensionBool valid = 0;
    api().variant_evaluate(gde::GDEXTENSION_VARIANT_OP_NOT_EQUAL, c.a.p(), c.b.p(), r.p(), &valid);
    EXPECT_TRUE(valid);
    EXPECT_EQ(as_bool(r), !c.same);
  }
  // A value is false when it is zero, empty or without an object. The default Color is true
  // because its alpha is 1, while the Color with four zeros is false.
  const struct {
    Var v;
    bool truth;
  } truths[] = {
      {nil(), false},        {boolean(false), false},    {integer(0), false},
      {integer(-1), true},   {real(0.0), false},         {real(std::nan("")), true},
      {string(""), false},   {string("x"), true},        {vector2(0, 0), false},
      {vector2(0, 1), true}, {color(0, 0, 0, 0), false}, {make(kColor), true},
      {array({}), false},    {make(kObject), false},
  };
  for (const auto& t : truths)
    EXPECT_EQ(api().variant_booleanize(t.v.p()) != 0, t.truth) << text(t.v);
}

TEST_F(ValuesTest, UnservedOperatorsAreInvalid) {
  host::Capture capture;
  const Var a = integer(1), b = integer(2);
  Var r;
  api().variant_destroy(r.p());
  // Starts at 1, so the false below proves that the call wrote it.
  gde::GDExtensionBool valid = 1;
  api().variant_evaluate(static_cast<gde::GDExtensionVariantOperator>(6), a.p(), b.p(), r.p(),
                         &valid);
  EXPECT_FALSE(valid);
  // The failed call must still leave a Variant in the slot, because r's destructor will run on it.
  EXPECT_EQ(r.type(), kNil);
  // Counted before the look-ups that follow, so it covers the evaluation alone.
  EXPECT_EQ(capture.count(host::LineKind::Error), 1u);
  // Being able to compare two types through variant_evaluate does not mean there is a typed
  // evaluator: int with int, String with String under NOT_EQUAL, and the mixed text pair all give
  // null.
  EXPECT_EQ(api().variant_get_ptr_operator_evaluator(gde::GDEXTENSION_VARIANT_OP_EQUAL, kInt, kInt),
            nullptr);
  EXPECT_EQ(api().variant_get_ptr_operator_evaluator(gde::GDEXTENSION_VARIANT_OP_NOT_EQUAL, kString,
                                                     kString),
            nullptr);
  EXPECT_EQ(api().variant_get_ptr_operator_evaluator(gde::GDEXTENSION_VARIANT_OP_EQUAL, kString,
                                                     kStringName),
            nullptr);
}

TEST_F(ValuesTest, TypedSlotsCopyTextsAndShareContainers) {
  // The baseline for both halves of the test; the two Strings are destroyed before the Dictionary
  // half, so it applies there unchanged.
  const int64_t values = host::counters().live_values;
  alignas(8) unsigned char a[8], b[8];
  api().string_new_with_utf8_chars_and_len2(a, "text", 4);
  const void* args[1] = {a};
  api().variant_get_ptr_constructor(kString, 1)(b, args);
  EXPECT_EQ(host::counters().live_values, values + 2) << "a String copy is its own text";
  api().variant_get_ptr_destructor(kString)(a);
  // The copy is read after its source is gone, which would fail if they shared a node.
  EXPECT_EQ(api().string_to_utf8_chars(b, nullptr, 0), 4);
  api().variant_get_ptr_destructor(kString)(b);

  alignas(8) unsigned char d[8], e[8];
  api().variant_get_ptr_constructor(kDictionary, 0)(d, nullptr);
  const void* dargs[1] = {d};
  api().variant_get_ptr_constructor(kDictionary, 1)(e, dargs);
  // Two handles, but one container: the count rises by 1, where the two Strings raised it by 2.
  EXPECT_EQ(host::counters().live_values, values + 1) << "a Dictionary copy shares the container";
  const Var key = string("k"), value = integer(7);
  api().variant_get_ptr_keyed_setter(kDictionary)(e, key.p(), value.p());
  // The key was set through e and is found through d.
  EXPECT_EQ(api().variant_get_ptr_keyed_checker(kDictionary)(d, key.p()), 1u);
  // Both handles have to be destroyed, or the shared container stays alive and the fixture reports
  // a leak.
  api().variant_get_ptr_destructor(kDictionary)(d);
  api().variant_get_ptr_destructor(kDictionary)(e);
}

TEST_F(ValuesTest, TypedValuesInAndOutOfVariants) {
  const Var v = real(2.5);
  double d = 0;
  v.to(kFloat, &d);
  EXPECT_EQ(d, 2.5);
  // The internal pointer reaches into the Variant itself.
  Var i = integer(4);
  // Writing through this pointer changes the Variant with no further call, as the read of 9 shows.
  auto* p = static_cast<int64_t*>(api().variant_get_ptr_internal_getter(kInt)(i.p()));
  ASSERT_NE(p, nullptr);
  *p = 9;
  EXPECT_EQ(as_int(i), 9);
  // The payload starts 8 bytes into the Variant, after the type tag.
  EXPECT_EQ(static_cast<unsigned char*>(static_cast<void*>(p)) - static_cast<unsigned char*>(i.p()),
            8);
  // A Variant moved by its bytes stays valid (nothing points into it).
  Var moved = std::move(i);
  EXPECT_EQ(as_int(moved), 9);
  // The source of a move is left as nil, so destroying it cannot touch the moved value.
  EXPECT_EQ(i.type(), kNil);

  host::Capture capture;
  EXPECT_EQ(api().variant_get_ptr_internal_getter(kFloat)(moved.p()), nullptr);
  // Starts at -1, so the 0 below is known to have been written.
  int64_t out = -1;
  const Var s = string("no number");
  s.to(kInt, &out);
  EXPECT_EQ(out, 0) << "a mismatched read writes the type's default";
  // One error from asking for a float pointer into an int, one from reading a String as an int.
  EXPECT_EQ(capture.count(host::LineKind::Error), 2u);
}

TEST_F(ValuesTest, ForeignVariantsAreReported) {
  host::Capture capture;
  alignas(8) unsigned char junk[24];
  // Filling all 24 bytes makes the type tag a number that is no held type, which is how
  // valid_variant recognises the junk.
  std::memset(junk, 0x5A, sizeof junk);
  EXPECT_EQ(api().variant_get_type(junk), kNil);
  api().variant_destroy(junk);
  Var copy;
  // The slot must be empty before variant_new_copy builds in it. The refused copy puts nil there,
  // so copy can still be destroyed normally.
  api().variant_destroy(copy.p());
  api().variant_new_copy(copy.p(), junk);
  EXPECT_EQ(copy.type(), kNil);
  // One error each from the type query, the destroy and the copy.
  EXPECT_EQ(capture.count(host::LineKind::Error), 3u);
}

}  // namespace
}  // namespace hosttest
