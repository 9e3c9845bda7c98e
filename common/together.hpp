// Threads that share one piece of work and are waited for by the thread that
// started them: the library's scoped worker pools.
//
// `together` and `together_each` start named helper threads ("zelk-..."),
// and run with the threads they can have: a helper that the system refuses
// (or that there is no memory to start) is no error, the threads already
// started do its share, down to the calling thread alone. The calling
// thread is always one of the threads at work, so work for one thread
// starts none; `threads_worth` says how many threads work of a given size
// is worth. The work is shared out by a counter, so the result is the same
// however many threads ran it.
//
// Memory that runs out while several threads are at work is no final
// failure either: every thread costs memory (its stack, the buffers of the
// work it has in hand), so `together_each` runs the tasks that did not end
// again on half as many threads, down to the calling thread alone, and only
// a shortage that the calling thread meets alone fails the run. The tasks
// that ended are not run again. Before a run again, and before a pool that
// ran short returns, the stacks kept for later threads and the free top of
// the heap its threads grew go back to the system (release_spare_memory),
// so that neither the narrower runs nor the caller's work after the pool
// find them taken. A shortage is std::bad_alloc itself
// (common::is_shortage): its kin, such as the std::bad_array_new_length of
// a length no memory would serve, fail as they would on one thread, at
// once. Any other failure fails the run with its own reason, whatever ran
// short beside it: tasks that give up once another has failed must not
// pass for done in a run again. `together`, whose work
// takes its shares from a counter of its own that it cannot set back,
// cannot run anything again: a pool whose work may run short of memory
// uses `together_each`.
//
// An exception that leaves a thread's function ends the whole process, so
// each helper's work runs under a guard (`FirstFailure`) that keeps the
// failure of all of them; the calling thread rethrows it once every helper
// has ended, and the failure travels on as it would have on one thread (a
// world build on a worker reports it; a call of the scripts fails).
//
// Thread safety: the work runs on any of the threads at once; everything
// else on the calling thread.
#pragma once

#include <algorithm>
#include <atomic>
#include <concepts>
#include <cstddef>
#include <exception>
#include <mutex>
#include <new>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/failure.hpp"
#include "common/thread.hpp"

namespace common {

// The one failure told for several threads: the first one kept, except that
// a failure other than memory running out takes the place of a shortage
// kept before it. A shortage says only that the threads were too many for
// the memory; the other failure would have come on one thread as well, and
// its reason is the one to tell.
class FirstFailure {
 public:
  // A callable that runs `work` with its arguments and keeps what it
  // throws. `work` must outlive every call of it.
  template <typename Work>
  auto guard(Work& work) {
    // Constrained, so that std::jthread, which hands a stop token to a
    // callable that takes one, sees that this one takes only what `work`
    // does.
    return [this, &work]<typename... Args>(Args&&... args) noexcept
             requires std::invocable<Work&, Args...>
    {
      // Told apart here, by its type, rather than by throwing the kept
      // failure again: a rethrow needs memory of its own, and memory is
      // what may have run out.
      try {
        work(std::forward<Args>(args)...);
      } catch (const std::bad_alloc& e) {
        keep(std::current_exception(), is_shortage(e));
      } catch (...) {
        keep(std::current_exception(), false);
      }
    };
  }

  // Keeps `e`, a shortage of memory or not as `shortage` says.
  void keep(std::exception_ptr e, bool shortage) noexcept {
    if (!e) return;
    std::lock_guard lock(mutex_);
    if (!first_ || (first_short_ && !shortage)) {
      first_ = std::move(e);
      first_short_ = shortage;
    }
  }

  bool failed() noexcept {
    std::lock_guard lock(mutex_);
    return first_ != nullptr;
  }

  // Whether something failed and all that failed was memory running out.
  bool only_short_of_memory() noexcept {
    std::lock_guard lock(mutex_);
    return first_ != nullptr && first_short_;
  }

  // Throws the failure kept, if any.
  void rethrow() {
    std::lock_guard lock(mutex_);
    if (first_) std::rethrow_exception(first_);
  }

 private:
  std::mutex mutex_;
  std::exception_ptr first_;
  bool first_short_ = false;
};

// How many of up to `threads` threads (0 counts as 1) work of `units` equal
// units is worth, when a helper's share should be at least
// `units_per_helper` units (0 counts as 1) to pay for its start and join:
// one thread per `units_per_helper` units, so that work of less than two
// helpers' worth runs on the calling thread alone and starts none. Decided
// by the work's size alone, never by a clock, so that the same call is
// split the same way every time.
constexpr unsigned threads_worth(std::size_t units, std::size_t units_per_helper, unsigned threads) noexcept {
  const std::size_t worth = units / std::max<std::size_t>(units_per_helper, 1);
  return static_cast<unsigned>(std::clamp<std::size_t>(worth, 1, std::max(threads, 1u)));
}

namespace detail {

// Starts up to `n` helper threads named `name` into `helpers`, helper k
// running body(k) (a callable that throws nothing); stops at the first one
// that cannot be started. Answers how many started.
template <typename Body>
std::size_t start_helpers(std::vector<StackThread>& helpers, std::string_view name, std::size_t n, Body& body) {
  try {
    helpers.reserve(n);  // no helper is moved once started
  } catch (const std::bad_alloc& e) {
    if (!is_shortage(e)) throw;
    return 0;
  }
  const std::size_t stack = stack_size(name);
  for (std::size_t k = 0; k < n; ++k) {
    try {
      check_start(name);
      // Named by itself as it starts: naming it from here costs as much as
      // the rest of its start.
      helpers.emplace_back(name, stack, [&body, k]() noexcept { body(k); });
    } catch (const std::system_error&) {
      break;  // the system has no thread to give: the others do its share
    } catch (const std::bad_alloc& e) {
      if (!is_shortage(e)) throw;
      break;  // no memory for one more: the others do its share
    }
  }
  return helpers.size();
}

}  // namespace detail

// Runs `work()` once on each of up to `threads` threads (0 counts as 1),
// the calling thread among them (`threads - 1` helpers), and returns when
// every one of them has returned. `work` takes its share from what the
// threads have in common (a counter of tasks, say), so that the threads
// started do it all whatever their number. Helpers are named `name` (at
// most 15 bytes are kept). The failure kept (FirstFailure) is rethrown here
// once all have ended, a shortage of memory too: nothing runs again (see
// the top of this file). Answers how many threads ran `work`.
template <typename Work>
  requires std::invocable<Work&>
unsigned together(std::string_view name, unsigned threads, Work& work) {
  const std::size_t wanted = threads > 1 ? threads - 1 : 0;
  FirstFailure failure;
  auto guarded = failure.guard(work);
  auto helper = [&guarded](std::size_t) noexcept { guarded(); };
  std::size_t ran = 0;
  {
    std::vector<StackThread> helpers;
    ran = detail::start_helpers(helpers, name, wanted, helper);
    guarded();
    ++ran;
  }  // joins the helpers
  failure.rethrow();
  return static_cast<unsigned>(ran);
}

namespace detail {

// One run of together_each over the indices whose `done` flag is down (all
// of them in the first run), on up to `planned` threads, the calling one
// among them. Answers how many threads ran tasks; their failure is kept in
// `failure`.
template <typename Task>
unsigned each_run(std::string_view name, std::size_t planned, std::size_t count, Task& task, bool first_run,
                  const std::vector<unsigned char>& done, FirstFailure& failure) {
  // The first run: thread k begins with index k (the calling thread is
  // thread 0), the rest come from the counter. A run again takes every
  // index left from the counter.
  std::atomic<std::size_t> next{first_run ? planned : 0};
  const auto rest = [&] {
    for (std::size_t i = next.fetch_add(1, std::memory_order_relaxed); i < count;
         i = next.fetch_add(1, std::memory_order_relaxed)) {
      if (first_run || done[i] == 0) task(i);
    }
  };
  const auto from_own = [&](std::size_t own) {
    if (first_run) task(own);
    rest();
  };
  auto guarded = failure.guard(from_own);
  auto helper = [&guarded](std::size_t k) noexcept { guarded(1 + k); };
  std::size_t ran = 0;
  {
    std::vector<StackThread> helpers;
    ran = start_helpers(helpers, name, planned - 1, helper);
    // Its own index, then those of the helpers that did not start, then its
    // part of the rest.
    const std::size_t orphans = 1 + ran;
    const auto mine = [&] {
      if (first_run) {
        task(0);
        for (std::size_t i = orphans; i < planned; ++i) task(i);
      }
      rest();
    };
    failure.guard(mine)();
    ++ran;
  }  // joins the helpers
  return static_cast<unsigned>(ran);
}

}  // namespace detail

// Runs task(i) once for every i in 0 .. count-1 on up to `threads` threads
// (0 counts as 1; never more than `count`), the calling thread among them,
// as `together` does. Thread k of those planned begins with index k, so
// that when there are as many threads as indices and all of them start,
// each index runs on a thread of its own; the calling thread takes index 0
// and the first indices of the helpers that could not start; the rest are
// handed out one at a time by a counter, so uneven tasks balance out. A
// thread whose task throws takes no more; the others go on to the end.
// When memory ran out (std::bad_alloc itself) on a run of several threads
// and nothing else failed, the tasks that did not end run again on half as
// many (a task that threw may thus run again: it must leave the same result
// then), down to the calling thread alone; a shortage on one thread is
// rethrown, and so is any other failure, in place of every shortage of its
// run. Answers how many threads ran tasks in the last run.
template <typename Task>
  requires std::invocable<Task&, std::size_t>
unsigned together_each(std::string_view name, unsigned threads, std::size_t count, Task&& task) {
  if (count == 0) return 0;
  std::size_t planned = std::clamp<std::size_t>(threads, 1, count);
  // The tasks that ended, for a run again after a shortage; without the
  // room for them, a shortage fails the run.
  std::vector<unsigned char> done;
  try {
    done.resize(count);
  } catch (const std::bad_alloc&) {
  }
  const bool can_rerun = done.size() == count;
  const auto run = [&](std::size_t i) {
    task(i);
    if (can_rerun) done[i] = 1;  // each index is one thread's
  };
  for (bool first_run = true;; first_run = false) {
    FirstFailure failure;
    const unsigned ran = detail::each_run(name, planned, count, run, first_run, done, failure);
    if (!failure.failed()) {
      // What the threads that ran short left (kept stacks, a heap grown
      // side by side) goes back before the caller's own work after the
      // pool, as it did before each run again.
      if (!first_run) release_spare_memory();
      return ran;
    }
    const bool shortage = failure.only_short_of_memory();
    // The stacks kept for later threads and the heap's free top are memory
    // too: they go back before the work runs again on fewer threads, or
    // fails for want of it.
    if (shortage) release_spare_memory();
    if (ran <= 1 || !can_rerun || !shortage) failure.rethrow();
    planned = ran / 2;
  }
}

}  // namespace common
