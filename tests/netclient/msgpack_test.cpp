/*
 * Checks the codec against bytes spelled out in hex, mostly through tables of cases run by one
 * loop. Reading goes through unpack, which starts an Unpacker at depth 0 and can report where it
 * stopped, so the tests see both the value and the bytes used. Packing is compared byte for byte.
 * The measure tests take the reader as the reference: expect_agrees reads a payload, measures it,
 * and then compares errors, lengths, text and the Packed forms. Payloads too large to spell out
 * are built by small helpers, whose heads must declare the same count as the items that follow.
 */
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "netclient/msgpack.hpp"
#include "wire_builder.hpp"

namespace {

using testwire::Bytes;
using testwire::hex;
using wire::Unpacker;

json::Value arr(std::initializer_list<json::Value> items) { return json::Value(json::Array(items)); }
json::Value obj(std::initializer_list<std::pair<const char*, json::Value>> members) {
  json::Object o;
  for (const auto& [k, v] : members) o.insert_or_assign(k, v);
  return json::Value(std::move(o));
}

// The position is stored on failure as well as on success, which the truncation test needs to see
// that a failed read has not moved it.
std::expected<json::Value, std::string> unpack(const Bytes& b, uint64_t* pos = nullptr) {
  Unpacker u(b);
  auto v = u.read(0);
  if (pos) *pos = u.pos;
  return v;
}

TEST(MsgpackRead, Values) {
  struct Case {
    const char* bytes;
    json::Value value;
  };
  // The less obvious readings: byte strings become arrays of numbers, a one-byte extension and
  // non-finite floats become null, and the largest 64-bit integer is expected as the double 2^64.
  // A number as a key turns into its text, so 81 01 02 is {"1":2}. An ill-formed byte in a string
  // becomes U+FFFD.
  const Case cases[] = {
      {"93 01 a1 61 c3", arr({uint64_t{1}, "a", true})},
      {"81 01 02", obj({{"1", uint64_t{2}}})},
      {"82 a1 61 01 a1 61 02", obj({{"a", uint64_t{2}}})},
      {"c4 02 10 20", arr({uint64_t{16}, uint64_t{32}})},
      {"d4 00 00", json::Value()},
      {"cb 7f f0 00 00 00 00 00 00", json::Value()},
      {"ca 7f c0 00 00", json::Value()},
      {"ca 3f c0 00 00", json::Value(1.5)},
      {"cb 3f f8 00 00 00 00 00 00", json::Value(1.5)},
      {"c0", json::Value()},
      {"c2", json::Value(false)},
      {"7f", json::Value(uint64_t{127})},
      {"e0", json::Value(int64_t{-32})},
      {"cc ff", json::Value(uint64_t{255})},
      {"cd 01 00", json::Value(uint64_t{256})},
      {"ce ff ff ff ff", json::Value(uint64_t{4294967295})},
      {"cf ff ff ff ff ff ff ff ff", json::Value(18446744073709551616.0)},
      {"d0 05", json::Value(uint64_t{5})},
      {"d0 fb", json::Value(int64_t{-5})},
      {"d1 ff 00", json::Value(int64_t{-256})},
      {"d2 80 00 00 00", json::Value(int64_t{-2147483648})},
      {"d3 ff ff ff ff ff ff ff fe", json::Value(-2.0)},
      {"d9 02 68 69", json::Value("hi")},
      {"da 00 02 68 69", json::Value("hi")},
      {"db 00 00 00 02 68 69", json::Value("hi")},
      {"a2 ff 61", json::Value("\xef\xbf\xbd" "a")},
      {"dc 00 01 c0", arr({json::Value()})},
      {"dd 00 00 00 00", arr({})},
      {"de 00 01 a1 6b c3", obj({{"k", true}})},
      {"df 00 00 00 00", obj({})},
      // Keys that are not strings become their compact JSON text.
      {"84 c3 01 c0 02 92 01 02 03 81 a1 61 01 04", obj({{"true", uint64_t{1}},
                                                       {"null", uint64_t{2}},
                                                       {"[1,2]", uint64_t{3}},
                                                       {"{\"a\":1}", uint64_t{4}}})},
  };
  for (const auto& c : cases) {
    const Bytes b = hex(c.bytes);
    uint64_t pos = 0;
    auto v = unpack(b, &pos);
    ASSERT_TRUE(v) << c.bytes << ": " << v.error();
    EXPECT_EQ(*v, c.value) << c.bytes;
    // A right value is not enough: a reader that stopped short would misread whatever comes next
    // in a stream.
    EXPECT_EQ(pos, b.size()) << c.bytes;
  }
}

TEST(MsgpackRead, KeysNestedInKeysCannotGrowWithoutBound) {
  // Each level's key is the map below it, whose text is escaped again at
  // every level: forty levels would be a key of about a terabyte.
  Bytes b(40, 0x81);
  // Of the 41 ones, the innermost map takes two, as key and value, and each of the other 39 maps
  // takes one as its value. The payload is therefore complete and within the depth limit, which
  // leaves the key's length as the only ground for refusal.
  b.insert(b.end(), 41, 0x01);
  EXPECT_EQ(unpack(b).error(), "msgpack: key too long");
  // A few levels are fine.
  auto v = unpack(hex("81 81 01 02 03"));
  ASSERT_TRUE(v);
  // The inner map {1:2} is read first, its key 1 becoming "1". Its compact text then serves as the
  // key of the outer map, whose value is 3.
  EXPECT_EQ(v->as_object().begin()->first, "{\"1\":2}");
}

TEST(MsgpackRead, RepeatedKeyKeepsItsFirstPlace) {
  auto v = unpack(hex("83 a1 61 01 a1 62 02 a1 61 03"));
  ASSERT_TRUE(v);
  const auto& o = v->as_object();
  ASSERT_EQ(o.size(), 2u);
  EXPECT_EQ(o.begin()->first, "a");
  // The third entry puts its 3 in the slot the first one made, so the last value wins while "a"
  // stays ahead of "b".
  EXPECT_EQ(o.begin()->second, json::Value(uint64_t{3}));
}

TEST(MsgpackRead, UnsupportedPrefixes) {
  for (uint8_t b : {0xc1, 0xc7, 0xc8, 0xc9, 0xd5, 0xd6, 0xd7, 0xd8}) {
    // The zeros give the reader bytes to go on with, so the failure comes from the prefix and not
    // from the end of the input. The prefix d4 is not in the list because it reads as null.
    const Bytes in{b, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    auto v = unpack(in);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error(), fmt::format("msgpack: unsupported 0x{:02x}", b));
  }
  // Inside a container the failure fails the whole value.
  EXPECT_EQ(unpack(hex("92 01 c1")).error(), "msgpack: unsupported 0xc1");
}

// Makes arrays of one item inside each other. The trailing zero sits at depth `arrays`; with
// empty_inner the last array is empty instead, and the deepest value is that array, at depth
// arrays - 1. The count must be at least 1 for empty_inner, since back() needs an element.
Bytes nested(int arrays, bool empty_inner) {
  Bytes b(static_cast<size_t>(arrays), 0x91);
  if (empty_inner) b.back() = 0x90;
  else b.push_back(0x00);
  return b;
}

TEST(MsgpackRead, DepthLimit) {
  // Depth 64 is the last one allowed. nested(64, false) has its zero there and nested(65, true)
  // its empty array, so both read; nested(65, false) puts the zero at 65 and fails.
  EXPECT_TRUE(unpack(nested(64, false)));
  EXPECT_EQ(unpack(nested(65, false)).error(), "msgpack: too deep");
  EXPECT_TRUE(unpack(nested(65, true)));
  EXPECT_EQ(unpack(nested(100000, false)).error(), "msgpack: too deep");
  // Maps count the same way.
  Bytes maps;
  // Sixty-five maps with an empty key put the final 1 at depth 65, just as nested(65, false) does.
  for (int i = 0; i < 65; ++i) {
    maps.push_back(0x81);
    maps.push_back(0xa0);
  }
  maps.push_back(0x01);
  EXPECT_EQ(unpack(maps).error(), "msgpack: too deep");
  Unpacker deep(nested(1, false));
  EXPECT_EQ(deep.read(65).error(), "msgpack: too deep");
  EXPECT_EQ(deep.pos, 0u);
}

TEST(MsgpackRead, HugeCountsFailWithoutAllocating) {
  // Four billion items declared, two present.
  EXPECT_EQ(unpack(hex("dd ff ff ff ff 01 02")).error(), "msgpack: truncated");
  // Maps, bytes and strings meet the same count, 4294967295, with at most three bytes after it.
  // Reserving by the declared count alone would ask for gigabytes.
  EXPECT_EQ(unpack(hex("df ff ff ff ff a1 61 01")).error(), "msgpack: truncated");
  EXPECT_EQ(unpack(hex("c6 ff ff ff ff 01")).error(), "msgpack: truncated");
  EXPECT_EQ(unpack(hex("db ff ff ff ff 61")).error(), "msgpack: truncated");
}

TEST(MsgpackRead, EveryProperPrefixIsTruncatedAndLeavesThePosition) {
  const char* encodings[] = {
      "93 01 a1 61 c3", "82 a1 61 01 a1 62 02", "c4 02 10 20", "c5 00 01 ff", "c6 00 00 00 01 ff",
      "d4 00 00",       "ca 3f c0 00 00",       "cb 3f f8 00 00 00 00 00 00", "cc ff", "cd 01 00",
      "ce 00 01 00 00", "cf 00 00 00 00 00 00 00 01", "d0 fb", "d1 ff 00", "d2 80 00 00 00",
      "d3 ff ff ff ff ff ff ff fe", "d9 02 68 69", "da 00 02 68 69", "db 00 00 00 02 68 69",
      "dc 00 02 01 02", "dd 00 00 00 01 c0", "de 00 01 a1 6b c3", "df 00 00 00 01 a1 6b c3",
  };
  for (const char* e : encodings) {
    const Bytes full = hex(e);
    // The whole encoding must read first, or a bad table entry could pass as a truncated one
    // below.
    ASSERT_TRUE(unpack(full)) << e;
    // Starts at 0, so empty input counts as truncated too.
    for (size_t k = 0; k < full.size(); ++k) {
      const Bytes cut(full.begin(), full.begin() + static_cast<long>(k));
      // A start of 99 shows that the 0 checked below was written by unpack and not left over.
      uint64_t pos = 99;
      auto v = unpack(cut, &pos);
      ASSERT_FALSE(v) << e << " cut at " << k;
      EXPECT_EQ(v.error(), "msgpack: truncated") << e << " cut at " << k;
      EXPECT_EQ(pos, 0u) << e << " cut at " << k;
    }
  }
}

TEST(MsgpackPack, Numbers) {
  struct Case {
    json::Value value;
    const char* bytes;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // The form follows the number and not its kind: the double 1.0 packs as 01. Whole numbers from
  // -2147483648 to 4294967295 take the shortest integer form, and the next ones out on either side
  // become 64-bit floats. -0.0 stays a float because an integer has no sign for zero. Infinity is
  // packed as it is, though the reader turns it into null.
  const Case cases[] = {
      {json::Value(1.0), "01"},
      {json::Value(int64_t{-1}), "ff"},
      {json::Value(int64_t{-32}), "e0"},
      {json::Value(int64_t{-33}), "d0 df"},
      {json::Value(-128.0), "d0 80"},
      {json::Value(-129.0), "d1 ff 7f"},
      {json::Value(-32769.0), "d2 ff ff 7f ff"},
      {json::Value(-2147483648.0), "d2 80 00 00 00"},
      {json::Value(-2147483649.0), "cb c1 e0 00 00 00 20 00 00"},
      {json::Value(uint64_t{127}), "7f"},
      {json::Value(uint64_t{128}), "cc 80"},
      {json::Value(uint64_t{256}), "cd 01 00"},
      {json::Value(65536.0), "ce 00 01 00 00"},
      {json::Value(4294967295.0), "ce ff ff ff ff"},
      {json::Value(4294967296.0), "cb 41 f0 00 00 00 00 00 00"},
      {json::Value(uint64_t{18446744073709551615u}), "cb 43 f0 00 00 00 00 00 00"},
      {json::Value(-0.0), "cb 80 00 00 00 00 00 00 00"},
      {json::Value(0.5), "cb 3f e0 00 00 00 00 00 00"},
      {json::Value(inf), "cb 7f f0 00 00 00 00 00 00"},
      {json::Value(nullptr), "c0"},
      {json::Value(false), "c2"},
      {json::Value(true), "c3"},
  };
  for (const auto& c : cases) {
    Bytes out;
    wire::pack(out, c.value);
    EXPECT_EQ(out, hex(c.bytes)) << c.bytes;
  }
}

TEST(MsgpackPack, HeadersAndStrings) {
  json::Object o16;
  // Sixteen is the first count that does not fit the four bits of a one-byte map head, so the head
  // becomes de with a 16-bit count.
  for (int i = 0; i < 16; ++i) o16.insert_or_assign(fmt::format("k{}", i), json::Value(uint64_t(i)));
  Bytes out;
  wire::pack(out, json::Value(o16));
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 3), hex("de 00 10"));

  out.clear();
  // 70000 is 0x11170, past 65535, so the count needs the 32-bit form.
  wire::pack(out, json::Value(json::Array(70000, json::Value(uint64_t{1}))));
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 5), hex("dd 00 01 11 70"));

  const std::string s300(300, 'x');
  out.clear();
  wire::pack_str(out, s300);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 3), hex("da 01 2c"));
  EXPECT_EQ(out.size(), 303u);
  out.clear();
  // 300 is 0x012c. pack_str writes the length high byte first, as 01 2c, while write_string writes
  // it low byte first, as 2c 01. The two are not interchangeable from 256 bytes up.
  wire::write_string(out, s300);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 3), hex("da 2c 01"));

  struct Case {
    size_t len;
    const char* pack_head;
    const char* state_head;
  };
  // Lengths at the edges of the string forms. Up to 255 the length fits in one byte and both
  // writers agree; from 256 on they differ in the order of the length bytes.
  const Case heads[] = {{0, "a0", "a0"},       {31, "bf", "bf"},       {32, "d9 20", "d9 20"},
                        {255, "d9 ff", "d9 ff"}, {256, "da 01 00", "da 00 01"},
                        {65536, "db 00 01 00 00", "db 00 00 01 00"}};
  for (const auto& h : heads) {
    const std::string text(h.len, 'a');
    Bytes p, w;
    wire::pack_str(p, text);
    wire::write_string(w, text);
    const Bytes ph = hex(h.pack_head), wh = hex(h.state_head);
    EXPECT_EQ(Bytes(p.begin(), p.begin() + static_cast<long>(ph.size())), ph) << h.len;
    EXPECT_EQ(Bytes(w.begin(), w.begin() + static_cast<long>(wh.size())), wh) << h.len;
    EXPECT_EQ(p.size(), ph.size() + h.len);
  }
  out.clear();
  wire::write_string(out, "move");
  EXPECT_EQ(out, hex("a4 6d 6f 76 65"));
}

TEST(MsgpackPack, RoundTripsThroughTheReader) {
  json::Object inner;
  inner.insert_or_assign("x", json::Value(1.25));
  inner.insert_or_assign("name", json::Value("Ana"));
  // The values here come back equal from the reader. An infinity or NaN would not do, as it would
  // return as null.
  inner.insert_or_assign("list", arr({uint64_t{1}, int64_t{-70000}, json::Value(), false, 1e300}));
  const json::Value v = arr({json::Value(inner), "", json::Value(json::Object{})});
  Bytes out;
  wire::pack(out, v);
  auto back = unpack(out);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, v);
}

// Measuring a payload agrees with reading it: the same failures with the
// same texts, the same length, a text length never short of what is
// written (exact when it holds no floats or repeated keys), and for the
// payloads it calls simple the text written straight from the bytes is
// the text of the value read.
struct MeasureCase {
  Bytes bytes;
  bool exact_text = true;  // no floats and no repeated keys
  // What the measure should say of the payload. It also settles whether write_json is tried on it,
  // and the table sets it false for keys that are not strings, ill-formed or repeated, and for a
  // map above kMaxSimpleMap.
  bool simple = true;
};

void expect_agrees(const MeasureCase& c, const std::string& name) {
  SCOPED_TRACE(name);
  uint64_t pos = 0;
  const auto v = unpack(c.bytes, &pos);
  const auto m = wire::measure(c.bytes);
  // The message is built only when the two disagree, so exactly one of them holds an error: the
  // measure if the reader succeeded, else the reader.
  ASSERT_EQ(m.has_value(), v.has_value()) << (v ? m.error() : v.error());
  if (!v) {
    EXPECT_EQ(m.error(), v.error());
    // Nothing more to compare on a failure, so failing cases can leave both flags at their
    // defaults.
    return;
  }
  EXPECT_EQ(m->size, pos);
  const std::string text = json::write(*v);
  // The measure may be over but not under, so space set aside by it holds the text.
  EXPECT_GE(m->text, text.size());
  if (c.exact_text) {
    EXPECT_EQ(m->text, text.size());
  }
  EXPECT_EQ(m->simple, c.simple);
  std::string direct;
  // write_json is tried only on simple payloads. Packed has to produce the right text either way,
  // so the check on it below stands outside this condition.
  if (m->simple) {
    ASSERT_TRUE(wire::write_json(c.bytes, direct));
    EXPECT_EQ(direct, text);
  }
  auto packed = wire::Packed::copy(c.bytes);
  ASSERT_TRUE(packed);
  EXPECT_EQ(packed->json_text(), text);
  EXPECT_EQ(packed->decode(), *v);
}

// The head must already declare n items; nothing here compares the two. Passing a map head works
// as well when the item is a key and its value together.
Bytes many(const Bytes& head, const Bytes& item, std::size_t n) {
  Bytes b = head;
  for (std::size_t i = 0; i < n; ++i) b.insert(b.end(), item.begin(), item.end());
  return b;
}

// A map of n entries "k0", "k1", ... each holding nil.
Bytes keyed_map(std::size_t n) {
  // The count goes into two bytes, so n must not exceed 65535; a larger one would be cut to its
  // low 16 bits.
  Bytes b{0xde, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
  for (std::size_t i = 0; i < n; ++i) {
    const std::string k = fmt::format("k{}", i);
    // Here the length shares a byte with the prefix, which leaves it five bits. The longest key,
    // "k" and five digits, is six bytes and fits.
    b.push_back(static_cast<uint8_t>(0xa0 | k.size()));
    b.insert(b.end(), k.begin(), k.end());
    b.push_back(0xc0);
  }
  return b;
}

TEST(MsgpackMeasure, AgreesWithTheReader) {
  // A case that gives only bytes expects an exact text length and a simple payload. Non-finite
  // floats still count as exact, since null has a fixed length. The repeated key in two length
  // forms, a1 61 and d9 01 61, is there because equal keys must be found by their text and not by
  // their encoded bytes.
  const std::pair<const char*, MeasureCase> cases[] = {
      {"scalars", {hex("97 00 7f e0 cc ff cd 01 00 ce ff ff ff ff d0 fb")}},
      {"signed", {hex("93 d0 05 d1 ff 00 d2 80 00 00 00")}},
      {"floats", {hex("94 ca 3f c0 00 00 cb 3f f8 00 00 00 00 00 00 cf ff ff ff ff ff ff ff ff d3 ff ff ff ff ff ff ff fe"), false}},
      {"floats that are not finite read as null", {hex("92 cb 7f f0 00 00 00 00 00 00 ca 7f c0 00 00")}},
      {"null, booleans and a skipped extension", {hex("94 c0 c2 c3 d4 01 02")}},
      {"strings", {hex("93 a2 68 69 d9 02 68 69 db 00 00 00 00")}},
      {"escapes", {hex("a8 22 5c 0a 09 01 1f 2f 7f")}},
      {"ill-formed UTF-8", {hex("a5 ff 61 e0 a0 f4")}},
      {"bytes", {hex("c4 04 00 09 0a ff")}},
      {"empty bytes", {hex("c5 00 00")}},
      {"nested", {hex("82 a1 61 92 80 90 a1 62 81 a1 63 c3")}},
      {"empty containers", {many(hex("dc 01 00"), hex("80"), 128)}},
      {"an array longer than the reader reserves", {many(hex("dc 10 01"), hex("00"), 4097)}},
      {"map keys that are not strings", {hex("84 c3 01 c0 02 92 01 02 03 81 a1 61 01 04"), true, false}},
      {"a float key is written exactly", {hex("81 cb 3f b9 99 99 99 99 99 9a 01"), false, false}},
      {"a repeated key", {hex("83 a1 61 01 a1 62 02 a1 61 03"), false, false}},
      {"a repeated key of another length form", {hex("82 a1 61 01 d9 01 61 02"), false, false}},
      {"an ill-formed key", {hex("81 a1 ff 01"), true, false}},
      {"a map of as many entries as can be told apart", {keyed_map(wire::kMaxSimpleMap)}},
      {"a map of more", {keyed_map(wire::kMaxSimpleMap + 1), true, false}},
      {"truncated", {hex("92 01")}},
      {"truncated count", {hex("dd ff ff")}},
      {"truncated bytes", {hex("c6 ff ff ff ff 01")}},
      {"unsupported", {hex("92 01 c7 00")}},
      {"too deep", {nested(65, false)}},
      {"deep enough", {nested(64, false)}},
      {"keys nested in keys", {[] {
         Bytes b(40, 0x81);
         b.insert(b.end(), 41, 0x01);
         return b;
       }()}},
  };
  for (const auto& [name, c] : cases) expect_agrees(c, name);
  // Every cut of a value fails alike.
  const Bytes whole = hex("82 a1 61 92 80 cb 3f f8 00 00 00 00 00 00 c4 01 07 81 01 a2 c3 a9");
  // The whole is {"a": [{}, 1.5]} with a second entry, whose key is a byte string and whose value
  // is a map holding a two-byte character. The cuts thus fall inside heads, a float, a key and a
  // character. Each cut fails, so the default flags are not looked at.
  for (std::size_t k = 0; k < whole.size(); ++k) {
    expect_agrees({Bytes(whole.begin(), whole.begin() + static_cast<long>(k))}, fmt::format("cut at {}", k));
  }
}

TEST(MsgpackMeasure, AKeyIsTooLongByItsTextWithEveryEntryKept) {
  // A key made of a map that repeats its one key: its text is short once
  // read, but counted from the bytes it is every entry long. The reader
  // and the measure both refuse it.
  Bytes key = many(hex("de 04 00"), hex("a1 61 01"), 1024);
  // One outer entry: the repeating map is the key and nil the value.
  Bytes b = hex("81");
  b.insert(b.end(), key.begin(), key.end());
  b.push_back(0xc0);
  EXPECT_EQ(unpack(b).error(), "msgpack: key too long");
  EXPECT_EQ(wire::measure(b).error(), "msgpack: key too long");
  // The same key of 100 entries is fine.
  Bytes short_key = many(hex("de 00 64"), hex("a1 61 01"), 100);
  // Each entry counts as "a":1 plus a comma, so 100 entries with their braces come to 601
  // characters, where 1024 come to 6145. The limit lies between the two.
  Bytes ok = hex("81");
  ok.insert(ok.end(), short_key.begin(), short_key.end());
  ok.push_back(0xc0);
  auto v = unpack(ok);
  ASSERT_TRUE(v) << v.error();
  // Once read, the hundred entries have merged into one, so the key is far shorter than what was
  // counted against the limit.
  EXPECT_EQ(v->as_object().begin()->first, R"({"a":1})");
}

TEST(MsgpackDecode, RefusesAValueLargerThanItsBoundBeforeReadingIt) {
  // A million empty maps: a megabyte of bytes, most of a gigabyte read.
  const Bytes maps = many(hex("dd 00 0f 42 40"), hex("80"), 1000000);
  const auto m = wire::measure(maps);
  ASSERT_TRUE(m);
  EXPECT_GT(m->tree, uint64_t{500} << 20);
  // A million "{}", 999999 commas and two brackets: 2000000 + 999999 + 2.
  EXPECT_EQ(m->text, 3000001u);
  EXPECT_TRUE(m->simple);
  const auto v = wire::decode(maps);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error(), fmt::format("msgpack: too large ({} bytes decoded)", m->tree));
  // At its own measure a value reads.
  const Bytes few = many(hex("dc 03 e8"), hex("80"), 1000);
  // The bound is inclusive: a limit equal to the measure is accepted, and one byte less is refused
  // on the next line.
  EXPECT_EQ(wire::decode(few, wire::measure(few)->tree).value().as_array().size(), 1000u);
  EXPECT_FALSE(wire::decode(few, wire::measure(few)->tree - 1));
  // Its text, written from the bytes, is only its text.
  std::string text;
  // The payload that decode refused can still be written as text, because no tree of values is
  // built on the way.
  ASSERT_TRUE(wire::write_json(maps, text));
  EXPECT_EQ(text.size(), 3000001u);
  EXPECT_EQ(text.substr(0, 7), "[{},{},");
}

TEST(MsgpackPacked, RawBytesNothingAndWhatFollowsAValue) {
  const Bytes frame = hex("11 a1 62 01 ff 00");
  // Raw content starts at offset 3, so the bytes 01 ff 00 are left. They are taken as plain bytes,
  // not as MessagePack, and appear as an array of numbers.
  const auto raw = wire::Packed::raw(frame, 3);
  EXPECT_TRUE(raw.is_raw());
  EXPECT_EQ(raw.json_text(), "[1,255,0]");
  EXPECT_EQ(raw.measure().text, 9u);
  EXPECT_EQ(raw.decode(), arr({uint64_t{1}, uint64_t{255}, uint64_t{0}}));
  // An offset equal to the frame's size is allowed and gives an empty array, unlike a Packed with
  // nothing in it, which reads as null.
  EXPECT_EQ(wire::Packed::raw(frame, frame.size()).json_text(), "[]");

  const wire::Packed none;
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none.json_text(), "null");
  EXPECT_TRUE(none.decode().is_null());

  // A copy takes the value and leaves what follows it.
  const auto copy = wire::Packed::copy(hex("92 01 02 ff ff"));
  ASSERT_TRUE(copy);
  // 92 01 02 is the whole value. The two ff bytes after it are neither kept nor treated as an
  // error.
  EXPECT_EQ(copy->bytes().size(), 3u);
  EXPECT_EQ(copy->json_text(), "[1,2]");
  EXPECT_EQ(wire::Packed::copy(hex("92 01")).error(), "msgpack: truncated");

  const auto of = wire::Packed::of(obj({{"x", 1.5}, {"n", uint64_t{2}}}));
  // Members come out in the order they were inserted, x before n, and not sorted by name.
  EXPECT_EQ(of.json_text(), R"({"x":1.5,"n":2})");
}

}  // namespace
