// The process in which the base image's limit tests run its picture under
// an address-space limit (RLIMIT_AS, the whole process's), started afresh
// so that nothing made before it (thread stacks, the allocator's arenas,
// another picture's grids) makes the work look cheaper than it is:
//
//   territory_limit_child base SEED VERSION SIZE WORKERS LIMIT
//       builds the world of SEED and VERSION (on one processor) and says
//       the address space it then holds and the most it held on the way
//       ("held: {bytes}", "built: {bytes}"), then, under LIMIT, draws its
//       base image of SIZE pixels a side on WORKERS workers; prints
//       "digest: {hex}" (FNV-1a 64 of the RGBA bytes), "sampled: {threads}"
//       (the threads of the last run of the samples) and "peak: {bytes}",
//       the most address space the process has held (the drawing's most,
//       when it is above the build's)
//
// LIMIT is the address space in bytes the whole process may have (0: no
// limit), set once the world is built, as it is when a game draws the
// picture of the world it plays in. "out of memory: ..." and status 1 when
// the picture failed for want of memory.
#include <cinttypes>
#include <cstdio>
#include <new>
#include <string>

#include "common/processors.hpp"
#include "sim/territory/base_image.hpp"
#include "sim/world/world_gen.hpp"
#include "tests/support/limit_child.hpp"

namespace {

using test_support::address_space_held;
using test_support::limit_address_space;
using test_support::number_argument;

int draw_base(char** argv) {
  const auto seed = static_cast<uint32_t>(number_argument(argv[2]));
  const auto version = static_cast<uint8_t>(number_argument(argv[3]));
  const auto size = static_cast<uint32_t>(number_argument(argv[4]));
  const auto workers = static_cast<unsigned>(number_argument(argv[5]));
  const unsigned long long limit = number_argument(argv[6]);
  common::set_usable_processors(1);
  std::shared_ptr<const world::WorldGen> gen = world::WorldGen::create(seed, version);
  std::printf("held: %llu\n", address_space_held());
  std::printf("built: %llu\n", test_support::address_space_peak());
  if (!limit_address_space(limit)) return 2;
  try {
    territory::BaseParams p;
    p.size = size;
    p.palette = {{0.1, 0.2, 0.6}, {0.8, 0.75, 0.5}, {0.3, 0.6, 0.25}, {0.2, 0.45, 0.2}, {0.6, 0.6, 0.3}};
    p.trees = {0, 0, 0.2, 1, 0.8};
    p.water = {0.15, 0.3, 0.5};
    unsigned sampled = 0;
    const auto source = territory::world_source(gen);
    const auto bytes = territory::render_base(*source, p, workers, {}, &sampled);
    if (!bytes) {
      std::printf("no picture\n");
      return 1;
    }
    uint64_t h = 14695981039346656037ull;
    for (const uint8_t b : *bytes) h = (h ^ b) * 1099511628211ull;
    std::printf("digest: %016" PRIx64 "\n", h);
    std::printf("sampled: %u\n", sampled);
    std::printf("peak: %llu\n", test_support::address_space_peak());
  } catch (const std::bad_alloc&) {
    std::printf("out of memory: the base image\n");
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const test_support::LimitChild child;
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "base" && argc == 7) return draw_base(argv);
  std::printf("usage: territory_limit_child base SEED VERSION SIZE WORKERS LIMIT\n");
  return 2;
}
