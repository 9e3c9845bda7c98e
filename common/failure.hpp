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

#include <exception>
#include <expected>
#include <functional>
#include <new>
#include <stop_token>
#include <string>
#include <string_view>

namespace common {

// The fixed texts (each fits a string without allocating, so that they can
// be had when memory is what ran out).
inline constexpr std::string_view kOutOfMemory = "out of memory";
inline constexpr std::string_view kUnknownFailure = "unknown failure";

// Whether a failure is memory that ran out: std::bad_alloc itself, which
// the allocation functions throw when they find no memory. Its kin are
// not: std::bad_array_new_length is a length that no memory would serve,
// and a type of its own derived from it says something else than "no
// memory now". Only a shortage is worth the same work again on fewer
// threads, or later: the others fail the same way every time.
bool is_shortage(const std::bad_alloc& e) noexcept;
// The same for a failure kept (false for none and for anything else).
bool is_shortage(const std::exception_ptr& e) noexcept;

// The text of the exception being handled; call it inside a catch block
// only. "out of memory" for std::bad_alloc (whatever it says of itself), the
// what() text of any other std::exception (std::system_error among them),
// "unknown failure" for anything else and for an empty text. Never throws: a
// text that cannot be copied for want of memory gives "out of memory".
std::string current_failure() noexcept;

// `first` followed by `second` as a string, for a failure's text built
// where the failure is told; "out of memory" where there is no memory for
// the copy, so that a failure is never turned into another.
std::string failure_text(std::string_view first, std::string_view second = {}) noexcept;

// Runs a background job's `work` on the job's thread and answers its
// outcome as the owner is to see it: the result; else the work's error, or
// the text of what it threw, and "unknown failure" for an empty one (a
// failure always says why); but a job asked to stop answers an empty error
// whatever it made (nobody wants its result, and there is nothing to say).
// `work` (a std::function) is let go of before the answer, so that the
// job's inputs are gone before its outcome is announced.
template <typename T, typename Work>
std::expected<T, std::string> run_work(Work& work, const std::stop_token& stop) {
  std::expected<T, std::string> made = std::unexpected(std::string());
  try {
    made = work(stop);
  } catch (...) {
    made = std::unexpected(current_failure());
  }
  work = nullptr;
  if (stop.stop_requested()) return std::unexpected(std::string());
  if (!made && made.error().empty()) return std::unexpected(std::string(kUnknownFailure));
  return made;
}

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
