#include "common/retry.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace common {

InARow::InARow(uint32_t times) noexcept {
  text_[0] = '\0';
  if (times <= 1) return;
  const int n = std::snprintf(text_, sizeof text_, " (failed %lu times in a row)", static_cast<unsigned long>(times));
  size_ = n > 0 ? std::min(static_cast<std::size_t>(n), sizeof text_ - 1) : 0;
}

Retry::Retry() : Retry([] { return std::chrono::steady_clock::now(); }) {}

Retry::Retry(Clock clock) : clock_(std::move(clock)) {}

FailureNote Retry::failed(std::string why) noexcept {
  if (times_ < UINT32_MAX) ++times_;
  not_before_ = clock_() + delay(times_);
  return FailureNote{std::move(why), times_};
}

bool Retry::ready() const { return times_ == 0 || clock_() >= not_before_; }

std::chrono::milliseconds Retry::delay(uint32_t times) noexcept {
  if (times <= 1) return std::chrono::milliseconds(0);
  // 125 ms doubled 5 times is 4 s: the shift never goes further.
  const uint32_t doublings = std::min<uint32_t>(times - 2, 5);
  return std::min(kFirstDelay * (int64_t{1} << doublings), kMaxDelay);
}

}  // namespace common
