// Named bake jobs with work functions that the test holds back or lets fail:
// start order per name, running and failed jobs (with their reasons), a
// thread that cannot be started, results whose owner has gone, and stop
// requests (from the owner going, and from the library's end while the
// owner lives).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <expected>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "common/background.hpp"
#include "common/thread.hpp"
#include "scene/land/jobs.hpp"
#include "tests/support/manual_spawn.hpp"
#include "tests/support/settle_threads.hpp"

namespace {

using scene::land::Grids;
using scene::land::Jobs;
using State = Jobs::State;
using Made = std::expected<Grids, std::string>;

// A result recognisable by its n.
Grids grids(std::size_t n) {
  Grids g;
  g.n = n;
  return g;
}

// Work that waits for the test's signal, then yields a result of side n.
Jobs::Work held(std::shared_future<void> go, std::size_t n) {
  return [go, n](std::stop_token) -> Made {
    go.wait();
    return grids(n);
  };
}

// Polls the oldest job of `name` until it has finished (bounded wait).
Jobs::Taken take_when_done(Jobs& jobs, const std::string& name) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    Jobs::Taken t = jobs.take(name);
    if (t.state != State::Running || std::chrono::steady_clock::now() > until) return t;
    std::this_thread::yield();
  }
}

TEST(Jobs, SameNameIsCollectedInStartOrderEvenWhenTheSecondFinishesFirst) {
  Jobs jobs;
  common::end_threads();
  std::promise<void> first_go;
  ASSERT_TRUE(jobs.start("a", held(first_go.get_future().share(), 1)));
  ASSERT_TRUE(jobs.start("a", [](std::stop_token) { return Made(grids(2)); }));
  // The second job's thread ends once it has delivered; the first waits.
  while (common::let_go_threads() > 1) std::this_thread::yield();

  EXPECT_TRUE(jobs.busy("a"));
  EXPECT_EQ(jobs.take("a").state, State::Running);  // the first still runs
  EXPECT_EQ(jobs.size(), 2u);
  first_go.set_value();
  const Jobs::Taken one = take_when_done(jobs, "a");
  ASSERT_EQ(one.state, State::Ready);
  EXPECT_EQ(one.result->n, 1u);
  EXPECT_TRUE(jobs.busy("a"));
  const Jobs::Taken two = take_when_done(jobs, "a");
  ASSERT_EQ(two.state, State::Ready);
  EXPECT_EQ(two.result->n, 2u);
  EXPECT_FALSE(jobs.busy("a"));
  EXPECT_EQ(jobs.take("a").state, State::None);
}

TEST(Jobs, NamesAreComparedExactlyAndKeepTheirOrder) {
  Jobs jobs;
  std::promise<void> go;
  auto shared = go.get_future().share();
  ASSERT_TRUE(jobs.start("tile", held(shared, 1)));
  ASSERT_TRUE(jobs.start("Tile", held(shared, 2)));
  ASSERT_TRUE(jobs.start("tile ", held(shared, 3)));
  EXPECT_TRUE(jobs.busy("tile"));
  EXPECT_FALSE(jobs.busy("til"));
  EXPECT_FALSE(jobs.busy(""));
  EXPECT_EQ(jobs.take("other").state, State::None);
  go.set_value();
  EXPECT_EQ(take_when_done(jobs, "tile ").result->n, 3u);
  EXPECT_EQ(take_when_done(jobs, "tile").result->n, 1u);
  EXPECT_EQ(take_when_done(jobs, "Tile").result->n, 2u);
  EXPECT_EQ(jobs.size(), 0u);
}

// A failed job carries its reason to the owner: the work's own error, or
// the text of what it threw.
TEST(Jobs, AFailingJobStaysBusyUntilTakenThenGoesWithItsReason) {
  struct Case {
    const char* what;
    Jobs::Work work;
    const char* reason;
  };
  const Case cases[] = {
      {"runs out of memory", [](std::stop_token) -> Made { throw std::bad_alloc(); }, "out of memory"},
      {"throws", [](std::stop_token) -> Made { throw std::runtime_error("bake failed"); }, "bake failed"},
      {"cannot start a worker",
       [](std::stop_token) -> Made {
         throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "grid worker");
       },
       "grid worker: Resource temporarily unavailable"},
      {"throws something odd", [](std::stop_token) -> Made { throw 42; }, "unknown failure"},
      {"throws an empty text", [](std::stop_token) -> Made { throw std::runtime_error(""); }, "unknown failure"},
      {"yields an error",
       [](std::stop_token) -> Made { return std::unexpected(std::string("bake corner must be finite")); },
       "bake corner must be finite"},
      {"yields an error without words", [](std::stop_token) -> Made { return std::unexpected(std::string()); },
       "unknown failure"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Jobs jobs;
    ASSERT_TRUE(jobs.start("x", k.work, 7));
    ASSERT_TRUE(test_support::settle_threads());  // the job has ended
    EXPECT_TRUE(jobs.busy("x"));
    const Jobs::Taken t = jobs.take("x");
    EXPECT_EQ(t.state, State::Failed);
    EXPECT_FALSE(t.result.has_value());
    EXPECT_EQ(t.error, k.reason);
    EXPECT_EQ(t.tag, 7u) << "the owner's mark comes back with the failure";
    EXPECT_FALSE(jobs.busy("x"));
    EXPECT_EQ(jobs.take("x").state, State::None) << "said once";
  }
}

// `ready` lets a failed job go at once (with its reason), so that an owner
// that only asks whether a name is busy finds it is not; the next job of the
// name runs as ever.
TEST(Jobs, ReadyLetsAFailedJobGoWithItsReason) {
  Jobs jobs;
  ASSERT_TRUE(jobs.start("x", [](std::stop_token) -> Made { throw std::bad_alloc(); }));
  ASSERT_TRUE(test_support::settle_threads());
  Jobs::Ready r = jobs.ready("x");
  EXPECT_EQ(r.state, State::Failed);
  EXPECT_EQ(r.result, nullptr);
  EXPECT_EQ(r.error, "out of memory");
  EXPECT_FALSE(jobs.busy("x"));
  ASSERT_TRUE(jobs.start("x", [](std::stop_token) { return Made(grids(3)); }, 2));
  EXPECT_EQ(take_when_done(jobs, "x").result->n, 3u);
}

// An owner looks at a finished result in place and lets go of it only once
// it has handed it on: until then every poll finds the same result, later
// jobs of the name queue behind it, and letting go of a job still running
// does nothing.
TEST(Jobs, AFinishedResultStaysHeldUntilReleased) {
  Jobs jobs;
  ASSERT_TRUE(jobs.start("a", [](std::stop_token) { return Made(grids(1)); }));
  ASSERT_TRUE(test_support::settle_threads());
  for (int poll = 0; poll < 2; ++poll) {
    const Jobs::Ready r = jobs.ready("a");
    ASSERT_EQ(r.state, State::Ready);
    EXPECT_EQ(r.result->n, 1u);
    EXPECT_TRUE(jobs.busy("a"));
  }
  ASSERT_TRUE(jobs.start("a", [](std::stop_token) { return Made(grids(2)); }));
  EXPECT_EQ(jobs.ready("a").result->n, 1u) << "the held result stays first";
  jobs.release("a");
  EXPECT_EQ(take_when_done(jobs, "a").result->n, 2u);
  EXPECT_FALSE(jobs.busy("a"));

  std::promise<void> go;
  ASSERT_TRUE(jobs.start("b", held(go.get_future().share(), 3)));
  jobs.release("b");
  EXPECT_EQ(jobs.ready("b").state, State::Running);
  EXPECT_TRUE(jobs.busy("b"));
  go.set_value();
  EXPECT_EQ(take_when_done(jobs, "b").result->n, 3u);
}

TEST(Jobs, AThreadThatCannotStartAddsNoJob) {
  Jobs jobs([](std::function<void(std::stop_token)>) -> std::expected<std::stop_source, std::string> {
    return std::unexpected(std::string("failed to spawn thread"));
  });
  const auto started = jobs.start("x", [](std::stop_token) { return Made(grids(1)); });
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().why, "failed to spawn thread");
  EXPECT_EQ(started.error().times, 1u);
  EXPECT_FALSE(jobs.busy("x"));
  EXPECT_EQ(jobs.size(), 0u);
}

// Failures are counted in a row over the jobs of every name, a refused
// thread among them, so that the owner can thin out what it says; a result
// ends the run.
TEST(Jobs, FailuresInARowAreCountedAcrossNamesUntilAResult) {
  bool refuse = false;
  Jobs jobs([&refuse](std::function<void(std::stop_token)> task) -> std::expected<std::stop_source, std::string> {
    if (refuse) return std::unexpected(std::string("failed to spawn thread"));
    return common::background::spawn(std::move(task));
  });
  const auto fails = [](std::stop_token) -> Made { throw std::bad_alloc(); };
  ASSERT_TRUE(jobs.start("a", fails));
  ASSERT_TRUE(jobs.start("b", fails));
  ASSERT_TRUE(test_support::settle_threads());
  EXPECT_EQ(jobs.ready("a").times, 1u);
  const Jobs::Taken b = jobs.take("b");
  EXPECT_EQ(b.error, "out of memory");
  EXPECT_EQ(b.times, 2u);
  refuse = true;
  const auto refused = jobs.start("a", fails);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().times, 3u);
  refuse = false;
  ASSERT_TRUE(jobs.start("a", [](std::stop_token) { return Made(grids(2)); }));
  EXPECT_EQ(take_when_done(jobs, "a").result->n, 2u);
  EXPECT_EQ(jobs.retry().failures(), 0u) << "a result ends the run";
  ASSERT_TRUE(jobs.start("b", fails));
  ASSERT_TRUE(test_support::settle_threads());
  EXPECT_EQ(jobs.take("b").times, 1u) << "counted afresh";
}

TEST(Jobs, AResultWhoseOwnerHasGoneIsDropped) {
  std::promise<void> go;
  auto inputs = std::make_shared<int>(7);
  std::weak_ptr<int> watch = inputs;
  {
    Jobs jobs;
    ASSERT_TRUE(jobs.start("x", [f = go.get_future().share(), inputs](std::stop_token) -> Made {
      f.wait();
      return grids(*inputs);
    }));
    inputs.reset();
  }  // the owner goes while the job runs
  go.set_value();
  common::end_threads();
  EXPECT_TRUE(watch.expired());  // the job's inputs went with it
}

// The owner going asks each of its jobs to stop (without waiting); a job
// asked to stop hands back nothing, even a result its work made regardless,
// so that the library's end never leaves a half bake for a live owner.
TEST(Jobs, StoppedJobsHandBackNothing) {
  test_support::ManualSpawn threads;
  std::vector<bool> saw_stop;
  const auto noting = [&saw_stop](std::stop_token stop) -> Made {
    saw_stop.push_back(stop.stop_requested());
    return grids(5);  // made whether stopped or not
  };
  {
    Jobs jobs(threads.spawn());
    ASSERT_TRUE(jobs.start("a", noting));
    ASSERT_TRUE(jobs.start("b", noting));
    EXPECT_FALSE(threads.next_stopped());
  }
  ASSERT_TRUE(threads.next_stopped());
  ASSERT_TRUE(threads.run_next());
  ASSERT_TRUE(threads.next_stopped());
  ASSERT_TRUE(threads.run_next());
  EXPECT_EQ(saw_stop, (std::vector<bool>{true, true}));

  Jobs jobs(threads.spawn());
  ASSERT_TRUE(jobs.start("x", noting));
  ASSERT_TRUE(jobs.start("y", noting));
  threads.stop_all();  // as the library's end does, the owner alive
  ASSERT_TRUE(threads.run_next());
  ASSERT_TRUE(threads.run_next());
  for (const char* name : {"x", "y"}) {
    const Jobs::Taken t = jobs.take(name);
    EXPECT_EQ(t.state, State::Failed) << name;
    EXPECT_FALSE(t.result.has_value()) << name;
    EXPECT_EQ(t.error, "") << name << ": a stopped job has nothing to say";
  }
  EXPECT_EQ(jobs.size(), 0u);
}

}  // namespace
