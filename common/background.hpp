// Background threads that the library starts for work the scripts collect
// later (bakes and other jobs). The call that starts one does not wait for
// it, but every such thread stays in one process-wide list, so that the
// library can join them all before it is unloaded: no thread of ours may
// still run library code once the engine has let the library go.
//
// Thread safety: every function may be called from any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>

namespace common::background {

// Starts `task` on a new thread and returns at once. Whatever the task
// throws is swallowed there (a failing task must not end the process; it
// reports its outcome through its own channel). Threads that have finished
// are joined here, so the list never grows beyond the threads still running.
// Error: "failed to spawn thread" when the system refuses a new thread.
std::expected<void, std::string> spawn(std::function<void()> task);

// Threads started by spawn whose task has not returned yet.
std::size_t live();

// Joins every thread started so far, waiting without a time limit for those
// still running. Called when the library is unloaded; after it returns, no
// thread started by spawn runs any more.
void join_all();

}  // namespace common::background
