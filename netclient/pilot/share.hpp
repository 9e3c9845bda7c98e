// Internal to the autopilot: the work of one call shared out to several
// threads for the length of the call. The calling thread takes part and
// waits for the others, so the call is done when it returns.
#pragma once

#include <cstddef>

#include "common/processors.hpp"
#include "common/together.hpp"

namespace pilot::detail {

// Threads used when asked for 0: one per processor the process may run on.
inline unsigned share_threads() noexcept { return common::usable_processors(); }

// Runs task(i) for every i in 0 .. count-1 on `threads` threads (0:
// share_threads()), the calling one among them (helpers "zelk-pilot"), and
// returns when all have finished. A thread that cannot be started leaves
// its tasks to the others; tasks that ran out of memory on several threads
// run again on fewer, down to the calling thread alone
// (common::together_each), so a task must come out the same when it runs
// again.
template <typename Task>
void on_threads(unsigned threads, std::size_t count, Task&& task) {
  if (threads == 0) threads = share_threads();
  common::together_each("zelk-pilot", threads, count, task);
}

}  // namespace pilot::detail
