// Fire-and-forget background tasks (bakes and other jobs whose result the
// scripts collect later through a channel of their own): each runs on an
// unnamed thread of common/thread.hpp that is let go of at once, so it is
// stopped and joined with every other thread of the library before the
// library goes (`common::end_threads`).
//
// Thread safety: may be called from any thread.
#pragma once

#include <expected>
#include <functional>
#include <string>

namespace common::background {

// Starts `task` on a new thread and returns at once. Whatever the task
// throws is swallowed there (a failing task must not end the process; it
// reports its outcome through its own channel).
// Error: "failed to spawn thread" when the system refuses a new thread.
std::expected<void, std::string> spawn(std::function<void()> task);

// The same, for callers that report why: the error is "failed to spawn
// thread: " followed by the system's text.
std::expected<void, std::string> spawn_explained(std::function<void()> task);

}  // namespace common::background
