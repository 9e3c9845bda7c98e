// reserve_child LIBRARY: loads a built library into the test host as the
// engine loads it, generates the world of seed 0x80012345 at level 7 and
// asks it for a grid of heights, whose rows the library's workers share.
// Prints "grid: {cells} {hex}" (a digest of the heights' bits). Exit status
// 0 when all of that worked; 1 with the reason on standard error otherwise.
// The test of the C library's reserve for later libraries runs it under
// several reserves, each in a process of its own (the reserve is read when
// a process starts).
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "engine/packed.hpp"
#include "tests/harness/harness.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: reserve_child LIBRARY\n");
    return 1;
  }
  if (const auto loaded = harness::load_shared(argv[1]); !loaded) {
    std::fprintf(stderr, "%s\n", loaded.error().c_str());
    return 1;
  }
  const engine::ObjectHandle world = harness::create("ZelkWorld");
  if (!world || !harness::call(world, "generate", {engine::Variant(int64_t{0x80012345}), engine::Variant(int64_t{7})}).ok()) {
    std::fprintf(stderr, "no world\n");
    return 1;
  }
  const harness::Outcome grid = harness::call(
      world, "height_grid", {engine::Variant(1000.0), engine::Variant(3000.0), engine::Variant(8.0), engine::Variant(int64_t{257})});
  const auto* heights = grid.ok() ? grid.value.get_if<engine::PackedFloat32Array>() : nullptr;
  if (heights == nullptr || heights->is_empty()) {
    std::fprintf(stderr, "ZelkWorld.height_grid failed\n");
    return 1;
  }
  // FNV-1a over the heights' bit patterns.
  uint64_t digest = 0xcbf29ce484222325u;
  for (const float h : heights->span()) {
    uint32_t bits = 0;
    std::memcpy(&bits, &h, sizeof bits);
    for (int b = 0; b < 4; ++b) digest = (digest ^ ((bits >> (8 * b)) & 0xFF)) * 0x100000001b3u;
  }
  std::printf("grid: %zu %016" PRIx64 "\n", heights->size(), digest);
  return 0;
}
