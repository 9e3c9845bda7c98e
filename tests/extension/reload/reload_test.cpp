// Opening and closing the built library again and again in one process, as
// a host or an editor that reloads it does: dlopen, the entry and every
// initialisation level through the test host, a small bake on the library's
// threads, the levels deinitialised in reverse, dlclose.
//
// Each closing must leave nothing behind:
//   - the file is unmapped (nothing pins it: no unique symbol bound by the
//     process, no thread-local destructor registered, no thread left);
//   - every engine object and value the library made is freed;
//   - the process's address space stays where it was after the first few
//     cycles. A library that kept the 72 KB its C++ runtime sets aside for
//     exceptions at each opening grows it by 70 MB over these cycles; one
//     whose thread-local storage outlived its closing could not even be
//     opened again after a few dozen of them ("cannot allocate memory in
//     static TLS block").
//
// The cycles run in a child process of their own, started afresh, in which
// the C library keeps no stacks of ended threads for later ones (up to
// 40 MB otherwise) and gives all threads one allocator arena (a thread of
// its own reserves 64 MB otherwise): both caches are bounded and reused, but
// they grow the address space in steps whenever more threads than before
// happen to run at once, which would hide what the cycles keep. The
// sanitizers' allocators hold freed memory back and map their own records
// of it as they go, so under them the address space tells nothing, and a
// few cycles check the rest.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/harness/harness.hpp"
#include "tests/support/mapped.hpp"
#include "tests/support/sanitized.hpp"

namespace {

using engine::Variant;

using test_support::kSanitized;
using test_support::mapped;
constexpr int kCycles = kSanitized ? 20 : 1000;
// Cycles before the first measure: the host's own tables, the test's cached
// names and the system libraries the library pulls in settle in these.
constexpr int kWarmUp = 5;
constexpr uint64_t kMaxGrowth = 8u << 20;

// A field of /proc/self/status in bytes ("VmSize", "VmRSS"); 0 when absent.
uint64_t status_bytes(std::string_view field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':')
      return std::stoull(line.substr(field.size() + 1)) << 10;  // "  1234 kB"
  }
  return 0;
}

bool same_values(const host::Counters& a, const host::Counters& b) {
  return a.live_objects == b.live_objects && a.live_values == b.live_values && a.live_blocks == b.live_blocks;
}

double mb(uint64_t bytes) { return static_cast<double>(bytes) / (1 << 20); }

// One opening and closing as the engine does them, with a bake started on
// the library's threads and its object freed while it runs, so that the
// closing ends threads too. The reason when the library did not open.
std::string cycle(const std::filesystem::path& library) {
  if (auto loaded = host::load_library(library); !loaded) return loaded.error();
  host::startup();
  {
    // The smallest bake: its job thread and a cell worker or two.
    constexpr int64_t n = 2;
    const engine::ObjectHandle shadow = harness::create("ZelkSunShadow");
    harness::call(shadow, "set_heights",
                  {Variant(engine::PackedFloat32Array(std::vector<float>(n * n, 1.0f))), Variant(n), Variant(1.0)});
    harness::call(shadow, "start", {Variant(1.0), Variant(0.5), Variant(0.3), Variant(1.0)});
  }
  host::shutdown();
  host::unload(host::Leftovers::Close);
  return {};
}

// The child's side: runs the cycles and exits 0 when each left nothing, 1
// with the reasons on standard error otherwise; the figures go to standard
// output.
[[noreturn]] void run_cycles() {
  int failures = 0;
  const auto fail = [&](const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    ++failures;
  };
  const std::filesystem::path library = harness::shared_library_path();
  harness::use_host();
  harness::ErrorCapture errors;
  host::Counters settled;
  uint64_t size_warm = 0, rss_warm = 0;
  int cycles = 0, still_mapped = 0, values_differ = 0;
  while (cycles < kCycles) {
    if (cycles == kWarmUp) {
      size_warm = status_bytes("VmSize");
      rss_warm = status_bytes("VmRSS");
      settled = host::counters();
    }
    if (const std::string refused = cycle(library); !refused.empty()) {
      fail("cycle " + std::to_string(cycles + 1) + ": " + refused);
      break;
    }
    ++cycles;
    if (still_mapped == 0 && mapped(library)) still_mapped = cycles;
    if (values_differ == 0 && cycles > kWarmUp && !same_values(host::counters(), settled)) values_differ = cycles;
  }
  const uint64_t size_end = status_bytes("VmSize"), rss_end = status_bytes("VmRSS");
  std::printf("[ reload ] %d cycles: after the first %d, address space %.1f -> %.1f MB (%+.2f MB), resident %.1f -> "
              "%.1f MB (%+.2f MB)\n",
              cycles, kWarmUp, mb(size_warm), mb(size_end), mb(size_end) - mb(size_warm), mb(rss_warm), mb(rss_end),
              mb(rss_end) - mb(rss_warm));
  std::fflush(stdout);
  if (still_mapped > 0) fail("the library stayed mapped after its closing in cycle " + std::to_string(still_mapped));
  if (values_differ > 0)
    fail("engine objects or values were left after cycle " + std::to_string(values_differ));
  for (const std::string& line : errors.lines()) fail("error line: " + line);
  if (!kSanitized && cycles == kCycles && size_end >= size_warm + kMaxGrowth)
    fail("the address space grew by " + std::to_string(mb(size_end) - mb(size_warm)) + " MB over " +
         std::to_string(cycles - kWarmUp) + " cycles");
  std::fflush(stderr);
  std::_Exit(failures == 0 ? 0 : 1);
}

TEST(Reload, OpeningAndClosingTheLibraryAgainAndAgainKeepsNothing) {
  ASSERT_TRUE(std::filesystem::exists(harness::shared_library_path())) << harness::shared_library_path();
  // The child is this executable started again, which reads the tunables
  // when it starts.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const char* given = std::getenv("GLIBC_TUNABLES");
  const std::string kept = given ? given : "";
  const std::string tunables = "glibc.pthread.stack_cache_size=0:glibc.malloc.arena_max=1";
  ::setenv("GLIBC_TUNABLES", (kept.empty() ? tunables : kept + ":" + tunables).c_str(), 1);
  EXPECT_EXIT(run_cycles(), testing::ExitedWithCode(0), "");
  if (given) {
    ::setenv("GLIBC_TUNABLES", kept.c_str(), 1);
  } else {
    ::unsetenv("GLIBC_TUNABLES");
  }
}

}  // namespace
