// Signatures of replicated subtrees: the byte form they hash, stability,
// sensitivity to every leaf, and bounded walks over hostile shapes.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <set>
#include <string>

#include "common/siphash.hpp"
#include "fixture.hpp"
#include "netclient/state/signature.hpp"

namespace {

using namespace statetest;

// The signature of a byte stream written out by hand.
int64_t expected(const std::string& bytes) {
  const uint64_t digest = common::siphash13({}, bytes);
  return static_cast<int64_t>((digest >> 1) | 1);
}

std::string u64le(uint64_t v) {
  std::string out;
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
  return out;
}

std::string f64(double v) { return u64le(std::bit_cast<uint64_t>(v)); }

int64_t sig(const State& s, std::string_view path, std::string_view session = "") {
  return state::signature(&s.d, session, path);
}

TEST(Signature, HashesTheDocumentedByteForm) {
  State s(state_types());
  s.put("fighters", "u1", {{"side", std::string("red")}});
  s.put("fighters", "u2", {});
  s.root("small", 7.0).root("rules", std::string("open")).root("paused", true);
  const std::string ff = "\xff";
  // Primitives.
  EXPECT_EQ(sig(s, "small"), expected(f64(7)));
  EXPECT_EQ(sig(s, "rules"), expected("open" + ff));
  EXPECT_EQ(sig(s, "paused"), expected(std::string(1, '\x01')));
  // A structure: each slot in field order, unset ones as 01.
  EXPECT_EQ(sig(s, "fighters/u1"), expected("red" + ff));
  EXPECT_EQ(sig(s, "fighters/u2"), expected(std::string(1, '\x01')));
  // A map: the entry count, then key, FF and value per entry.
  EXPECT_EQ(sig(s, "fighters"), expected(u64le(2) + "u1" + ff + "red" + ff + "u2" + ff + "\x01"));
  // An array: the item count, then the items; unset items feed nothing.
  testwire::Stream st;
  const uint32_t tags = s.next_ref();
  st.field(128, s.root_index("tags")).num(tags);
  st.to(tags).byte(128).num(0).str("a").byte(128).num(2).str("c");
  s.apply(st);
  EXPECT_EQ(sig(s, "tags"), expected(u64le(3) + "a" + ff + "c" + ff));
  // A JSON null (a non-finite number arrives as null) is 00.
  s.root("timeOfDay", NAN);
  EXPECT_EQ(sig(s, "timeOfDay"), expected(std::string(1, '\0')));
}

TEST(Signature, OddPositiveStableAndZeroWhereNothingIs) {
  State s(state_types());
  s.put("players", "s1", {{"x", 1.5}, {"name", std::string("Ann")}});
  EXPECT_EQ(state::signature(nullptr, "s1", ""), 0);
  for (const char* path : {"nope", "players/s2", "players/s1/x/y", "players/s1/name/0", "tags"}) {
    EXPECT_EQ(sig(s, path, "s1"), 0) << path;
  }
  for (const char* path : {"", "players", "players/@me", "players/s1/x", "players/s1/name"}) {
    const int64_t a = sig(s, path, "s1");
    EXPECT_GT(a, 0) << path;
    EXPECT_EQ(a & 1, 1) << path;
    EXPECT_EQ(sig(s, path, "s1"), a) << path;
  }
  EXPECT_EQ(sig(s, "players/@me", "s1"), sig(s, "players/s1"));
  EXPECT_EQ(sig(s, "//players/s1/"), sig(s, "players/s1"));
}

TEST(Signature, ChangesWithEveryLeaf) {
  State s(state_types());
  s.put("players", "s1", {{"x", 1.5}, {"dead", false}, {"name", std::string("Ann")}});
  s.put("settlements", "t1", {{"level", 2.0}, {"owner", std::string("7")}});
  std::set<int64_t> seen{sig(s, "")};
  auto changed = [&](const char* what) {
    const int64_t now = sig(s, "");
    EXPECT_TRUE(seen.insert(now).second) << what;
  };
  s.put("players", "s1", {{"x", 1.25}});
  changed("a number");
  s.put("players", "s1", {{"dead", true}});
  changed("a boolean");
  s.put("players", "s1", {{"name", std::string("Anne")}});
  changed("a text");
  s.put("players", "s1", {{"name", Unset{}}});
  changed("a field unset");
  s.put("settlements", "t1", {{"owner", std::string("8")}});
  changed("a field of another map");
  s.put("players", "s2", {});
  changed("an entry added");
  s.remove("players", "s2");
  EXPECT_FALSE(seen.insert(sig(s, "")).second) << "back to an earlier state";
}

TEST(Signature, IntegersAndFloatsOfOneValueSignAlike) {
  State s(state_types());
  s.root("small", 7.0).root("timeOfDay", 7.0);
  // "small" is stored as an unsigned integer, "timeOfDay" as a float.
  ASSERT_EQ(s.d.field(0, "small")->index(), 0u);
  EXPECT_EQ(std::get<json::Value>(*s.d.field(0, "small")).kind(), json::Value::Kind::UInt);
  EXPECT_EQ(std::get<json::Value>(*s.d.field(0, "timeOfDay")).kind(), json::Value::Kind::Float);
  EXPECT_EQ(sig(s, "small"), sig(s, "timeOfDay"));
  // The same holds inside subtrees and for negative and large integers.
  state::Hasher a, b, c, d;
  state::hash_prim(json::Value(int64_t{-3}), a);
  state::hash_prim(json::Value(-3.0), b);
  EXPECT_EQ(a.finish(), b.finish());
  state::hash_prim(json::Value(uint64_t{1} << 60), c);
  state::hash_prim(json::Value(std::ldexp(1.0, 60)), d);
  EXPECT_EQ(c.finish(), d.finish());
}

TEST(Signature, EqualAcrossDecodersEntryOrderMatters) {
  auto build = [](bool reversed) {
    auto s = std::make_unique<State>(state_types());
    if (reversed) {
      s->put("fighters", "b", {{"side", std::string("blue")}});
      s->put("fighters", "a", {{"side", std::string("red")}});
    } else {
      s->put("fighters", "a", {{"side", std::string("red")}});
      s->put("fighters", "b", {{"side", std::string("blue")}});
    }
    return s;
  };
  const auto one = build(false), two = build(false), other = build(true);
  EXPECT_EQ(sig(*one, "fighters"), sig(*two, "fighters"));
  EXPECT_NE(sig(*one, "fighters"), sig(*other, "fighters"));
  EXPECT_EQ(sig(*one, "fighters/a"), sig(*other, "fighters/a"));
}

TEST(Signature, CyclesSharedAndDeepSubtreesAreBounded) {
  // A cycle: the back reference feeds what an absent object feeds.
  State cyc(state_types());
  const auto ids = chain(cyc, 2, false);
  testwire::Stream st;
  st.to(ids[1]).field(128, 0).num(ids[0]);
  cyc.apply(st);
  const std::string absent(1, '\0');
  // node 1: a -> node 2, b unset, v unset; node 2: a -> node 1 (on the
  // path), b unset, v = 1.
  EXPECT_EQ(sig(cyc, "nodes"), expected(absent + "\x01" + f64(1) + "\x01" + "\x01"));

  // Shared references: 40 levels of two references each are 2^40 paths.
  State wide(state_types());
  chain(wide, 40, true);
  const uint64_t failures = wide.d.failures;
  State nulls(state_types());
  nulls.root("timeOfDay", NAN);
  const int64_t null_sig = sig(nulls, "timeOfDay");
  EXPECT_EQ(state::signature(&wide.d, "", "nodes", 100000), null_sig) << "past the limit it signs as null";
  EXPECT_EQ(wide.d.failures, failures + 1);
  EXPECT_NE(wide.d.last_error.value_or("").find("signature of refId"), std::string::npos);
  // A narrow path below stays within the limit.
  EXPECT_NE(state::signature(&wide.d, "", "nodes/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a", 100000),
            null_sig);

  // Deeper than the view allows.
  State deep(state_types());
  chain(deep, static_cast<int>(schema::Decoder::kMaxViewDepth) + 10, false);
  EXPECT_EQ(sig(deep, "nodes"), null_sig);
  const int64_t shallow = sig(deep, "nodes/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a");
  EXPECT_NE(shallow, null_sig);
  EXPECT_GT(shallow, 0);
}

}  // namespace
