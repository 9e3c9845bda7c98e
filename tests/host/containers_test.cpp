// Dictionary, Array and the packed arrays through the interface: order and
// key rules, sharing and copy on write, element access and the methods
// called by name.
#include <cmath>

#include "tests/host/test_fixture.hpp"

namespace hosttest {
namespace {

using ContainersTest = HostTest;

// The text lists the keys in order, so one string comparison checks both which keys exist and
// where they stand.
std::string keys_text(Var& dict) { return text(call(dict, "keys")); }

TEST_F(ContainersTest, DictionaryKeepsInsertionOrderAndPlace) {
  Var d = make(kDictionary);
  for (const char* k : {"a", "b", "c"}) set_key(d, string(k), integer(1));
  // Overwrites an existing key; only the value may change, not the position.
  set_key(d, string("a"), integer(2));
  EXPECT_EQ(keys_text(d), "[\"a\", \"b\", \"c\"]") << "setting a key keeps its place";
  EXPECT_EQ(as_int(get_key(d, string("a"))), 2);
  const Var b = string("b");
  EXPECT_TRUE(as_bool(call(d, "erase", {&b})));
  // The first call removed the key, so a repeated erase answers false.
  EXPECT_FALSE(as_bool(call(d, "erase", {&b})));
  // An erased key does not get its old place back: b returns behind c, and its value 3 comes last
  // in the values.
  set_key(d, b, integer(3));
  EXPECT_EQ(keys_text(d), "[\"a\", \"c\", \"b\"]");
  EXPECT_EQ(text(call(d, "values")), "[2, 1, 3]");
  EXPECT_EQ(as_int(call(d, "size")), 3);
}

TEST_F(ContainersTest, KeysCompareByTypeAndValue) {
  void* obj1 = host::construct("RefCounted");
  void* obj2 = host::construct("RefCounted");
  const Var one = integer(1);
  // Each row stores two keys in a fresh dictionary; size 1 means the second set found the first
  // key's entry. NaN matches NaN here although the language's == says otherwise, and the two zeros
  // match although their bits differ, so the hash has to agree with the comparison in both cases.
  const struct {
    Var k1, k2;
    int64_t size;
  } cases[] = {
      {string("a"), name("a"), 2},
      {integer(1), real(1.0), 2},
      {real(std::nan("")), real(std::nan("")), 1},
      {real(0.0), real(-0.0), 1},
      {array({&one}), array({&one}), 1},  // containers by content
      {object(obj1), object(obj2), 2},    // objects by identity
      {object(obj1), object(obj1), 1},
      {vector2i(1, 2), vector2i(1, 2), 1},
  };
  for (const auto& c : cases) {
    Var d = make(kDictionary);
    set_key(d, c.k1, integer(1));
    set_key(d, c.k2, integer(2));
    EXPECT_EQ(as_int(call(d, "size")), c.size) << text(c.k1) << " / " << text(c.k2);
  }
  host::release(obj1);
  host::release(obj2);
}

TEST_F(ContainersTest, KeyedAccessAndIndexing) {
  Var d = make(kDictionary);
  const Var k = string("k"), missing = string("missing");
  set_key(d, k, integer(5));
  EXPECT_EQ(api().variant_get_ptr_keyed_checker(kDictionary)(internal(d), k.p()), 1u);
  EXPECT_EQ(api().variant_get_ptr_keyed_checker(kDictionary)(internal(d), missing.p()), 0u);
  {
    // Records the expected error line so that it can be counted, instead of letting it reach
    // stderr.
    host::Capture capture;
    // Starts at a value the dictionary does not hold, so any write by the getter would show.
    Var out = integer(-1);
    api().variant_get_ptr_keyed_getter(kDictionary)(internal(d), missing.p(), out.p());
    EXPECT_EQ(as_int(out), -1) << "a missing key leaves the value untouched";
    EXPECT_EQ(capture.count(host::LineKind::Error), 1u);
  }
  // The index inserts nil at the end; its pointer stays valid while other
  // keys come in.
  auto* first =
      static_cast<unsigned char*>(api().dictionary_operator_index(internal(d), missing.p()));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(api().variant_get_type(first), kNil);
  // Enough inserts to make the entry list grow repeatedly. A value stored directly in that list
  // would have moved and left the pointer stale.
  for (int i = 0; i < 200; ++i) set_key(d, integer(i), integer(i));
  const Var seven = integer(7);
  // The slot holds a live nil, and variant_new_copy constructs over whatever is there, so the old
  // value is destroyed first.
  api().variant_destroy(first);
  api().variant_new_copy(first, seven.p());
  EXPECT_EQ(as_int(get_key(d, missing)), 7);
  Var keys = call(d, "keys");
  // The 200 integers plus "k" and "missing".
  EXPECT_EQ(as_int(call(keys, "size")), 202);
}

TEST_F(ContainersTest, CopiesShareAndDuplicatesDoNot) {
  Var d = make(kDictionary);
  // A plain copy of the Var refers to the same dictionary, while the duplicate taken next is a
  // snapshot of its empty state.
  Var shared(d);
  Var dup = call(d, "duplicate");
  set_key(shared, string("x"), integer(1));
  EXPECT_EQ(as_int(call(d, "size")), 1);
  EXPECT_EQ(as_int(call(dup, "size")), 0);

  const Var one = integer(1);
  Var a = array({&one});
  Var a2(a);
  Var adup = call(a, "duplicate");
  // Appending through the copy shows in a but not in the duplicate taken before it.
  call(a2, "append", {&one});
  EXPECT_EQ(text(a), "[1, 1]");
  EXPECT_EQ(text(adup), "[1]");
  // Sharing works in the other direction too: clearing through a empties a2.
  call(a, "clear");
  EXPECT_EQ(as_int(call(a2, "size")), 0);
}

TEST_F(ContainersTest, ArrayElementsAndResize) {
  const Var one = integer(1);
  Var a = array({&one});
  const Var three = integer(3);
  // resize answers an error code, with 0 for success; the two added elements are nil.
  EXPECT_EQ(as_int(call(a, "resize", {&three})), 0);
  EXPECT_EQ(text(a), "[1, <null>, <null>]");
  void* e = api().array_operator_index(internal(a), 2);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(api().variant_get_type(e), kNil);
  host::Capture capture;
  EXPECT_EQ(api().array_operator_index(internal(a), 3), nullptr);
  EXPECT_EQ(api().array_operator_index_const(internal(a), -1), nullptr);
  const Var negative = integer(-1);
  EXPECT_EQ(as_int(call(a, "resize", {&negative})), 31) << "ERR_INVALID_PARAMETER";
  // One error line for each refused index, 3 and -1, and one for the negative resize.
  EXPECT_EQ(capture.count(host::LineKind::Error), 3u);
  // An array that holds itself neither loops nor leaks more than the engine would.
  Var self_ref = array({});
  Var copy(self_ref);
  // The array now contains a handle to its own node, so that node's count cannot reach zero by
  // dropping the outer handles alone.
  call(self_ref, "push_back", {&copy});
  EXPECT_EQ(as_int(call(self_ref, "size")), 1);
  // Clearing drops the inner handle and breaks the cycle, which lets the node be freed.
  call(self_ref, "clear");
}

TEST_F(ContainersTest, MethodCallErrors) {
  Var d = make(kDictionary);
  Var a = make(kArray);
  Var i = integer(4);
  Var p = make(kPackedInt32);
  const Var one = integer(1), word = string("w");
  // For the argument-count errors, expected is the number of arguments the method takes; for a
  // wrong argument it is the wanted type tag. The last two rows show that PackedInt32Array answers
  // to push_back but not to append, and that its push_back refuses a String.
  const struct {
    Var* self;
    std::string method;
    std::vector<const Var*> args;
    gde::GDExtensionCallErrorType error;
    int32_t argument, expected;
  } cases[] = {
      {&d, "size", {&one}, gde::GDEXTENSION_CALL_ERROR_TOO_MANY_ARGUMENTS, 0, 0},
      {&d, "has", {}, gde::GDEXTENSION_CALL_ERROR_TOO_FEW_ARGUMENTS, 0, 1},
      {&d, "nope", {}, gde::GDEXTENSION_CALL_ERROR_INVALID_METHOD, 0, 0},
      {&a, "resize", {&word}, gde::GDEXTENSION_CALL_ERROR_INVALID_ARGUMENT, 0, kInt},
      {&a, "keys", {}, gde::GDEXTENSION_CALL_ERROR_INVALID_METHOD, 0, 0},
      {&i, "size", {}, gde::GDEXTENSION_CALL_ERROR_INVALID_METHOD, 0, 0},
      {&p, "push_back", {&word}, gde::GDEXTENSION_CALL_ERROR_INVALID_ARGUMENT, 0, kInt},
      {&p, "append", {&one}, gde::GDEXTENSION_CALL_ERROR_INVALID_METHOD, 0, 0},
  };
  for (const auto& c : cases) {
    Name m(c.method);
    std::vector<const void*> ptrs;
    for (const Var* v : c.args) ptrs.push_back(v->p());
    Var out;
    // variant_call constructs its result in the memory it is given, so the nil that out starts
    // with is destroyed beforehand.
    api().variant_destroy(out.p());
    gde::GDExtensionCallError e{};
    api().variant_call(c.self->p(), m.p(), ptrs.data(), static_cast<int64_t>(ptrs.size()), out.p(),
                       &e);
    EXPECT_EQ(e.error, c.error) << c.method;
    // The position of the offending argument is compared only for a wrong argument type. An
    // unknown method is checked by its error code alone.
    if (c.error == gde::GDEXTENSION_CALL_ERROR_INVALID_ARGUMENT) {
      EXPECT_EQ(e.argument, c.argument);
      EXPECT_EQ(e.expected, c.expected);
    } else if (c.error != gde::GDEXTENSION_CALL_ERROR_INVALID_METHOD) {
      EXPECT_EQ(e.expected, c.expected);
    }
    // A failed call must still leave a valid nil behind, because out is destroyed at the end of
    // the iteration.
    EXPECT_EQ(out.type(), kNil);
  }
}

TEST_F(ContainersTest, PackedArraysCopyOnWrite) {
  const Var one = integer(1), two = integer(2);
  const Var items = array({&one, &two});
  Var a = construct(kPackedInt32, &items);
  // Taken once a exists, so later differences come only from the copies made below.
  const int64_t values = host::counters().live_values;
  Var b(a);
  EXPECT_EQ(host::counters().live_values, values) << "a copy shares the buffer";
  const auto index = api().packed_index("int32");
  const auto index_const = api().packed_index_const("int32");
  // Reading through the const accessor does not detach: both handles give the same address.
  EXPECT_EQ(index_const(internal(a), 0), index_const(internal(b), 0));
  // The host cannot see a write through a raw pointer, so the non-const accessor has to detach b
  // before it hands the pointer out.
  auto* w = static_cast<int32_t*>(index(internal(b), 0));
  ASSERT_NE(w, nullptr);
  *w = 42;
  EXPECT_EQ(host::counters().live_values, values + 1) << "the write detached its own buffer";
  EXPECT_EQ(text(a), "[1, 2]");
  EXPECT_EQ(text(b), "[42, 2]");
  // A method call on the Variant detaches too.
  Var c(a);
  call(c, "push_back", {&two});
  EXPECT_EQ(text(a), "[1, 2]");
  EXPECT_EQ(text(c), "[1, 2, 2]");
  // Shrinking c to nothing works on its own buffer, so a keeps its elements.
  const Var zero = integer(0);
  call(c, "resize", {&zero});
  EXPECT_EQ(text(a), "[1, 2]");
}

TEST_F(ContainersTest, PackedPushBackConvertsStrictly) {
  // Values are converted to the element type rather than refused: 300 keeps its low byte, 300 -
  // 256 = 44, and -2.7 is cut toward zero to -2. A name becomes a String, and a Vector2i becomes a
  // Vector2.
  const struct {
    Type t;
    Var value;
    std::string text;
  } cases[] = {
      {kPackedByte, integer(300), "[44]"},
      {kPackedInt32, real(-2.7), "[-2]"},
      {kPackedInt64, boolean(true), "[1]"},
      {kPackedFloat32, integer(3), "[3.0]"},
      {kPackedFloat64, real(0.1), "[0.1]"},
      {kPackedString, name("n"), "[\"n\"]"},
      {kPackedVector2, vector2i(1, 2), "[(1.0, 2.0)]"},
      {kPackedVector3, vector3(1, 2, 3), "[(1.0, 2.0, 3.0)]"},
      {kPackedColor, color(1, 0, 0, 1), "[(1.0, 0.0, 0.0, 1.0)]"},
  };
  for (const auto& c : cases) {
    Var p = make(c.t);
    gde::GDExtensionCallError e{};
    EXPECT_TRUE(as_bool(call(p, "push_back", {&c.value}, &e)));
    EXPECT_EQ(e.error, gde::GDEXTENSION_CALL_OK);
    EXPECT_EQ(text(p), c.text);
  }
  Var strings = make(kPackedString);
  const Var two = integer(2);
  // New slots take the element type's default, an empty string or 0.0, where an Array would get
  // nil.
  call(strings, "resize", {&two});
  EXPECT_EQ(text(strings), "[\"\", \"\"]");
  Var floats = make(kPackedFloat64);
  call(floats, "resize", {&two});
  EXPECT_EQ(text(floats), "[0.0, 0.0]");
}

TEST_F(ContainersTest, PackedIndexOutOfRangeIsRefused) {
  const Var one = integer(1);
  const Var items = array({&one});
  const struct {
    const char* kind;
    Type t;
  } kinds[] = {
      {"byte", kPackedByte},       {"int32", kPackedInt32},     {"int64", kPackedInt64},
      {"float32", kPackedFloat32}, {"float64", kPackedFloat64}, {"string", kPackedString},
      {"vector2", kPackedVector2}, {"vector3", kPackedVector3}, {"color", kPackedColor},
  };
  for (const auto& k : kinds) {
    Var p = make(k.t);
    const Var two = integer(2);
    // Two elements make 1 the last valid index and 2 the first one refused.
    call(p, "resize", {&two});
    // A fresh capture for each kind, so the two expected errors are those of the indexes 2 and -1
    // alone.
    host::Capture capture;
    EXPECT_NE(api().packed_index(k.kind)(internal(p), 1), nullptr) << k.kind;
    EXPECT_EQ(api().packed_index(k.kind)(internal(p), 2), nullptr) << k.kind;
    EXPECT_EQ(api().packed_index_const(k.kind)(internal(p), -1), nullptr) << k.kind;
    EXPECT_EQ(capture.count(host::LineKind::Error), 2u) << k.kind;
  }
}

// Under a memory limit a resize the host cannot serve answers
// ERR_OUT_OF_MEMORY and keeps the container whole, as the engine does; a
// resize within the limit, or one that shrinks, is served.
TEST_F(ContainersTest, AResizeBeyondTheMemoryLimitAnswersAnErrorAndKeepsTheValue) {
  // fits is 96 divided by the element size: 96 / 24 = 4 Variants, 96 / 12 = 8 Vector3 and 96 / 16
  // = 6 colors. too_many is one element more.
  const struct {
    const char* name;
    Type t;
    int64_t fits, too_many;  // element counts under a 96-byte limit
  } cases[] = {
      {"Array", kArray, 4, 5},                       // 24-byte Variants
      {"PackedByteArray", kPackedByte, 96, 97},      // single bytes
      {"PackedFloat32Array", kPackedFloat32, 24, 25},
      {"PackedStringArray", kPackedString, 12, 13},  // 8-byte handles
      {"PackedVector3Array", kPackedVector3, 8, 9},
      {"PackedColorArray", kPackedColor, 6, 7},
  };
  // The counter runs across the whole host, so the test compares the growth and not the absolute
  // value.
  const int64_t refused = host::refused_allocations();
  for (const auto& c : cases) {
    Var v = make(c.t);
    const Var two = integer(2), fits = integer(c.fits), too_many = integer(c.too_many), zero = integer(0);
    // Gives the container contents before the limit starts, so that a refused resize has something
    // to preserve.
    ASSERT_EQ(as_int(call(v, "resize", {&two})), 0);
    const std::string before = text(v);
    host::Capture capture;
    {
      const host::MemoryLimit limit(96);
      gde::GDExtensionCallError e{};
      EXPECT_EQ(as_int(call(v, "resize", {&too_many}, &e)), 6) << c.name << ": ERR_OUT_OF_MEMORY";
      EXPECT_EQ(e.error, gde::GDEXTENSION_CALL_OK) << "an answer, not a call error";
      EXPECT_EQ(text(v), before) << c.name << ": kept as it was";
      // The refused container stays usable: it can still grow to exactly the limit.
      EXPECT_EQ(as_int(call(v, "resize", {&fits})), 0) << c.name;
      EXPECT_EQ(as_int(call(v, "size")), c.fits);
      EXPECT_EQ(as_int(call(v, "resize", {&zero})), 0) << c.name;
    }
    EXPECT_EQ(capture.count(host::LineKind::Error), 1u) << c.name << ": the refusal is told";
    // The same size that was refused succeeds here, because the limit ended with its scope.
    EXPECT_EQ(as_int(call(v, "resize", {&too_many})), 0) << c.name << ": no limit once it is gone";
  }
  // Each row asks for one oversized resize under its limit, hence one refusal per row.
  EXPECT_EQ(host::refused_allocations(), refused + static_cast<int64_t>(std::size(cases)));
  EXPECT_FALSE(host::memory_limit().has_value());
}

// A String of more characters than the limit holds (4 bytes each) is made
// empty, with ERR_OUT_OF_MEMORY; limits nest.
TEST_F(ContainersTest, AStringBeyondTheMemoryLimitIsEmptyWithAnError) {
  const host::MemoryLimit outer(1000);
  {
    // 16 bytes hold four characters: three need 12 bytes and fit, five need 20 and do not.
    const host::MemoryLimit inner(16);
    host::Capture capture;
    const auto destroy = api().variant_get_ptr_destructor(kString);
    // Raw storage for one String handle. Each creation below is paired with a destroy before the
    // storage is used again.
    alignas(8) unsigned char s[8];
    // The length counts bytes, not characters: two letters of two bytes each and one of a single
    // byte make 5.
    EXPECT_EQ(api().string_new_with_utf8_chars_and_len2(s, "\xc3\xa9t\xc3\xa9", 5), 0) << "three characters fit";
    EXPECT_EQ(api().string_to_utf8_chars(s, nullptr, 0), 5);
    destroy(s);
    // Even the refused call leaves a constructed, empty String in s, so it still has to be
    // destroyed.
    EXPECT_EQ(api().string_new_with_utf8_chars_and_len2(s, "abcde", 5), 6) << "five do not";
    EXPECT_EQ(api().string_to_utf8_chars(s, nullptr, 0), 0) << "an empty String";
    destroy(s);
    EXPECT_EQ(capture.count(host::LineKind::Error), 1u);
    EXPECT_EQ(host::memory_limit(), 16u);
  }
  // Leaving the inner scope restores the outer limit instead of removing it.
  EXPECT_EQ(host::memory_limit(), 1000u);
}

TEST_F(ContainersTest, PackedEqualityIsElementWise) {
  const auto eq = api().variant_get_ptr_operator_evaluator(gde::GDEXTENSION_VARIANT_OP_EQUAL,
                                                           kPackedFloat32, kPackedFloat32);
  ASSERT_NE(eq, nullptr);
  const Var nan = real(std::nan("")), one = integer(1);
  // xs and ys match element by element, so NaN has to count as equal to NaN. zs holds the same
  // values in another order and must differ.
  const Var xs = array({&nan, &one}), ys = array({&nan, &one}), zs = array({&one, &nan});
  Var a = construct(kPackedFloat32, &xs), b = construct(kPackedFloat32, &ys),
      c = construct(kPackedFloat32, &zs);
  // Neither 0 nor 1, so an evaluator that wrote nothing would fail the first check.
  uint8_t r = 9;
  eq(internal(a), internal(b), &r);
  EXPECT_EQ(r, 1);
  eq(internal(a), internal(c), &r);
  EXPECT_EQ(r, 0);
}

}  // namespace
}  // namespace hosttest
