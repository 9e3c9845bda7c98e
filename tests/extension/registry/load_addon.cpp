// load_addon LIBRARY: loads a built library into the test host as the engine
// loads it, makes a ZelkWorld and asks it for a height. Exit status 0 when
// all of that worked; otherwise 1 with the reason on standard error. The
// install test runs it on a copied addon, in a process of its own.
#include <cstdio>

#include "tests/harness/harness.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: load_addon LIBRARY\n");
    return 1;
  }
  if (const auto loaded = harness::load_shared(argv[1]); !loaded) {
    std::fprintf(stderr, "%s\n", loaded.error().c_str());
    return 1;
  }
  const engine::ObjectHandle world = harness::create("ZelkWorld");
  if (!world) {
    std::fprintf(stderr, "no ZelkWorld\n");
    return 1;
  }
  if (!harness::call(world, "height_at", {1.0, 2.0}).ok()) {
    std::fprintf(stderr, "ZelkWorld.height_at failed\n");
    return 1;
  }
  std::printf("loaded and used\n");
  return 0;
}
