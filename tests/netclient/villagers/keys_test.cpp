// Villager and twin keys, and the twins of a body list.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "netclient/villagers/keys.hpp"

namespace {

using villagers_net::Indexed;
using villagers_net::kTwinPrefix;
using villagers_net::parse_indexed;
using villagers_net::Twins;

// A key is the prefix, a settlement id and an index. The last colon divides id from index, so
// "cit:a:b:3" gives "a:b" and 3, and "cit:7" has no id part at all. One plus sign may lead the
// digits; a minus, a space or a trailing letter refuses the key. 2^64 - 1 is the largest index,
// and one more is refused rather than wrapped.
TEST(Keys, ParseTable) {
  struct Case {
    const char* key;
    std::optional<Indexed> want;
  };
  const Case cases[] = {
      {"cit:a:b:3", Indexed{"a:b", 3}},
      {"cit:s:+3", Indexed{"s", 3}},
      {"cit:s:-3", std::nullopt},
      {"cit:s:", std::nullopt},
      {"cit:s:+", std::nullopt},
      {"cit:s:-", std::nullopt},
      {"cit:s:++3", std::nullopt},
      {"cit:s: 3", std::nullopt},
      {"cit:s:3x", std::nullopt},
      {"cit:s:0x1", std::nullopt},
      {"cit:s:007", Indexed{"s", 7}},
      {"cit::7", Indexed{"", 7}},
      {"cit:7", std::nullopt},
      {"cit:", std::nullopt},
      {"cit", std::nullopt},
      {"", std::nullopt},
      {"vil:s:3", std::nullopt},
      {"CIT:s:3", std::nullopt},
      {"cit:s:18446744073709551615", Indexed{"s", 18446744073709551615ull}},
      {"cit:s:18446744073709551616", std::nullopt},
      {"cit:s:99999999999999999999", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_indexed(c.key, kTwinPrefix), c.want) << c.key;
  EXPECT_EQ(parse_indexed("vil:x:y:12", villagers_net::kVillagerPrefix), (Indexed{"x:y", 12}));
}

zelk::Body body(std::string key, float x, float z, uint32_t flags = 0) {
  zelk::Body b;
  b.key = std::move(key);
  b.x = x;
  b.z = z;
  b.flags = flags;
  return b;
}

TEST(Keys, TwinsOfABodyList) {
  const std::vector<zelk::Body> bodies = {
      body("cit:a:b:3", 1.5f, 2.5f),
      body("p1", 9, 9),
      body("cit:a:b:-3", 5, 5),
      body("cit:s:4294967299", 7, 7),  // 2^32 + 3: not villager 3
      body("cit:s:+1", 3, 4, 1),
      body("cit:s:1", 0.1f, 0.2f, 0x800),  // a later body of the same villager wins
      body("cit:s:2", 6, 6, 0x801),
  };
  Twins t;
  t.build(bodies);
  // Seven bodies give four twins: "p1" and the negative index do not parse, and the two spellings
  // of villager 1 fall together.
  EXPECT_EQ(t.size(), 4u);
  const auto a = t.find("a:b", 3);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->x, 1.5);
  EXPECT_EQ(a->z, 2.5);
  EXPECT_FALSE(a->dead);
  // The id has to match whole; "a" is only the front of "a:b".
  EXPECT_FALSE(t.find("a", 3));
  EXPECT_FALSE(t.find("s", 3));
  EXPECT_TRUE(t.find("s", 4294967299ull));
  const auto one = t.find("s", 1);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->x, static_cast<double>(0.1f)) << "the 32-bit position widened";
  // The earlier body had flag 1 and this later one 0x800, so both position and flags were
  // replaced. 0x801 below does count as dead, so the lowest bit decides.
  EXPECT_FALSE(one->dead);
  EXPECT_TRUE(t.find("s", 2)->dead);

  // Building again starts from nothing, so twins of an earlier list cannot linger.
  t.build({});
  EXPECT_EQ(t.size(), 0u);
  EXPECT_FALSE(t.find("a:b", 3));
}

}  // namespace
