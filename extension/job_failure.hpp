// How an engine class says that one of its background jobs ended without
// its result: once, on the engine's error output, as the method that
// started the job ("ZelkLand.start: out of memory"), whichever later call
// (take, busy, update) noticed it. A job that was stopped (its owner freed,
// the library unloading) has no reason and says nothing. Main thread only,
// like the calls that notice.
#pragma once

#include <source_location>
#include <string_view>

namespace extension {

// Prints "<method>: <why>" as an error of `method` (a text such as
// "ZelkLand.start" that outlives the call); nothing for an empty `why`.
// Never throws (nor allocates: the reason is often that memory ran out).
void report_job_failure(const char* method, std::string_view why,
                        std::source_location where = std::source_location::current()) noexcept;

// The same for a class that runs several kinds of job from one method:
// "<method>: <job>: <why>" ("ZelkNet.update: map tiles: out of memory").
void report_job_failure(const char* method, std::string_view job, std::string_view why,
                        std::source_location where = std::source_location::current()) noexcept;

}  // namespace extension
