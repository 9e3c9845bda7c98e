#include "extension/job_failure.hpp"

#include <cstdio>

#include "engine/allocation.hpp"
#include "engine/errors.hpp"

namespace extension {

void report_job_failure(const char* method, std::string_view why, uint32_t times, std::source_location where) noexcept {
  if (why.empty() || !common::told(times)) return;
  const common::InARow count(times);
  char text[768];
  std::snprintf(text, sizeof text, "%s: %.*s%.*s", method, static_cast<int>(why.size()), why.data(),
                static_cast<int>(count.text().size()), count.text().data());
  engine::print_error_in(method, text, where);
}

void report_job_failure(const char* method, const common::FailureNote& note, std::source_location where) noexcept {
  report_job_failure(method, note.why, note.times, where);
}

void report_job_failure(const char* method, std::string_view job, const common::FailureNote& note,
                        std::source_location where) noexcept {
  if (note.why.empty() || !common::told(note.times)) return;
  const common::InARow count(note.times);
  char text[768];
  std::snprintf(text, sizeof text, "%s: %.*s: %.*s%.*s", method, static_cast<int>(job.size()), job.data(),
                static_cast<int>(note.why.size()), note.why.data(), static_cast<int>(count.text().size()),
                count.text().data());
  engine::print_error_in(method, text, where);
}

void report_job_failure(const char* method, std::string_view why, std::source_location where) noexcept {
  report_job_failure(method, why, 1, where);
}

void fail_spawn(const common::FailureNote& note, bool always) {
  if (!always && !common::told(note.times)) return;
  const common::InARow count(note.times);
  throw engine::CallFailed(note.why + std::string(count.text()));
}

}  // namespace extension
