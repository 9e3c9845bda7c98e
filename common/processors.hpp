// How many processors this process may run on: its CPU affinity, which a
// container, `taskset` or the game's launcher may narrow below the
// machine's count. Work split "one thread per processor" uses this, so that
// it does not start more threads than it can run at once.
#pragma once

namespace common {

// At least 1. Asks the system each time (the affinity can change).
unsigned usable_processors() noexcept;

}  // namespace common
