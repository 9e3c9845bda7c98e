// The generic record decoder over small synthetic records: every error text
// and the object and array forms.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tables/decode.hpp"
#include "tables/to_value.hpp"

namespace test_records {
// With one required member, this record reaches the singular wordings: "expected `a`" for unknown
// keys and "with 1 element" for a short array. The defaulted comparison is what lets EXPECT_EQ
// compare decoded records whole.
struct One {
  double a{};
  bool operator==(const One&) const = default;
};
// Both members are required, so a short array or object fails on the first one not given. Two
// names also give the "`a` or `b`" form of the unknown-field text, between the single name of One
// and the "one of" list of Many.
struct Two {
  uint32_t a{};
  std::string b;
  bool operator==(const Two&) const = default;
};
// Optional members in the middle and at the end.
struct Many {
  double x{};
  // An optional member ahead of the required `y` makes the array count differ from the number of
  // elements given. For "[1]", `x` takes place 0, `mid` reads as none at place 1, and `y` is
  // missing at place 2, so the error says "invalid length 2".
  std::optional<uint32_t> mid;
  std::string y;
  std::optional<bool> tail;
  bool operator==(const Many&) const = default;
};
// Nests a record, a list of records, a map and a narrow integer, so errors raised deep inside show
// that their line and column still count from the start of the whole text.
struct Outer {
  Two two;
  std::vector<One> ones;
  tables::OrderedMap<double> map;
  uint16_t port{};
  bool operator==(const Outer&) const = default;
};
}  // namespace test_records

namespace tables::schema {
using namespace test_records;
// The specialization has to stand before the first decode of its type below, since a template may
// not be specialized after it has been instantiated.
template <>
inline constexpr auto of<One> = record<One>("One", TABLES_MEMBER(One, a));
template <>
inline constexpr auto of<Two> = record<Two>("Two", TABLES_MEMBER(Two, a), TABLES_MEMBER(Two, b));
// The order of the members here is behaviour, not style: it is the order of the array form, of the
// names listed for an unknown key, and of the search for a missing member. Swapping two entries
// changes the expected texts below.
template <>
inline constexpr auto of<Many> = record<Many>("Many", TABLES_MEMBER(Many, x), TABLES_MEMBER(Many, mid),
                                              TABLES_MEMBER(Many, y), TABLES_MEMBER(Many, tail));
template <>
inline constexpr auto of<Outer> =
    record<Outer>("Outer", TABLES_MEMBER(Outer, two), TABLES_MEMBER(Outer, ones),
                  TABLES_MEMBER(Outer, map), TABLES_MEMBER(Outer, port));
}  // namespace tables::schema

namespace {
using namespace test_records;

// Folds success and failure into one string, so a table row can expect either. Every instantiation
// has the same signature whatever `T` is, which lets rows for different records share one array.
template <class T>
std::string error_of(std::string_view text) {
  auto r = tables::decode_text<T>(text);
  return r ? std::string("ok") : r.error();
}

struct Case {
  // A plain function pointer such as `error_of<Two>`; it carries the record type that the row
  // itself can't name.
  std::string (*run)(std::string_view);
  std::string text;
  std::string error;  // "ok" for success
};

TEST(Decode, ErrorTexts) {
  // Columns count from 1 and show how far the reader had got. In {"a":1,"b":2} the unknown `b` is
  // reported at column 11, the colon after the key; a missing member is reported at the closing
  // bracket. A wrong scalar is reported at its last character, so "1" in {"a":"1"} gives column 8,
  // but a wrong list or map at its opening bracket. An extra array element is reported at the
  // comma before it.
  const Case cases[] = {
      // Undeclared keys list the declared ones in their three forms.
      {error_of<One>, R"({"a":1,"b":2})", "unknown field `b`, expected `a` at line 1 column 11"},
      {error_of<Two>, R"({"c":1})", "unknown field `c`, expected `a` or `b` at line 1 column 5"},
      {error_of<Many>, R"({"z":1})",
       "unknown field `z`, expected one of `x`, `mid`, `y`, `tail` at line 1 column 5"},
      // Keys are compared after escapes are resolved, and with case.
      {error_of<One>, R"({"\u0061":1})", "ok"},
      {error_of<One>, R"({"A":1})", "unknown field `A`, expected `a` at line 1 column 5"},
      // A repeated member fails even with an equal value, before its value.
      {error_of<One>, R"({"a":1,"a":1})", "duplicate field `a` at line 1 column 11"},
      {error_of<One>, R"({"a":1,"a":"never read")", "duplicate field `a` at line 1 column 11"},
      // Missing required members: the first in declared order.
      {error_of<Two>, R"({"a":1})", "missing field `b` at line 1 column 7"},
      {error_of<Many>, "{}", "missing field `x` at line 1 column 2"},
      {error_of<Many>, R"({"tail":true,"mid":1})", "missing field `x` at line 1 column 21"},
      {error_of<Many>, R"({"x":1})", "missing field `y` at line 1 column 7"},
      {error_of<Many>, R"({"y":"s","x":1})", "ok"},
      {error_of<Many>, R"({"x":1,"mid":null,"y":"s","tail":null})", "ok"},
      // Array form: the count is the place of the missing required member.
      {error_of<One>, "[]", "invalid length 0, expected struct One with 1 element at line 1 column 2"},
      {error_of<Two>, "[5]", "invalid length 1, expected struct Two with 2 elements at line 1 column 3"},
      {error_of<Many>, "[]", "invalid length 0, expected struct Many with 4 elements at line 1 column 2"},
      {error_of<Many>, "[1]", "invalid length 2, expected struct Many with 4 elements at line 1 column 3"},
      {error_of<Many>, "[1,2]", "invalid length 2, expected struct Many with 4 elements at line 1 column 5"},
      {error_of<Many>, R"([1,null,"s"])", "ok"},
      {error_of<Many>, R"([1,2,"s",true])", "ok"},
      {error_of<Many>, R"([1,2,"s",true,5])", "trailing characters at line 1 column 14"},
      {error_of<One>, "[1,2]", "trailing characters at line 1 column 3"},
      // Other JSON values where a record is expected.
      {error_of<One>, "5", "invalid type: integer `5`, expected struct One at line 1 column 1"},
      {error_of<One>, "null", "invalid type: null, expected struct One at line 1 column 4"},
      {error_of<One>, "\"x\"", "invalid type: string \"x\", expected struct One at line 1 column 3"},
      {error_of<One>, "true", "invalid type: boolean `true`, expected struct One at line 1 column 4"},
      // Plain values of the wrong type.
      {error_of<One>, R"({"a":"1"})", "invalid type: string \"1\", expected f64 at line 1 column 8"},
      {error_of<One>, R"({"a":null})", "invalid type: null, expected f64 at line 1 column 9"},
      {error_of<One>, R"({"a":[1]})", "invalid type: sequence, expected f64 at line 1 column 6"},
      {error_of<Two>, R"({"a":1,"b":2})", "invalid type: integer `2`, expected a string at line 1 column 12"},
      {error_of<Many>, R"({"x":1,"y":"s","tail":0})",
       "invalid type: integer `0`, expected a boolean at line 1 column 23"},
      {error_of<Many>, R"({"x":1,"y":"s","mid":"3"})",
       "invalid type: string \"3\", expected u32 at line 1 column 24"},
      // Unsigned integers: only integer tokens within range.
      {error_of<Two>, R"({"a":4294967295,"b":""})", "ok"},
      {error_of<Two>, R"({"a":-0,"b":""})", "ok"},
      {error_of<Two>, R"({"a":4294967296,"b":""})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 15"},
      {error_of<Two>, R"({"a":-1,"b":""})", "invalid value: integer `-1`, expected u32 at line 1 column 7"},
      {error_of<Two>, R"({"a":99999999999999999999999,"b":""})",
       "invalid value: integer `99999999999999999999999`, expected u32 at line 1 column 28"},
      {error_of<Two>, R"({"a":2.5,"b":""})", "invalid type: floating point `2.5`, expected u32 at line 1 column 8"},
      {error_of<Two>, R"({"a":3.0,"b":""})", "invalid type: floating point `3.0`, expected u32 at line 1 column 8"},
      {error_of<Two>, R"({"a":1e3,"b":""})", "invalid type: floating point `1e3`, expected u32 at line 1 column 8"},
      // Numbers: too large is an error, too small reads zero.
      {error_of<One>, R"({"a":1e400})", "number out of range at line 1 column 10"},
      {error_of<One>, R"({"a":1e-400})", "ok"},
      // Whitespace may follow the root value; nothing else may.
      {error_of<One>, "{\"a\":1}\n  \n", "ok"},
      {error_of<One>, "{\"a\":1}\n{\"a\":1}", "trailing characters at line 2 column 1"},
      // Nested records, lists, maps and u16 report where they fail.
      {error_of<Outer>, "{\n  \"two\": [1, \"b\"],\n  \"ones\": [{\"a\": 1}, [2]],\n  \"map\": {\"k\": 1},\n  \"port\": 65535\n}",
       "ok"},
      {error_of<Outer>, "{\n  \"two\": [1, \"b\"],\n  \"ones\": [{\"a\": 1}, {\"b\": 2}]\n}",
       "unknown field `b`, expected `a` at line 3 column 26"},
      {error_of<Outer>, R"({"two":[1,"b"],"ones":[],"map":{},"port":65536})",
       "invalid value: integer `65536`, expected u16 at line 1 column 46"},
      {error_of<Outer>, R"({"two":[1,"b"],"ones":{},"map":{},"port":1})",
       "invalid type: map, expected a sequence at line 1 column 23"},
      {error_of<Outer>, R"({"two":[1,"b"],"ones":[],"map":[],"port":1})",
       "invalid type: sequence, expected a map at line 1 column 32"},
      {error_of<Outer>, R"({"two":[1,"b"],"ones":[],"map":{"k":"v"},"port":1})",
       "invalid type: string \"v\", expected f64 at line 1 column 39"},
      {error_of<Outer>, R"({"two":[1,"b"],"ones":[3],"map":{},"port":1})",
       "invalid type: integer `3`, expected struct One at line 1 column 24"},
      // Reader errors come through unchanged.
      {error_of<Outer>, R"({"two":[1,"b"],"ones":[,],"map":{},"port":1})", "expected value at line 1 column 24"},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the input is
  // printed because the rows have no names.
  for (const auto& c : cases) EXPECT_EQ(c.run(c.text), c.error) << c.text;
}

TEST(Decode, ObjectAndArrayFormsReadTheSameRecord) {
  const auto obj = tables::decode_text<Many>(R"({"tail":false,"y":"s","mid":7,"x":0.5})");
  const auto arr = tables::decode_text<Many>(R"([0.5,7,"s",false])");
  // Stops the test before the dereferences below, which are undefined on a result that holds an
  // error.
  ASSERT_TRUE(obj && arr);
  EXPECT_EQ(*obj, *arr);
  EXPECT_EQ(obj->mid, 7u);
  EXPECT_EQ(obj->tail, false);  // present false, not none

  // Absent and null optional members both read as none.
  const auto absent = tables::decode_text<Many>(R"({"x":1,"y":""})");
  const auto null = tables::decode_text<Many>(R"({"x":1,"y":"","mid":null,"tail":null})");
  // An array has no keys, so `mid` needs a null to hold its place before `y`, while the trailing
  // `tail` can simply be left off.
  const auto short_array = tables::decode_text<Many>(R"([1,null,""])");
  ASSERT_TRUE(absent && null && short_array);
  EXPECT_EQ(absent->mid, std::nullopt);
  EXPECT_EQ(absent->tail, std::nullopt);
  EXPECT_EQ(*absent, *null);
  EXPECT_EQ(*absent, *short_array);
}

// Maps treat a repeated key differently from records, where it is an error. Here the second "a"
// overwrites the value 1 with 3 but keeps place 0, so the size is 2 and "b" stays at place 1.
TEST(Decode, OrderedMapsKeepFirstPlaceAndLastValue) {
  const auto m = tables::decode_text<tables::OrderedMap<double>>(R"({"a":1,"b":2,"a":3})");
  ASSERT_TRUE(m.has_value());
  ASSERT_EQ(m->size(), 2u);
  EXPECT_EQ(m->nth(0).first, "a");
  EXPECT_EQ(m->nth(0).second, 3.0);
  EXPECT_EQ(m->nth(1).first, "b");
  EXPECT_EQ(*m->find("a"), 3.0);
  // A key that isn't there gives a null pointer, so callers must check before they dereference
  // unless they know the key exists.
  EXPECT_EQ(m->find("c"), nullptr);
  std::vector<std::string> order;
  for (const auto& entry : *m) order.push_back(entry.first);
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b"}));
  const auto empty = tables::decode_text<tables::OrderedMap<double>>("{}");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->size(), 0u);
}

TEST(Decode, EnumEntryTriesTheNumberFirst) {
  using tables::EnumEntry;
  // 4294967295 is the largest 32-bit unsigned value; one more is among the refused inputs below
  // and doesn't fall back to text.
  const auto number = tables::decode_text<EnumEntry>("4294967295");
  ASSERT_TRUE(number.has_value());
  EXPECT_EQ(number->number(), 4294967295u);
  // The quotes decide the variant: a string of digits stays text and isn't converted to the number
  // 7.
  const auto text = tables::decode_text<EnumEntry>("\"7\"");
  ASSERT_TRUE(text.has_value());
  EXPECT_FALSE(text->is_number());
  EXPECT_EQ(*text->text(), "7");
  for (std::string bad : {"5.0", "5.5", "1e1", "-1", "4294967296", "true", "null", "[1]", "{\"a\":1}"}) {
    // The first 57 characters are the message without its " at line" part, which differs between
    // inputs of different length.
    EXPECT_EQ(error_of<EnumEntry>(bad).substr(0, 57),
              "data did not match any variant of untagged enum EnumEntry")
        << bad;
  }
  // Column 3 is the closing bracket: the whole value is read before the variants are given up. A
  // plain number member given the same [1] is refused at the opening bracket instead.
  EXPECT_EQ(error_of<EnumEntry>("[1]"),
            "data did not match any variant of untagged enum EnumEntry at line 1 column 3");
}

TEST(Decode, FullMessageNamesTheDocument) {
  EXPECT_EQ(tables::decode<One>("world", "{}").error(),
            "tables/data/world.json doesn't fit its struct: missing field `a` at line 1 column 2");
}

TEST(ToValue, WritesRecordsMapsAndOptionals) {
  // The input is out of declared order and gives the `ones` entry in array form. The output has
  // record members in declared order and as objects, while map entries keep the order of the text,
  // "z" before "a". Doubles gain a fraction, as in 1.0, and the integers 3 and 80 don't.
  const auto outer =
      tables::decode_text<Outer>(R"({"port":80,"map":{"z":1,"a":2.5},"ones":[[1]],"two":{"b":"x","a":3}})");
  ASSERT_TRUE(outer.has_value());
  EXPECT_EQ(json::write(tables::to_value(*outer)),
            R"({"two":{"a":3,"b":"x"},"ones":[{"a":1.0}],"map":{"z":1.0,"a":2.5},"port":80})");
  const auto many = tables::decode_text<Many>(R"([1,null,"s",true])");
  ASSERT_TRUE(many.has_value());
  // The empty `mid` is left out of the output rather than written as null, so an object written
  // this way can have fewer entries than the record has members.
  EXPECT_EQ(json::write(tables::to_value(*many)), R"({"x":1.0,"y":"s","tail":true})");
}

}  // namespace
