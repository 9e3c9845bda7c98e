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
    EXPECT_EQ(pos, b.size()) << c.bytes;
  }
}

TEST(MsgpackRead, KeysNestedInKeysCannotGrowWithoutBound) {
  // Each level's key is the map below it, whose text is escaped again at
  // every level: forty levels would be a key of about a terabyte.
  Bytes b(40, 0x81);
  b.insert(b.end(), 41, 0x01);
  EXPECT_EQ(unpack(b).error(), "msgpack: key too long");
  // A few levels are fine.
  auto v = unpack(hex("81 81 01 02 03"));
  ASSERT_TRUE(v);
  EXPECT_EQ(v->as_object().begin()->first, "{\"1\":2}");
}

TEST(MsgpackRead, RepeatedKeyKeepsItsFirstPlace) {
  auto v = unpack(hex("83 a1 61 01 a1 62 02 a1 61 03"));
  ASSERT_TRUE(v);
  const auto& o = v->as_object();
  ASSERT_EQ(o.size(), 2u);
  EXPECT_EQ(o.begin()->first, "a");
  EXPECT_EQ(o.begin()->second, json::Value(uint64_t{3}));
}

TEST(MsgpackRead, UnsupportedPrefixes) {
  for (uint8_t b : {0xc1, 0xc7, 0xc8, 0xc9, 0xd5, 0xd6, 0xd7, 0xd8}) {
    const Bytes in{b, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    auto v = unpack(in);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error(), fmt::format("msgpack: unsupported 0x{:02x}", b));
  }
  // Inside a container the failure fails the whole value.
  EXPECT_EQ(unpack(hex("92 01 c1")).error(), "msgpack: unsupported 0xc1");
}

Bytes nested(int arrays, bool empty_inner) {
  Bytes b(static_cast<size_t>(arrays), 0x91);
  if (empty_inner) b.back() = 0x90;
  else b.push_back(0x00);
  return b;
}

TEST(MsgpackRead, DepthLimit) {
  EXPECT_TRUE(unpack(nested(64, false)));
  EXPECT_EQ(unpack(nested(65, false)).error(), "msgpack: too deep");
  EXPECT_TRUE(unpack(nested(65, true)));
  EXPECT_EQ(unpack(nested(100000, false)).error(), "msgpack: too deep");
  // Maps count the same way.
  Bytes maps;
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
    ASSERT_TRUE(unpack(full)) << e;
    for (size_t k = 0; k < full.size(); ++k) {
      const Bytes cut(full.begin(), full.begin() + static_cast<long>(k));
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
  for (int i = 0; i < 16; ++i) o16.insert_or_assign(fmt::format("k{}", i), json::Value(uint64_t(i)));
  Bytes out;
  wire::pack(out, json::Value(o16));
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 3), hex("de 00 10"));

  out.clear();
  wire::pack(out, json::Value(json::Array(70000, json::Value(uint64_t{1}))));
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 5), hex("dd 00 01 11 70"));

  const std::string s300(300, 'x');
  out.clear();
  wire::pack_str(out, s300);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 3), hex("da 01 2c"));
  EXPECT_EQ(out.size(), 303u);
  out.clear();
  wire::write_string(out, s300);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 3), hex("da 2c 01"));

  struct Case {
    size_t len;
    const char* pack_head;
    const char* state_head;
  };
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
  inner.insert_or_assign("list", arr({uint64_t{1}, int64_t{-70000}, json::Value(), false, 1e300}));
  const json::Value v = arr({json::Value(inner), "", json::Value(json::Object{})});
  Bytes out;
  wire::pack(out, v);
  auto back = unpack(out);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, v);
}

}  // namespace
