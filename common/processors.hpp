// How many processors this process may run on: its CPU affinity, which a
// container, `taskset` or the game's launcher may narrow below the
// machine's count. Work split "one thread per processor" uses this, so that
// it does not start more threads than it can run at once.
#pragma once

namespace common {

// At least 1. Asks the system each time (the affinity can change), unless a
// test set a count (below).
unsigned usable_processors() noexcept;

// Test seam: makes usable_processors() answer `n` (0: the system's count
// again), so that a test sees "4 processors" on any machine. Answers the
// count set before (0: none). Callable from any thread.
unsigned set_usable_processors(unsigned n) noexcept;

}  // namespace common
