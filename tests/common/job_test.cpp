// One background job, stepped by hand (tests/support/manual_spawn.hpp): what
// each kind of ending hands the owner (a result, the work's own error, the
// text of what it threw, nothing at all for a stopped job), a failure
// noticed by an owner that only asks whether the job is busy, the next job
// after a failure, a thread that cannot start, and one job on a real
// thread that runs out of memory.
#include "common/job.hpp"

#include <gtest/gtest.h>

#include <expected>
#include <functional>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "common/failure.hpp"
#include "tests/support/job_fault.hpp"
#include "tests/support/manual_spawn.hpp"
#include "tests/support/settle_threads.hpp"

namespace {

using Job = common::Job<int>;
using State = Job::State;
using Made = std::expected<int, std::string>;
using test_support::ManualSpawn;

Job::Work yielding(Made made) {
  return [made](std::stop_token) { return made; };
}

template <typename E>
Job::Work throwing(E e) {
  return [e](std::stop_token) -> Made { throw e; };
}

TEST(Job, EachEndingAndWhatTheOwnerGets) {
  struct Case {
    const char* what;
    Job::Work work;
    State state;
    std::string error;
  };
  const Case cases[] = {
      {"a result", yielding(7), State::Ready, ""},
      {"its own error", yielding(std::unexpected(std::string("heights too short"))), State::Failed,
       "heights too short"},
      {"an error without words", yielding(std::unexpected(std::string())), State::Failed, "unknown failure"},
      {"out of memory", throwing(std::bad_alloc()), State::Failed, "out of memory"},
      {"a worker that cannot start",
       throwing(std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "grid")),
       State::Failed, "grid: Resource temporarily unavailable"},
      {"something else thrown", throwing(42), State::Failed, "unknown failure"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ManualSpawn threads;
    Job job(threads.spawn());
    ASSERT_TRUE(job.start(c.work));
    EXPECT_TRUE(job.busy());
    EXPECT_EQ(job.take().state, State::Running);
    ASSERT_TRUE(threads.run_next());
    EXPECT_TRUE(job.busy()) << "until the owner polls";
    const Job::Taken t = job.take();
    EXPECT_EQ(t.state, c.state);
    EXPECT_EQ(t.result.has_value(), c.state == State::Ready);
    if (t.result) {
      EXPECT_EQ(*t.result, 7);
    }
    EXPECT_EQ(t.error, c.error);
    EXPECT_FALSE(job.busy());
    EXPECT_EQ(job.take().state, State::Idle) << "handed over once";
    // Nothing is latched: the next job runs as ever.
    ASSERT_TRUE(job.start(yielding(8)));
    ASSERT_TRUE(threads.run_next());
    EXPECT_EQ(job.take().result, 8);
  }
}

// An owner asking whether the job is still busy collects a failure (with its
// reason) but leaves a finished result for `take`.
TEST(Job, PollFailureCollectsOnlyAFailure) {
  ManualSpawn threads;
  Job job(threads.spawn());
  EXPECT_EQ(job.poll_failure().state, State::Idle);

  ASSERT_TRUE(job.start(yielding(5)));
  EXPECT_EQ(job.poll_failure().state, State::Running);
  ASSERT_TRUE(threads.run_next());
  for (int poll = 0; poll < 2; ++poll) {
    const Job::Taken t = job.poll_failure();
    EXPECT_EQ(t.state, State::Ready);
    EXPECT_FALSE(t.result) << "left for take";
    EXPECT_TRUE(job.busy());
  }
  EXPECT_EQ(job.take().result, 5);

  ASSERT_TRUE(job.start(throwing(std::bad_alloc())));
  ASSERT_TRUE(threads.run_next());
  const Job::Taken failed = job.poll_failure();
  EXPECT_EQ(failed.state, State::Failed);
  EXPECT_EQ(failed.error, "out of memory");
  EXPECT_FALSE(job.busy());
  EXPECT_EQ(job.take().state, State::Idle) << "said once";
}

// A job asked to stop (its owner gone, or the library ending its threads)
// hands back nothing and says nothing, whatever its work made of it.
TEST(Job, AStoppedJobHasNothingToSay) {
  const Job::Work works[] = {yielding(3), yielding(std::unexpected(std::string("stopped"))),
                             throwing(std::bad_alloc())};
  for (const Job::Work& work : works) {
    ManualSpawn threads;
    {
      Job gone(threads.spawn());
      ASSERT_TRUE(gone.start(work));
    }
    EXPECT_TRUE(threads.next_stopped()) << "the owner going asks its job to stop";
    ASSERT_TRUE(threads.run_next());

    Job job(threads.spawn());
    ASSERT_TRUE(job.start(work));
    threads.stop_all();
    ASSERT_TRUE(threads.run_next());
    const Job::Taken t = job.take();
    EXPECT_EQ(t.state, State::Failed);
    EXPECT_FALSE(t.result);
    EXPECT_EQ(t.error, "");
    EXPECT_FALSE(job.busy());
  }
}

TEST(Job, AThreadThatCannotStartLeavesNoJob) {
  ManualSpawn threads;
  Job job(threads.spawn());
  threads.refuse_next();
  const auto started = job.start(yielding(1));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "failed to spawn thread");
  EXPECT_FALSE(job.busy());
  ASSERT_TRUE(job.start(yielding(2)));
  EXPECT_TRUE(job.busy());
}

// On a real thread, where the injected fault of a kind of job is met.
TEST(Job, AJobOnItsThreadThatRunsOutOfMemorySaysSo) {
  std::optional<test_support::JobFault> fault(std::in_place, "test job");
  Job job;
  ASSERT_TRUE(job.start([](std::stop_token) -> Made {
    common::fault_point("test job");
    return 1;
  }));
  ASSERT_TRUE(test_support::settle_threads());
  fault.reset();
  const Job::Taken t = job.take();
  EXPECT_EQ(t.state, State::Failed);
  EXPECT_EQ(t.error, "out of memory");
}

}  // namespace
