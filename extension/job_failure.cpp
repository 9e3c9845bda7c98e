#include "extension/job_failure.hpp"

#include <cstdio>
#include <string>

#include "engine/allocation.hpp"
#include "engine/errors.hpp"

namespace extension {

namespace {

// "<method>: [<job>: ]<why>[ (failed N times in a row)]", for a failure
// that is told; formatted on the stack.
void print_told(const char* method, std::string_view job, std::string_view why, uint32_t times, bool told,
                const std::source_location& where) noexcept {
  if (why.empty() || !told) return;
  const common::InARow count(times);
  const std::string_view colon = job.empty() ? std::string_view() : std::string_view(": ");
  char text[768];
  std::snprintf(text, sizeof text, "%s: %.*s%.*s%.*s%.*s", method, static_cast<int>(job.size()), job.data(),
                static_cast<int>(colon.size()), colon.data(), static_cast<int>(why.size()), why.data(),
                static_cast<int>(count.text().size()), count.text().data());
  engine::print_error_in(method, text, where);
}

}  // namespace

void report_job_failure(const char* method, std::string_view why, uint32_t times, bool told,
                        std::source_location where) noexcept {
  print_told(method, {}, why, times, told, where);
}

void report_job_failure(const char* method, const common::FailureNote& note, std::source_location where) noexcept {
  print_told(method, {}, note.why, note.times, note.told, where);
}

void report_job_failure(const char* method, std::string_view job, const common::FailureNote& note,
                        std::source_location where) noexcept {
  print_told(method, job, note.why, note.times, note.told, where);
}

void report_job_failure(const char* method, std::string_view why, std::source_location where) noexcept {
  report_job_failure(method, why, 1, true, where);
}

void HandOver::fail_again(const std::bad_alloc& e, uint32_t times) {
  // The engine's refusal names what it could not make; the library's own
  // is plain "out of memory", as the call entry says it.
  const bool engines = dynamic_cast<const engine::AllocationFailure*>(&e) != nullptr;
  const common::InARow count(times);
  throw engine::AllocationFailure((engines ? std::string(e.what()) : std::string("out of memory")) +
                                  std::string(count.text()));
}

void fail_spawn(const common::FailureNote& note, bool always) {
  if (!always && !note.told) return;
  const common::InARow count(note.times);
  throw engine::CallFailed(note.why + std::string(count.text()));
}

}  // namespace extension
