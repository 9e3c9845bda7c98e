// The network client's own threads ("zelk-net", "zelk-boot",
// "zelk-restart") are the library's common threads: named, with a stop
// token, let go of without waiting when their owner goes (so that the
// engine's main thread never waits for the network), and stopped and joined
// at the latest when the library is deinitialised or unloaded, also while a
// session that the scripts never freed still holds them. See
// common/thread.hpp.
#pragma once

#include <cstddef>

#include "common/thread.hpp"

namespace conn {

using Thread = common::Thread;

// Asks every thread of the library to stop, held or let go of, and waits
// for all of them.
inline void end_background_threads() noexcept { common::end_threads(); }

// The threads let go of that are still running.
inline std::size_t background_threads() noexcept { return common::let_go_threads(); }

}  // namespace conn
