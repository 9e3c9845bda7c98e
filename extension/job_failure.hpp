// How an engine class says that one of its background jobs ended without
// its result: on the engine's error output, as the method that started the
// job ("ZelkLand.start: out of memory"), whichever later call (take, busy,
// update) noticed it. A failure that lasts is not said every time: only the
// 1st, 2nd, 4th, 8th, ... failure in a row, and a reason not said before in
// the run, with the count after the first ("ZelkLand.start: out of memory
// (failed 8 times in a row)"), so that the first line reads as it always
// did (common/retry.hpp). A job that was
// stopped (its owner freed, the library unloading) has no reason and says
// nothing. Main thread only, like the calls that notice.
#pragma once

#include <cstdint>
#include <new>
#include <source_location>
#include <string>
#include <string_view>

#include "common/retry.hpp"

namespace extension {

// How a take hands a finished result over in the engine's values when the
// engine (or the library) may have no room for them. The result stays held
// through a failure (the caller packs first and lets go after), and a
// failure that lasts is lived with as a job's is: the hand-over is tried
// again on the next call after the first failure, then only once a delay
// that grows to 4 s has passed, the take answering as while its job runs
// meanwhile; and only the 1st, 2nd, 4th, 8th, ... failure in a row fails
// its call, with the count after the first ("ZelkFarTrees.take: out of
// memory making a PackedFloat32Array of 516208 elements (failed 4 times in
// a row)"). The others answer as while the job runs, so that a shortage
// that lasts neither fails every frame's call nor asks the engine for the
// same large buffer every frame. A hand-over that succeeds ends the run.
// Main thread only, like the takes.
class HandOver {
 public:
  // Whether a hand-over may be tried now.
  bool ready() const { return retry_.ready(); }

  // Runs `make` (which packs and then lets go of the result) when ready,
  // and answers what it made; the empty value of its type when not ready
  // or after a failure that is not told. A told failure is thrown on as
  // the call's error.
  template <typename Make>
  auto operator()(Make&& make) -> decltype(make()) {
    if (!retry_.ready()) return {};
    try {
      auto made = make();
      retry_.succeeded();
      return made;
    } catch (const std::bad_alloc& e) {
      const common::FailureNote note = retry_.failed_for(e.what());
      if (!note.told) return {};
      if (note.times <= 1) throw;  // the first says just what it always said
      fail_again(e, note.times);
    }
  }

 private:
  // Throws the failure `e` again with its count.
  [[noreturn]] static void fail_again(const std::bad_alloc& e, uint32_t times);

  common::Retry retry_;
};

// Prints "<method>: <why>" as an error of `method` (a text such as
// "ZelkLand.start" that outlives the call), with the count of a failure in
// a row that is told (`told`, as common::FailureNote says); nothing for an
// empty `why` nor for a failure that is not told. Never throws (nor
// allocates: the reason is often that memory ran out).
void report_job_failure(const char* method, std::string_view why, uint32_t times, bool told,
                        std::source_location where = std::source_location::current()) noexcept;
void report_job_failure(const char* method, const common::FailureNote& note,
                        std::source_location where = std::source_location::current()) noexcept;

// The same for a class that runs several kinds of job from one method:
// "<method>: <job>: <why>" ("ZelkNet.update: map tiles: out of memory").
void report_job_failure(const char* method, std::string_view job, const common::FailureNote& note,
                        std::source_location where = std::source_location::current()) noexcept;

// A line that was thinned already (the session's own notes): printed as
// it is.
void report_job_failure(const char* method, std::string_view why,
                        std::source_location where = std::source_location::current()) noexcept;

// The failed call of a method whose job thread the system refused
// ("failed to spawn thread: ..."), with the count of a failure in a row:
// thrown as engine::CallFailed for the failures that are told (`always`:
// for every one), the call returning quietly otherwise, so that a lasting
// refusal does not fail every frame's call.
void fail_spawn(const common::FailureNote& note, bool always);

}  // namespace extension
