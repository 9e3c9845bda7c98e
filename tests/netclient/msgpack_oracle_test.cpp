// Cross-check of the MessagePack codec with an established MessagePack
// package (tests/peer/msgpack_check.mjs): what one side packs, the other
// reads equal.
#include <cmath>
#include <limits>
#include <random>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "netclient/msgpack.hpp"
#include "tests/support/node_oracle.hpp"

namespace {

// Built from ZELK_SOURCE_DIR, which the build has to define, so the script is found from the
// source tree and not from the directory the test runs in.
const std::string kScript = std::string(ZELK_SOURCE_DIR) + "/tests/peer/msgpack_check.mjs";

// The canon of msgpack_check.mjs. Loose: -0 is 0 and non-finite floats are
// null, for values that went through the package's own packer.
void canon(std::string& out, const json::Value& v, bool loose) {
  switch (v.kind()) {
    case json::Value::Kind::Null:
      out += 'n';
      return;
    case json::Value::Kind::Bool:
      out += v.as_bool() ? 't' : 'f';
      return;
    case json::Value::Kind::UInt:
    case json::Value::Kind::Int:
    // The three number kinds share one form, so the integer 300 and the float 300.0 compare equal.
    // Integers past 2^53 are rounded to a double here: 18446744073709551615 becomes 2^64.
    case json::Value::Kind::Float: {
      double d = v.as_double();
      if (loose && !std::isfinite(d)) {
        out += 'n';
      } else if (std::isnan(d)) {
        // A NaN has many bit patterns, and its sign or payload may change on the way, so it gets
        // one fixed name and not its bits.
        out += "dnan";
      } else {
        // -0.0 == 0 holds, so this assignment clears the sign bit that hex_bits would otherwise
        // show.
        if (loose && d == 0) d = 0;
        out += 'd' + test_support::hex_bits(d);
      }
      return;
    }
    case json::Value::Kind::String:
      // Hex keeps spaces, commas and semicolons of the text out of the canon. The tests split the
      // script's lines at spaces, so a raw space would break a line into too many parts.
      out += 's' + test_support::to_hex(v.as_string()) + ';';
      return;
    case json::Value::Kind::Array: {
      out += '[';
      bool first = true;
      for (const auto& item : v.as_array()) {
        if (!first) out += ',';
        first = false;
        canon(out, item, loose);
      }
      out += ']';
      return;
    }
    case json::Value::Kind::Object: {
      // Members are put in order before writing, because the two sides may keep them in different
      // orders. The pointers lead into v, which must stay alive and unchanged until the loop below
      // is done.
      std::vector<std::pair<std::string, const json::Value*>> members;
      for (const auto& [k, m] : v.as_object()) {
        members.emplace_back('s' + test_support::to_hex(k) + ';', &m);
      }
      // The order is that of the encoded keys with their semicolon, not of the raw keys: "a" gives
      // s61; and "a1" gives s6131; so "a1" comes first, as '3' sorts before ';'. The script has to
      // sort by the same rule or equal maps would differ.
      std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      out += '{';
      bool first = true;
      for (const auto& [k, m] : members) {
        if (!first) out += ',';
        first = false;
        out += k + ':';
        canon(out, *m, loose);
      }
      out += '}';
      return;
    }
  }
}

std::string canon(const json::Value& v, bool loose) {
  std::string out;
  canon(out, v, loose);
  return out;
}

// Past depth 4 only scalars are made, which bounds the recursion: containers sit at depths 0 to 4.
// Above that, 40 in 100 draws give a scalar, 30 an array and 30 an object, with up to six
// children.
json::Value random_value(std::mt19937& rng, int depth) {
  const int r = static_cast<int>(rng() % 100);
  if (depth > 4 || r < 40) {
    switch (rng() % 9) {
      case 0: return json::Value();
      case 1: return json::Value(rng() % 2 == 0);
      // A shift of up to 39 pushes a 32-bit draw past 64 bits, and the high bits drop off, which
      // is defined for unsigned types.
      case 2: return json::Value(static_cast<uint64_t>(rng()) << (rng() % 40));
      // Runs from -1 (a draw of 0) to -4294967296, and the random right shift makes small
      // magnitudes common enough to reach the short integer forms.
      case 3: return json::Value(-static_cast<int64_t>(rng() >> (rng() % 32)) - 1);
      case 4: return json::Value(static_cast<double>(static_cast<int32_t>(rng())) / 8.0);
      case 5: return json::Value(std::ldexp(static_cast<double>(rng()), static_cast<int>(rng() % 200) - 100));
      case 6: return json::Value(std::string(rng() % 40, static_cast<char>('a' + rng() % 26)));
      case 7: return json::Value("\xc3\xa9t\xc3\xa9 \xe2\x82\xac");
      default: return json::Value(static_cast<double>(rng() % 1000));
    }
  }
  if (r < 70) {
    json::Array a;
    for (unsigned i = rng() % 7; i > 0; --i) a.push_back(random_value(rng, depth + 1));
    return json::Value(std::move(a));
  }
  json::Object o;
  // Names come from a pool of 50, so a name may be drawn twice and the object then has fewer
  // members than draws.
  for (unsigned i = rng() % 7; i > 0; --i) o.insert_or_assign(fmt::format("m{}", rng() % 50), random_value(rng, depth + 1));
  return json::Value(std::move(o));
}

std::vector<json::Value> our_values() {
  std::vector<json::Value> v;
  // Pairs on both sides of the points where the integer form changes, such as 127 and 128.
  // 9007199254740993 is 2^53 + 1, which no double holds, so the literal is already
  // 9007199254740992.
  for (double d : {0.0, 1.0, 127.0, 128.0, 255.0, 256.0, 65535.0, 65536.0, 4294967295.0, 4294967296.0, -1.0, -32.0,
                   -33.0, -128.0, -129.0, -32768.0, -32769.0, -2147483648.0, -2147483649.0, 0.5, -0.0, 1e300, 5e-324,
                   9007199254740993.0, std::nan(""), std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity()}) {
    v.emplace_back(d);
  }
  v.emplace_back(uint64_t{18446744073709551615u});
  v.emplace_back(int64_t{-9223372036854775807 - 1});
  v.emplace_back(uint64_t{300});
  v.emplace_back(int64_t{-300});
  v.emplace_back(nullptr);
  v.emplace_back(true);
  v.emplace_back(false);
  // Lengths on both sides of each change of string header: 31 and 32, 255 and 256, 65535 and
  // 65536.
  for (size_t n : {0, 31, 32, 255, 256, 65535, 65536}) v.emplace_back(std::string(n, 'q'));
  v.emplace_back("h\xc3\xa9llo \xf0\x9f\x98\x80");
  for (size_t n : {0, 15, 16, 65535, 65536}) v.emplace_back(json::Array(n, json::Value(uint64_t{n % 251})));
  for (size_t n : {0, 15, 16, 65536}) {
    json::Object o;
    // Halves make even members whole numbers and odd ones fractions, so one map mixes integer and
    // float encodings.
    for (size_t i = 0; i < n; ++i) o.insert_or_assign(fmt::format("k{}", i), json::Value(static_cast<double>(i) / 2));
    v.emplace_back(std::move(o));
  }
  std::mt19937 rng(7);
  for (int i = 0; i < 300; ++i) v.push_back(random_value(rng, 0));
  return v;
}

TEST(MsgpackOracle, ThePackageReadsWhatWePack) {
  if (test_support::find_node().empty()) GTEST_SKIP() << "node is not installed";
  const auto values = our_values();
  const test_support::TempDir dir("msgpack");
  std::string packed;
  for (const auto& v : values) {
    wire::Bytes b;
    wire::pack(b, v);
    packed += test_support::to_hex(b) + '\n';
  }
  const auto file = dir.write("packed.txt", packed);
  const auto result = test_support::run_node(kScript, {"decode", file.string()});
  ASSERT_TRUE(result) << "the package failed to read our bytes";
  auto lines = test_support::split(result.output, '\n');
  // More lines than values are allowed, since a newline at the end may leave an empty last piece.
  ASSERT_GE(lines.size(), values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    const auto parts = test_support::split(lines[i], ' ');
    ASSERT_EQ(parts.size(), 2u);
    // Strict, because the package read our bytes directly: the sign of zero and the infinities
    // must have survived.
    EXPECT_EQ(parts[0], canon(values[i], false)) << "value " << i;
    // And what the package packs again reads back the same here.
    const auto again = test_support::from_hex(parts[1]);
    wire::Unpacker u(again);
    auto back = u.read(0);
    ASSERT_TRUE(back) << "value " << i << ": " << back.error();
    EXPECT_EQ(canon(*back, true), canon(values[i], true)) << "value " << i;
    EXPECT_EQ(u.pos, again.size());
  }
}

TEST(MsgpackOracle, WeReadWhatThePackagePacks) {
  if (test_support::find_node().empty()) GTEST_SKIP() << "node is not installed";
  const auto result = test_support::run_node(kScript, {"corpus"});
  ASSERT_TRUE(result) << "the package failed";
  size_t checked = 0;
  for (auto line : test_support::split(result.output, '\n')) {
    if (line.empty()) continue;
    const auto parts = test_support::split(line, ' ');
    ASSERT_EQ(parts.size(), 2u);
    const auto bytes = test_support::from_hex(parts[0]);
    wire::Unpacker u(bytes);
    auto v = u.read(0);
    ASSERT_TRUE(v) << parts[0].substr(0, 60) << ": " << v.error();
    EXPECT_EQ(canon(*v, false), parts[1]) << parts[0].substr(0, 60);
    EXPECT_EQ(u.pos, bytes.size());
    ++checked;
  }
  // Without a floor, a script that printed nothing would let the loop pass without checking a
  // thing.
  EXPECT_GT(checked, 200u);
}

}  // namespace
