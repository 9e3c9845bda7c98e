#include "extension/job_failure.hpp"

#include <cstdio>

#include "engine/errors.hpp"

namespace extension {

void report_job_failure(const char* method, std::string_view why, std::source_location where) noexcept {
  if (why.empty()) return;
  char text[768];
  std::snprintf(text, sizeof text, "%s: %.*s", method, static_cast<int>(why.size()), why.data());
  engine::print_error_in(method, text, where);
}

void report_job_failure(const char* method, std::string_view job, std::string_view why,
                        std::source_location where) noexcept {
  if (why.empty()) return;
  char text[768];
  std::snprintf(text, sizeof text, "%s: %.*s: %.*s", method, static_cast<int>(job.size()), job.data(),
                static_cast<int>(why.size()), why.data());
  engine::print_error_in(method, text, where);
}

}  // namespace extension
