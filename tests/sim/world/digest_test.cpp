// Golden digests: a hash of heights, water and biomes over a coarse grid for
// a few seeds per generation level. Any changed bit anywhere in the noise,
// the terrain, the climate or the numerics beneath them changes a digest.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "sim/world/world_gen.hpp"
#include "tests/sim/world/world_digest.hpp"

namespace {

using worldtest::digest;
using worldtest::Golden;

// The same digests come out of the plain JavaScript formulas run by Node
// (V8), so they are the server's values, not merely this build's.
const Golden kGolden[] = {
    {0x00012345u, 0, 1, 0x2cbce26975752b9full},
    {0x4BADF00Du, 9, 1, 0xe28213b27dc1bc09ull},
    {0x80012345u, 2, 2, 0x4c8178f5d2599674ull},
    {0xC0FFEE11u, 0, 2, 0x904f1521361b7b03ull},
    {0x80012345u, 3, 3, 0xc738327445a62b80ull},
    {0xDEADBEEFu, 3, 3, 0xbc31ac1731db7943ull},
    {0x80012345u, 4, 4, 0x2e5a03b8dcf75047ull},
    {0x9E3779B9u, 4, 4, 0x9351e89814090334ull},
};

TEST(Golden, DigestPerSeedAndLevel) {
  for (const Golden& g : kGolden) {
    auto gen = world::WorldGen::create(g.seed, g.version);
    ASSERT_EQ(gen->level, g.level);
    EXPECT_EQ(digest(*gen), g.digest) << std::hex << "seed 0x" << g.seed << " version " << std::dec
                                      << int(g.version) << ": digest 0x" << std::hex << digest(*gen);
  }
}

// The digest does not depend on which thread computes it.
TEST(Golden, SameDigestOnOtherThreads) {
  auto gen = world::WorldGen::create(0x80012345u, 4);
  const uint64_t here = digest(*gen);
  std::vector<uint64_t> there(3);
  {
    std::vector<std::jthread> ts;
    for (int i = 0; i < 3; ++i) ts.emplace_back([&, i] { there[i] = digest(*gen); });
  }
  for (uint64_t d : there) EXPECT_EQ(d, here);
}

}  // namespace
