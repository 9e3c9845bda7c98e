// The once-only build gate, on stores of their own over substitute
// registries (the fatal hook throws instead of aborting).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/fatal.hpp"
#include "tables/tables.hpp"

namespace {

// Thrown by the hook that SetUp installs, so a fatal error unwinds out of the store's get() and
// the test can catch it and read the message, where the process would otherwise end.
struct Fatal {
  std::string message;
};

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The hook outlives the test unless it is put back, so the previous one is kept for TearDown.
    previous_ = common::set_fatal_hook([](const std::string& m) { throw Fatal{m}; });
  }
  void TearDown() override { common::set_fatal_hook(std::move(previous_)); }

  // The shipped registry with the world text replaced.
  static std::array<tables::FileEntry, tables::kFileCount> with_world(std::string_view world) {
    auto files = tables::FILES;
    // 15 is the world's position in the registry, so reordering the registry has to change it. The
    // name in the entry stays, and only the copy is altered.
    files[15].second = world;
    return files;
  }

  common::FatalHook previous_;
};

TEST_F(StoreTest, ManyThreadsCauseOneBuild) {
  tables::detail::Store store(tables::FILES);
  constexpr int kThreads = 16;
  std::vector<const tables::Tables*> seen(kThreads, nullptr);
  std::atomic<int> ready{0};
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        ready.fetch_add(1);
        // Holds the threads until all 16 have arrived, so that their calls to get() overlap;
        // otherwise an early thread might finish the build before the last one starts.
        while (ready.load() < kThreads) {
        }
        seen[i] = &store.get();
      });
    }
  }
  // The jthreads joined at the end of the block above, so every slot of seen is written by now.
  EXPECT_EQ(store.builds_started(), 1);
  for (const auto* t : seen) EXPECT_EQ(t, seen[0]);
  EXPECT_EQ(&store.get(), seen[0]);
  EXPECT_EQ(seen[0]->world.DAY_LENGTH_SEC, 1440.0);
}

TEST_F(StoreTest, AFailedBuildIsFatalAndNeverRetried) {
  // Inserts at offset 2 and removes nothing, so the unknown field comes right behind the opening
  // brace and is the first key met.
  const std::string broken = std::string(tables::file("world")).replace(2, 0, "\"FOO\": 1,\n  ");
  const auto files = with_world(broken);
  tables::detail::Store store(files);
  try {
    (void)store.get();
    FAIL() << "the build did not fail";
  } catch (const Fatal& f) {
    // rfind with position 0 matches only at the start of the message, so this is a prefix test.
    EXPECT_EQ(f.message.rfind("tables/data/world.json doesn't fit its struct: unknown field `FOO`, expected one of "
                              "`WORLD_SIZE`, ",
                              0),
              0u)
        << f.message;
    EXPECT_NE(f.message.find("`MOVE_SEND_INTERVAL_MS` at line 2 column 6"), std::string::npos) << f.message;
  }
  for (int i = 0; i < 3; ++i) {
    try {
      (void)store.get();
      FAIL() << "a later call returned";
    } catch (const Fatal& f) {
      EXPECT_NE(f.message.find("failed to build earlier"), std::string::npos) << f.message;
    }
  }
  // Still 1 after four calls: the later three were refused without a new build.
  EXPECT_EQ(store.builds_started(), 1);
}

TEST_F(StoreTest, WaitersOfAFailedBuildFailToo) {
  const auto files = with_world("{}");
  tables::detail::Store store(files);
  // No start barrier is needed: a thread that waits on the build and one that comes after its
  // failure both have to end in Fatal.
  constexpr int kThreads = 8;
  std::atomic<int> fatal_calls{0};
  std::atomic<int> returned{0};
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&] {
        try {
          (void)store.get();
          returned.fetch_add(1);
        } catch (const Fatal&) {
          fatal_calls.fetch_add(1);
        }
      });
    }
  }
  EXPECT_EQ(returned.load(), 0);
  EXPECT_EQ(fatal_calls.load(), kThreads);
  EXPECT_EQ(store.builds_started(), 1);
}

TEST_F(StoreTest, LoadFromNamesTheFirstMisfitInRegistryOrder) {
  auto files = with_world("{}");
  files[2].second = "[]";  // buildings, decoded before the world
  // load_from hands the misfit back as a value, so no Fatal is caught here. Entries 2 and 15 are
  // both broken, and only the earlier one is reported.
  const auto built = tables::detail::load_from(files);
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error(),
            "tables/data/buildings.json doesn't fit its struct: invalid length 0, expected struct Buildings with "
            "16 elements at line 1 column 2");
  // Names are matched by case: "World" is not "world".
  const std::array<tables::FileEntry, 1> unknown{{{"World", "{}"}}};
  EXPECT_EQ(tables::detail::load_from(unknown).error(), "tables/data/World.json is not a game data document");
}

}  // namespace
