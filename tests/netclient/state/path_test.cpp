// Slash paths into the replicated state and the values they lead to.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "fixture.hpp"
#include "netclient/state/path.hpp"

namespace {

using namespace statetest;

TEST(ParseIndex, DigitsWithAnOptionalPlusThatFitSixtyFourBits) {
  struct Row {
    const char* text;
    std::optional<uint64_t> want;
  };
  // The limit is the value, not the digit count: a long run of leading zeros still gives 7.
  // 18446744073709551615 is 2^64 - 1 and fits; one more must be refused, since wrapping would turn
  // it into index 0.
  const Row rows[] = {
      {"0", 0},
      {"1", 1},
      {"+1", 1},
      {"01", 1},
      {"000000000000000000000000007", 7},
      {"18446744073709551615", std::numeric_limits<uint64_t>::max()},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"-1", std::nullopt},
      {"++1", std::nullopt},
      {"1a", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"0x1", std::nullopt},
      {"1e2", std::nullopt},
  };
  for (const Row& r : rows) EXPECT_EQ(state::parse_index(r.text), r.want) << '"' << r.text << '"';
}

class Paths : public ::testing::Test {
 protected:
  Paths() : s(state_types()) {
    s.put("players", "s1", {{"x", 1.5}, {"dead", false}});
    s.put("players", "s2", {{"x", 2.5}});
    s.put("players", "", {{"x", 9.5}});
    testwire::Stream st;
    const uint32_t tags = s.next_ref();
    // The root field introduces the array's refId before to(tags) selects it; the elements can
    // only be added once the decoder knows the object.
    st.field(128, s.root_index("tags")).num(tags);
    st.to(tags).byte(128).num(0).str("a").byte(128).num(1).str("b").byte(128).num(2).str("c");
    s.apply(st);
    s.root("small", 7.0).root("rules", std::string("open"));
  }

  // Two kinds of nothing must be kept apart: nullopt means the path leads nowhere, while a JSON
  // null means something was found that has no value to show.
  std::optional<json::Value> at(std::string_view path, std::string_view session = "s1") {
    return state::value(s.d, session, path);
  }

  State s;
};

TEST_F(Paths, EmptySegmentsAreSkipped) {
  const auto whole = at("");
  ASSERT_TRUE(whole && whole->is_object());
  EXPECT_EQ(*whole, s.d.to_json(0));
  for (const char* path : {"/", "///"}) EXPECT_EQ(at(path), whole) << path;
  EXPECT_EQ(at("//players//s1///x//"), json::Value(1.5));
  const auto found = state::walk(s.d, "s1", "/");
  ASSERT_TRUE(found);
  // Ref 0 is the root, so a path with no real segments ends where the walk starts.
  EXPECT_EQ(std::get<schema::Ref>(*found).id, 0u);
}

TEST_F(Paths, AtMeIsTheSessionId) {
  EXPECT_EQ(at("players/@me/x"), json::Value(1.5));
  EXPECT_EQ(at("players/@me/x", "s2"), json::Value(2.5));
  // Only the whole segment stands for it.
  EXPECT_EQ(at("players/@mex/x"), std::nullopt);
  // Without a session id it stands for the empty text, which here is a key.
  EXPECT_EQ(at("players/@me/x", ""), json::Value(9.5));
  // The empty session id is used as an index here, and parse_index() refuses "". Were it skipped
  // like an empty segment, the result would be the whole array.
  EXPECT_EQ(at("tags/@me", ""), std::nullopt);
}

TEST_F(Paths, ArrayIndexes) {
  struct Row {
    const char* path;
    std::optional<json::Value> want;
  };
  // 18446744073709551615 parses but lies far past the end, and the next number does not parse at
  // all; both read as absent.
  const Row rows[] = {
      {"tags/0", json::Value("a")},
      {"tags/+1", json::Value("b")},
      {"tags/01", json::Value("b")},
      {"tags/2", json::Value("c")},
      {"tags/3", std::nullopt},
      {"tags/-1", std::nullopt},
      {"tags/1a", std::nullopt},
      {"tags/+", std::nullopt},
      {"tags/18446744073709551615", std::nullopt},
      {"tags/18446744073709551616", std::nullopt},
  };
  for (const Row& r : rows) EXPECT_EQ(at(r.path), r.want) << r.path;
  EXPECT_EQ(at("tags/"), json::Value(json::Array{"a", "b", "c"}));
}

TEST_F(Paths, APrimitiveEndsTheWalk) {
  EXPECT_EQ(at("players/s1/x"), json::Value(1.5));
  EXPECT_EQ(at("players/s1/x/"), json::Value(1.5)) << "a trailing slash is an empty segment";
  EXPECT_EQ(at("players/s1/x/y"), std::nullopt);
  // A text is a primitive too: an index does not pick a character out of it.
  EXPECT_EQ(at("rules/0"), std::nullopt);
  EXPECT_EQ(at("small"), json::Value(uint64_t{7})) << "integers keep their form";
}

TEST_F(Paths, MissingNamesAndUnsetFields) {
  // "players/S1" shows that keys are case-sensitive. "name" and "hero" are declared but never set,
  // and a path to them gives the same nullopt as the undeclared "nope".
  for (const char* path : {"nope", "players/s3", "players/S1", "players/s1/nope", "players/s1/name", "hero",
                           "seed"}) {
    EXPECT_EQ(at(path), std::nullopt) << path;
  }
  // The unset field shows as null in its enclosing structure.
  const auto player = at("players/s1");
  ASSERT_TRUE(player && player->is_object());
  const json::Value* name = player->find("name");
  ASSERT_NE(name, nullptr);
  EXPECT_TRUE(name->is_null());
  EXPECT_EQ(*player->find("dead"), json::Value(false));
}

TEST_F(Paths, ReferencesToObjectsGone) {
  // A reference whose object is not in the table still counts as found; it
  // renders as null.
  auto& root = std::get<schema::Structure>(s.d.refs.at(0).obj);
  const size_t hero = s.root_index("hero");
  // The slots can be fewer than the declared fields, so they are grown to reach hero; max() keeps
  // them from shrinking and dropping values already set.
  root.slots.resize(std::max(root.slots.size(), hero + 1));
  root.slots[hero] = schema::Val{schema::Ref{4242}};
  const auto found = state::walk(s.d, "", "hero");
  ASSERT_TRUE(found);
  EXPECT_EQ(std::get<schema::Ref>(*found).id, 4242u);
  // The dangling reference itself reads as null, but there is no object to step into, so a longer
  // path finds nothing.
  EXPECT_EQ(at("hero"), json::Value());
  EXPECT_EQ(at("hero/side"), std::nullopt);
}

TEST_F(Paths, DeepSubtreesStayWithinTheViewLimits) {
  // A chain deeper than the JSON view allows renders as null rather than
  // exhausting the stack.
  State deep(state_types());
  // Ten nodes more than the view depth, so rendering from the first node must hit the limit.
  chain(deep, static_cast<int>(schema::Decoder::kMaxViewDepth) + 10, false);
  const auto v = state::value(deep.d, "", "nodes");
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->is_null());
  EXPECT_GT(deep.d.failures, 0u);
  // A path far enough into it still reads.
  std::string path = "nodes";
  // Thirty steps leave kMaxViewDepth - 20 nodes from there to the end, which is within the limit,
  // so the same chain renders from this point.
  for (int i = 0; i < 30; ++i) path += "/a";
  EXPECT_TRUE(state::value(deep.d, "", path)->is_object());
  // The chain was built without its second links, so "b" is unset in each node.
  EXPECT_EQ(state::value(deep.d, "", path + "/b"), std::nullopt);
}

TEST(StateReaders, PatchesAndRules) {
  EXPECT_EQ(state::patches(nullptr), 0u);
  EXPECT_EQ(state::rules(nullptr), "");
  State s(state_types());
  const uint64_t before = state::patches(&s.d);
  s.root("rules", std::string("siege"));
  EXPECT_EQ(state::patches(&s.d), before + 1);
  EXPECT_EQ(state::rules(&s.d), "siege");
  // Clearing the field is a patch of its own, the second since before; the failed decode below
  // makes the third.
  s.root("rules", Unset{});
  EXPECT_EQ(state::rules(&s.d), "");
  // A failed decode counts as well.
  s.strict = false;
  const uint8_t junk[] = {0xff, 0xc1};
  s.d.decode(junk);
  EXPECT_EQ(state::patches(&s.d), before + 3);
}

}  // namespace
