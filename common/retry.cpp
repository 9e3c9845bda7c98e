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

namespace {

// FNV-1a: a reason's fingerprint, made without memory.
uint64_t fingerprint(std::string_view text) noexcept {
  uint64_t h = 0xcbf29ce484222325u;
  for (const char c : text) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3u;
  }
  return h;
}

}  // namespace

FailureNote Retry::failed_for(std::string_view why) noexcept {
  if (times_ < UINT32_MAX) ++times_;
  not_before_ = clock_() + delay(times_);
  const uint64_t print = fingerprint(why);
  const auto end = reasons_.begin() + static_cast<std::ptrdiff_t>(recalled_);
  // A reason new to the run is told while there is room to recall it; past
  // that, only by its count.
  bool fresh = false;
  if (std::find(reasons_.begin(), end, print) == end && recalled_ < kRecalled) {
    reasons_[recalled_++] = print;
    fresh = true;
  }
  return FailureNote{{}, times_, fresh || told(times_)};
}

FailureNote Retry::failed(std::string why) noexcept {
  FailureNote note = failed_for(why);
  note.why = std::move(why);
  return note;
}

bool Retry::ready() const { return times_ == 0 || clock_() >= not_before_; }

std::chrono::milliseconds Retry::delay(uint32_t times) noexcept {
  if (times <= 1) return std::chrono::milliseconds(0);
  // 125 ms doubled 5 times is 4 s: the shift never goes further.
  const uint32_t doublings = std::min<uint32_t>(times - 2, 5);
  return std::min(kFirstDelay * (int64_t{1} << doublings), kMaxDelay);
}

}  // namespace common
