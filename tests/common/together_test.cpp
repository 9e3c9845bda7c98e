// Helpers that throw end their own share only: their failure reaches the
// thread that waits for them all, after every one has ended, instead of
// ending the process, and a failure other than a shortage is the one told.
// The scoped pools run every task once with whatever threads the system
// gives, down to the calling thread alone, start none for work too small to
// pay for one, and name their helpers; memory that runs out on several
// threads runs the tasks left on fewer, but never hides another failure.
#include "common/together.hpp"

#include <pthread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "common/failure.hpp"
#include "tests/support/refuse_threads.hpp"

namespace {

// Runs `work` on three helpers and the calling thread, as the world's scoped
// pools do, and answers how many shares ran to their end.
template <typename Work>
int run_four(common::FirstFailure& failure, Work& work, std::atomic<int>& ended) {
  auto guarded = failure.guard(work);
  {
    std::vector<std::jthread> pool;
    for (int t = 0; t < 3; ++t) pool.emplace_back(guarded);
    guarded();
  }
  return ended.load();
}

TEST(FirstFailure, TheFirstExceptionIsRethrownAfterEveryHelperEnded) {
  struct Case {
    const char* name;
    int throwers;  // how many of the four shares throw
  };
  for (const Case c : {Case{"none", 0}, Case{"one", 1}, Case{"all", 4}}) {
    SCOPED_TRACE(c.name);
    common::FirstFailure failure;
    std::atomic<int> share{0}, ended{0};
    auto work = [&] {
      const int mine = share.fetch_add(1);
      if (mine < c.throwers) throw std::bad_alloc();
      ended.fetch_add(1);
    };
    EXPECT_EQ(run_four(failure, work, ended), 4 - c.throwers) << "every share that did not throw ran to its end";
    EXPECT_EQ(failure.failed(), c.throwers > 0);
    if (c.throwers > 0)
      EXPECT_THROW(failure.rethrow(), std::bad_alloc);
    else
      EXPECT_NO_THROW(failure.rethrow());
  }
}

TEST(FirstFailure, ArgumentsReachTheWorkAndTheTextSurvives) {
  common::FirstFailure failure;
  std::vector<int> seen(4, 0);
  auto fill = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) seen[i] = 1;
    if (from == 2) throw std::runtime_error("broken share");
  };
  auto guarded = failure.guard(fill);
  {
    std::jthread helper(guarded, std::size_t{2}, std::size_t{4});
    guarded(std::size_t{0}, std::size_t{2});
  }
  EXPECT_EQ(seen, (std::vector<int>{1, 1, 1, 1}));
  try {
    failure.rethrow();
    ADD_FAILURE() << "nothing rethrown";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "broken share");
  }
}

std::string this_thread_name() {
  char buf[32] = {};
  pthread_getname_np(pthread_self(), buf, sizeof buf);
  return buf;
}

// What the system gives a pool: every helper, none, or the first few.
struct Given {
  const char* name;
  int allowed;  // negative: no refusal at all
};
constexpr Given kGiven[] = {{"every helper", -1}, {"none", 0}, {"one helper", 1}, {"two helpers", 2}};

// Makes `r` refuse what `g` does not give (afresh: the allowance counts
// from here).
void refuse(std::optional<test_support::RefuseThreads>& r, const Given& g) {
  r.reset();
  if (g.allowed >= 0) r.emplace(g.allowed);
}

// Every index runs once, with as many threads as the system gives (the
// caller standing in for the rest).
TEST(Together, EveryTaskOnceWithTheThreadsTheSystemGives) {
  for (const Given& g : kGiven) {
    SCOPED_TRACE(g.name);
    std::optional<test_support::RefuseThreads> refused;
    refuse(refused, g);
    constexpr std::size_t kCount = 200;
    std::vector<std::atomic<int>> runs(kCount);
    std::mutex m;
    std::map<std::thread::id, int> by_thread;
    const unsigned ran = common::together_each("zelk-test", 4, kCount, [&](std::size_t i) {
      runs[i].fetch_add(1);
      const std::lock_guard lock(m);
      ++by_thread[std::this_thread::get_id()];
    });
    for (std::size_t i = 0; i < kCount; ++i) ASSERT_EQ(runs[i].load(), 1) << i;
    // Three helpers beside the caller, or those the system gives.
    const unsigned helpers = g.allowed < 0 ? 3u : static_cast<unsigned>(g.allowed);
    EXPECT_EQ(ran, helpers + 1);
    EXPECT_LE(by_thread.size(), ran);
    EXPECT_TRUE(by_thread.contains(std::this_thread::get_id()));
    if (g.allowed == 0) {
      EXPECT_EQ(by_thread.size(), 1u) << "the caller alone";
    }
  }
}

// As many threads as indices: each index on a thread of its own (index 0
// on the caller); the indices of refused helpers go to the caller.
TEST(Together, OneThreadAnIndexAndTheRefusedOnesOnTheCaller) {
  const std::thread::id me = std::this_thread::get_id();
  struct Case {
    const char* name;
    int allowed;
    std::size_t on_caller;  // indices the caller runs
  };
  const Case cases[] = {
      {"every helper", -1, 1},
      {"one helper refused", 2, 2},
      {"every helper refused", 0, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<test_support::RefuseThreads> refused;
    refuse(refused, Given{c.name, c.allowed});
    std::vector<std::thread::id> on(4);
    const unsigned ran = common::together_each("zelk-test", 4, 4, [&](std::size_t i) { on[i] = std::this_thread::get_id(); });
    std::size_t mine = 0;
    std::set<std::thread::id> helpers;
    for (const std::thread::id id : on) {
      if (id == me)
        ++mine;
      else
        helpers.insert(id);
    }
    EXPECT_EQ(mine, c.on_caller);
    EXPECT_EQ(helpers.size(), 4 - c.on_caller) << "one helper an index";
    EXPECT_EQ(ran, helpers.size() + 1);
    EXPECT_EQ(on[0], me);
  }
}

// Helpers carry the pool's name (its first 15 bytes), seen by the thread
// itself and in the process's list of tasks; the caller keeps its own.
TEST(Together, HelpersAreNamed) {
  const std::thread::id me = std::this_thread::get_id();
  const std::string before = this_thread_name();
  for (const auto& [name, kept] : {std::pair<std::string, std::string>{"zelk-test", "zelk-test"},
                                   {"zelk-a-rather-long-pool", "zelk-a-rather-l"}}) {
    SCOPED_TRACE(name);
    std::mutex m;
    std::multiset<std::string> seen;
    std::multiset<std::string> listed;
    std::barrier all_up(4);
    auto work = [&] {
      {
        const std::lock_guard lock(m);
        if (std::this_thread::get_id() != me) seen.insert(this_thread_name());
      }
      all_up.arrive_and_wait();  // every helper runs now
      if (std::this_thread::get_id() == me) {
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
          std::ifstream comm(task.path() / "comm");
          std::string line;
          if (std::getline(comm, line) && line == kept) listed.insert(line);
        }
      }
      all_up.arrive_and_wait();  // and keeps running until it is read
    };
    EXPECT_EQ(common::together(name, 4, work), 4u);
    EXPECT_EQ(seen, (std::multiset<std::string>{kept, kept, kept}));
    EXPECT_EQ(listed.size(), 3u);
    EXPECT_EQ(this_thread_name(), before);
  }
}

// The first failure of any thread reaches the caller after all have ended,
// whatever the system gives; the other threads go on to the end.
TEST(Together, TheFirstFailureReachesTheCallerWithTheThreadsTheSystemGives) {
  for (const Given& g : kGiven) {
    SCOPED_TRACE(g.name);
    std::optional<test_support::RefuseThreads> refused;
    refuse(refused, g);
    std::atomic<int> done{0};
    try {
      common::together_each("zelk-test", 4, 100, [&](std::size_t i) {
        if (i == 7) throw std::runtime_error("task 7");
        done.fetch_add(1);
      });
      ADD_FAILURE() << "nothing rethrown";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "task 7");
    }
    EXPECT_LE(done.load(), 99);
    refuse(refused, g);
    std::atomic<int> shares{0};
    auto work = [&] {
      if (shares.fetch_add(1) == 0) throw std::bad_alloc();
    };
    EXPECT_THROW(common::together("zelk-test", 4, work), std::bad_alloc);
    EXPECT_EQ(shares.load(), g.allowed < 0 ? 4 : g.allowed + 1) << "every thread that ran";
  }
}

// Memory that runs out on several threads: the tasks that did not end run
// again on half as many threads, down to the calling thread alone, and each
// task ends once. Two shortages: one that a second run no longer meets, and
// one that lasts on every helper, so that only the caller alone gets
// through (as a process whose threads' stacks do not fit).
TEST(Together, AShortageRunsTheTasksLeftOnFewerThreads) {
  const std::thread::id me = std::this_thread::get_id();
  for (const bool lasting : {false, true}) {  // every helper is short of memory, not just once
    SCOPED_TRACE(lasting ? "lasting" : "once");
    constexpr std::size_t kCount = 8;
    std::vector<std::atomic<int>> tries(kCount), ended(kCount);
    std::vector<std::size_t> out(kCount, 0);
    std::vector<std::thread::id> on(kCount);
    const unsigned ran = common::together_each("zelk-test", 8, kCount, [&](std::size_t i) {
      const int attempt = tries[i].fetch_add(1);
      const bool short_here =
          lasting ? std::this_thread::get_id() != me : (attempt == 0 && i >= 2);  // index k's own thread
      if (short_here) throw std::bad_alloc();
      out[i] = i * i;
      on[i] = std::this_thread::get_id();
      ended[i].fetch_add(1);
    });
    for (std::size_t i = 0; i < kCount; ++i) {
      EXPECT_EQ(ended[i].load(), 1) << i;
      EXPECT_EQ(out[i], i * i) << i;
    }
    if (lasting) {
      // The last run is the caller alone, or one whose helpers found no
      // task left.
      for (std::size_t i = 0; i < kCount; ++i) EXPECT_EQ(on[i], me) << i;
    } else {
      EXPECT_LE(ran, 4u) << "half of the eight";
      EXPECT_EQ(tries[0].load() + tries[1].load(), 2) << "tasks that ended are not run again";
    }
  }
}

// The stacks a pool's helpers leave kept serve the next pool; a pool that
// ran short gives them back before it returns, so that the caller's own
// work after it (a picture written by a C library, whose allocations never
// reach the new handler that would give them back) finds their room.
TEST(Together, APoolThatRanShortGivesItsKeptStacksBack) {
  if (common::stack_size("zelk-grid") == 0) GTEST_SKIP() << "the system's own stacks here: none is kept";
  const std::thread::id me = std::this_thread::get_id();
  for (const bool short_once : {false, true}) {
    SCOPED_TRACE(short_once ? "short once" : "never short");
    std::vector<std::atomic<int>> tries(8);
    common::together_each("zelk-grid", 4, tries.size(), [&](std::size_t i) {
      if (tries[i].fetch_add(1) == 0 && short_once && std::this_thread::get_id() != me) throw std::bad_alloc();
    });
    if (short_once) {
      EXPECT_EQ(common::spare_stacks_kept(), 0u);
    } else {
      EXPECT_GT(common::spare_stacks_kept(), 0u);
    }
  }
}

// What is not run again: a shortage on the calling thread alone, and any
// other failure, which reach the caller as they were thrown.
TEST(Together, AShortageOnOneThreadAndOtherFailuresAreRethrown) {
  std::atomic<int> tries{0};
  EXPECT_THROW(common::together_each("zelk-test", 4, 16, [&](std::size_t) {
    tries.fetch_add(1);
    throw std::bad_alloc();
  }), std::bad_alloc);
  // A run of four, of two, and of the caller alone, each of whose threads
  // stopped at its first task.
  EXPECT_LE(tries.load(), 4 + 2 + 1);
  EXPECT_GE(tries.load(), 3);

  std::vector<std::atomic<int>> runs(16);
  EXPECT_THROW(common::together_each("zelk-test", 4, 16, [&](std::size_t i) {
    if (runs[i].fetch_add(1) == 0 && i == 5) throw std::runtime_error("task 5");
  }), std::runtime_error);
  for (std::size_t i = 0; i < 16; ++i) EXPECT_LE(runs[i].load(), 1) << i;

  // A single task: nothing narrower to run it on.
  tries = 0;
  EXPECT_THROW(common::together_each("zelk-test", 4, 1, [&](std::size_t) {
    tries.fetch_add(1);
    throw std::bad_alloc();
  }), std::bad_alloc);
  EXPECT_EQ(tries.load(), 1);
}

// Only std::bad_alloc itself is memory that ran out: its kin (the length
// of a new int[n] with a negative n, which no memory would serve, or a
// type of its own) fail the run at once with what was thrown, as on one
// thread, instead of running every task again on 4, 2 and 1 threads.
TEST(Together, OnlyAShortageRunsTheTasksAgain) {
  struct Refused : std::bad_alloc {
    const char* what() const noexcept override { return "refused by the host"; }
  };
  static volatile long length = -1;
  struct Case {
    const char* name;
    void (*fail)();
    const std::type_info& thrown;
    bool shortage;
  };
  const Case cases[] = {
      {"a negative array length", [] { std::unique_ptr<int[]> made(new int[length]); },
       typeid(std::bad_array_new_length), false},
      {"a bad_alloc of a type of its own", [] { throw Refused(); }, typeid(Refused), false},
      {"a shortage", [] { throw std::bad_alloc(); }, typeid(std::bad_alloc), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::atomic<int>> runs(8);
    const std::type_info* thrown = nullptr;
    try {
      common::together_each("zelk-test", 8, runs.size(), [&](std::size_t i) {
        runs[i].fetch_add(1);
        c.fail();
      });
    } catch (const std::exception& e) {
      thrown = &typeid(e);
      EXPECT_EQ(common::is_shortage(std::current_exception()), c.shortage);
    }
    ASSERT_NE(thrown, nullptr) << "the call succeeded";
    EXPECT_EQ(*thrown, c.thrown) << thrown->name();
    int total = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
      total += runs[i].load();
      if (!c.shortage) {
        EXPECT_LE(runs[i].load(), 1) << "nothing ran again: " << i;
      }
    }
    if (c.shortage) {
      EXPECT_GT(total, 8) << "run again on fewer threads";
    }
  }
}

// A shortage and another failure in the same run: the other failure is
// the run's, whichever came first, and nothing is run again; tasks that
// give up once they see a failure (as a rebuild's chunk builders do) would
// otherwise pass for done in a run again, and the call for a success. Each
// case holds its second failure back until the first was thrown.
TEST(Together, ARerunNeverHidesAFailureBesideAShortage) {
  struct Case {
    const char* name;
    bool other_first;
  };
  for (const Case c : {Case{"shortage first", false}, Case{"other failure first", true}}) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> failed{false};
    std::atomic<bool> short_met{false};
    std::vector<std::atomic<int>> runs(32);
    const std::size_t shortage = c.other_first ? 1 : 0, other = c.other_first ? 0 : 1;
    const auto task = [&](std::size_t i) {
      runs[i].fetch_add(1);
      if (i == shortage) {
        if (c.other_first) {
          while (!failed.load()) std::this_thread::yield();
        }
        short_met = true;
        throw std::bad_alloc();
      }
      if (failed.load()) return;  // gives up, as if its work were done
      if (i == other) {
        if (!c.other_first) {
          while (!short_met.load()) std::this_thread::yield();
        }
        failed = true;
        throw std::runtime_error("chunk 1 is broken");
      }
    };
    try {
      common::together_each("zelk-test", 4, runs.size(), task);
      ADD_FAILURE() << "the call succeeded";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "chunk 1 is broken");
    } catch (const std::bad_alloc&) {
      ADD_FAILURE() << "the shortage took the other failure's place";
    }
    for (std::size_t i = 0; i < runs.size(); ++i) EXPECT_LE(runs[i].load(), 1) << "nothing ran again: " << i;
  }
}

// The failure told for several threads: a failure other than a shortage
// takes the place of the shortages kept before it, never the other way
// round, and the first of several such failures stays. A length no memory
// would serve is such another failure, though it is a std::bad_alloc.
TEST(FirstFailure, AnotherFailureTakesTheShortagesPlace) {
  struct Case {
    const char* name;
    std::vector<int> thrown;  // 0: a shortage; -1: a bad length; k > 0: a failure named k
    int told;                 // 0: the shortage, -1: the bad length
    bool only_short;
  };
  const Case cases[] = {
      {"a shortage", {0}, 0, true},
      {"shortages", {0, 0}, 0, true},
      {"a shortage, then a failure", {0, 1}, 1, false},
      {"a failure, then a shortage", {1, 0}, 1, false},
      {"two failures around a shortage", {2, 0, 1}, 2, false},
      {"a shortage, then a bad length", {0, -1}, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    common::FirstFailure failure;
    for (const int k : c.thrown) {
      // Through the guard the pools run their work under, as a helper meets
      // each failure.
      auto work = [k] {
        if (k == 0) throw std::bad_alloc();
        if (k < 0) throw std::bad_array_new_length();
        throw std::runtime_error(std::to_string(k));
      };
      failure.guard(work)();
    }
    EXPECT_TRUE(failure.failed());
    EXPECT_EQ(failure.only_short_of_memory(), c.only_short);
    try {
      failure.rethrow();
      ADD_FAILURE() << "nothing rethrown";
    } catch (const std::bad_array_new_length&) {
      EXPECT_EQ(c.told, -1);
    } catch (const std::bad_alloc&) {
      EXPECT_EQ(c.told, 0);
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), std::to_string(c.told));
    }
  }
  common::FirstFailure none;
  none.keep(nullptr, false);
  EXPECT_FALSE(none.failed());
  EXPECT_FALSE(none.only_short_of_memory());
}

// Work too small to pay for a helper's start runs on the calling thread
// alone; larger work gets one thread per helper's worth, up to the count
// asked for.
TEST(Together, ThreadsWorthTheWork) {
  struct Case {
    std::size_t units, per_helper;
    unsigned threads, worth;
  };
  const Case cases[] = {
      {64, 256, 12, 1},    {0, 256, 12, 1},        {511, 256, 12, 1},   {512, 256, 12, 2},
      {16641, 256, 12, 12}, {16641, 256, 0, 1},    {16641, 256, 1, 1},  {1000, 0, 4, 4},
      {3, 0, 8, 3},         {SIZE_MAX, 1, 64, 64},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(common::threads_worth(c.units, c.per_helper, c.threads), c.worth)
        << c.units << " units, " << c.per_helper << " a helper, " << c.threads << " threads";
  }
  // Work of one thread's worth starts no thread at all.
  const test_support::RefuseThreads counted(0, "zelk-test");
  const std::thread::id me = std::this_thread::get_id();
  std::set<std::thread::id> on;
  EXPECT_EQ(common::together_each("zelk-test", common::threads_worth(64, 256, 12), 8,
                                  [&](std::size_t) { on.insert(std::this_thread::get_id()); }),
            1u);
  EXPECT_EQ(on, std::set<std::thread::id>{me});
  EXPECT_EQ(counted.refused(), 0) << "no helper was asked for";
}

TEST(Together, NothingToDoAndNoThreadWanted) {
  const std::thread::id me = std::this_thread::get_id();
  std::atomic<int> calls{0};
  EXPECT_EQ(common::together_each("zelk-test", 4, 0, [&](std::size_t) { ++calls; }), 0u);
  EXPECT_EQ(calls.load(), 0);
  // No thread wanted counts as one: the caller's.
  std::set<std::thread::id> on;
  auto work = [&] { on.insert(std::this_thread::get_id()); };
  EXPECT_EQ(common::together("zelk-test", 0, work), 1u);
  EXPECT_EQ(on, std::set<std::thread::id>{me});
  on.clear();
  EXPECT_EQ(common::together_each("zelk-test", 0, 3, [&](std::size_t) { on.insert(std::this_thread::get_id()); }), 1u);
  EXPECT_EQ(on, std::set<std::thread::id>{me});
}

}  // namespace
