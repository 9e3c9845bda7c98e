// How an owner of background work lives with a failure that lasts (memory
// that stays short, a thread limit the machine keeps hitting): it counts the
// failures in a row, tells only the 1st, 2nd, 4th, 8th, ... of them, each
// with the count ("out of memory (failed 8 times in a row)"), and starts the
// work again only after a delay that grows with the count: none after the
// first failure (the next frame tries again), then 125 ms, doubling up to
// 4 s. A success ends the run: the count and the delay start afresh.
//
// The reason does not restart the count. Under memory pressure the reasons
// alternate ("out of memory", a refused thread, an allocation of the engine),
// and a count per reason would tell every failure and retry at full rate
// again; each told line carries the reason of its own failure. A reason not
// yet told in the run is told whatever its count, though, so that a new
// cause (another wrong input, say) is never silent: the first kRecalled
// reasons of a run are recalled for that, which bounds the lines it adds
// however much the reasons vary.
//
// Nothing here allocates: the failure path runs when memory is gone.
//
// Thread safety: a Retry belongs to one thread (its owner's, the engine's
// main thread); the free functions may be called from any thread.
#pragma once

#include <array>
#include <bit>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace common {

// A failure as its owner reports it: why, which failure in a row it is, and
// whether it is told.
struct FailureNote {
  std::string why;     // empty: nothing to report (none, or a job that was stopped)
  uint32_t times = 0;  // the failures in a row, this one included
  bool told = false;   // the 1st, 2nd, 4th, 8th, ... in a row, or its reason's first in the run
};

// Whether the `times`th failure in a row is told by its count: the 1st,
// 2nd, 4th, 8th, ...
constexpr bool told(uint32_t times) noexcept { return std::has_single_bit(times); }

// What a told failure adds to its line: " (failed 8 times in a row)"; nothing
// for a first failure.
class InARow {
 public:
  explicit InARow(uint32_t times) noexcept;
  std::string_view text() const noexcept { return {text_, size_}; }

 private:
  char text_[48];
  std::size_t size_ = 0;
};

class Retry {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  // The time the delays are measured on; must not throw.
  using Clock = std::function<Instant()>;

  // The delay after the second failure in a row, and the longest.
  static constexpr std::chrono::milliseconds kFirstDelay{125};
  static constexpr std::chrono::milliseconds kMaxDelay{4000};

  // On the steady clock.
  Retry();
  explicit Retry(Clock clock);

  void set_clock(Clock clock) { clock_ = std::move(clock); }

  // How many different reasons a run recalls, to tell each the first time.
  static constexpr std::size_t kRecalled = 8;

  // Counts a failure (whatever its reason) and starts its delay, from now.
  // Answers the failure's note: `why`, the count and whether it is told.
  FailureNote failed(std::string why) noexcept;
  // The same for an owner that copies the reason only when it is told: the
  // note without its reason.
  FailureNote failed_for(std::string_view why) noexcept;
  // A success: the count, the delay and the reasons told are gone.
  void succeeded() noexcept {
    times_ = 0;
    recalled_ = 0;
  }

  // Whether the work may start now: no failure since the last success, or
  // its delay has passed.
  bool ready() const;
  // The failures in a row so far.
  uint32_t failures() const noexcept { return times_; }

  // The wait before the next start after `times` failures in a row.
  static std::chrono::milliseconds delay(uint32_t times) noexcept;

 private:
  Clock clock_;
  uint32_t times_ = 0;
  Instant not_before_{};
  // Fingerprints of the reasons told in this run, the first kRecalled.
  std::array<uint64_t, kRecalled> reasons_{};
  std::size_t recalled_ = 0;
};

}  // namespace common
