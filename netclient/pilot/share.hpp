// Internal to the autopilot: the work of one call shared out to several
// threads for the length of the call. The calling thread takes part and
// waits for the others, so the call is done when it returns.
#pragma once

#include "common/processors.hpp"
#include "common/together.hpp"

namespace pilot::detail {

// Threads used when asked for 0: one per processor the process may run on.
inline unsigned share_threads() noexcept { return common::usable_processors(); }

// Runs `work` on `threads` threads (0: share_threads()), the calling one
// among them (helpers "zelk-pilot"), and returns when all have finished. A
// thread that cannot be started leaves its share to the others. `work`
// takes its share from whatever the threads have in common (a counter of
// tasks, say).
template <typename Work>
void on_threads(unsigned threads, Work work) {
  if (threads == 0) threads = share_threads();
  common::together("zelk-pilot", threads, work);
}

}  // namespace pilot::detail
