// Background tasks (bakes and other jobs whose result the scripts collect
// later through a channel of their own): each runs on a named thread of
// common/thread.hpp ("zelk-" and its kind of job) that is let go of at once,
// so it is stopped and joined with every other thread of the library before
// the library goes (`common::end_threads`). The task is handed its thread's
// stop token; the caller keeps the stop source, to ask the task to stop when
// its result is no longer wanted (its owner went). A task should look at its
// token often enough to end promptly once asked, and then hand back no result.
//
// Thread safety: may be called from any thread.
#pragma once

#include <expected>
#include <functional>
#include <stop_token>
#include <string>

namespace common::background {

using Task = std::function<void(std::stop_token)>;

// The name of a task's thread when its kind is not told.
inline constexpr const char* kJobThread = "zelk-job";

// Starts `task` on a new thread ("zelk-job") and returns at once with the
// thread's stop source. A task catches its own failures and reports them
// through its own channel; whatever still escapes it ends only its thread
// (common/thread.hpp), never the process.
// Error: "failed to spawn thread" when the system refuses a new thread.
std::expected<std::stop_source, std::string> spawn(Task task);

// The same, for callers that report why: the error is "failed to spawn
// thread: " followed by the system's text.
std::expected<std::stop_source, std::string> spawn_explained(Task task);

// How the owners of background jobs start them (common::Job and the scene's
// job owners take one).
using Spawn = std::function<std::expected<std::stop_source, std::string>(Task)>;

// A spawn that starts its tasks on threads named `name` ("zelk-land", say;
// at most 15 bytes are kept), failing as spawn_explained does.
Spawn named_spawn(std::string name);

}  // namespace common::background
