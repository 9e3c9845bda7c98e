// Why background work ended without its result, in the words its owner
// reports. A job's runner catches whatever its work throws, keeps this text
// with the job's outcome, and the owner (on its own thread, when it polls)
// says it once; a job that was asked to stop says nothing. Also the one
// place where tests make such work fail on purpose (`fault_point`), so that
// the whole path from the job's thread to the owner's report can be checked
// without starving the machine of memory.
//
// Thread safety: everything here may be called from any thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace common {

// The fixed texts (each fits a string without allocating, so that they can
// be had when memory is what ran out).
inline constexpr std::string_view kOutOfMemory = "out of memory";
inline constexpr std::string_view kUnknownFailure = "unknown failure";

// The text of the exception being handled; call it inside a catch block
// only. "out of memory" for std::bad_alloc (whatever it says of itself), the
// what() text of any other std::exception (std::system_error among them),
// "unknown failure" for anything else and for an empty text. Never throws: a
// text that cannot be copied for want of memory gives "out of memory".
std::string current_failure() noexcept;

// Failure injection for tests. Every background job calls `fault_point`
// with its kind ("land", "scatter", ...) on its own thread as its work
// begins; a hook installed here may throw there (std::bad_alloc, say), so
// that the job fails where a real failure would. Without a hook (always,
// outside tests) it does nothing.
using FaultHook = std::function<void(std::string_view kind)>;

// Installs `hook` (empty: none) and answers the previous one.
FaultHook set_fault_hook(FaultHook hook);

void fault_point(std::string_view kind);

}  // namespace common
