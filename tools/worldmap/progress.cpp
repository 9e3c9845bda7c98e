#include "tools/worldmap/progress.hpp"

#include <unistd.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "tools/worldmap/output.hpp"

namespace worldmap {

Progress::Options Progress::for_stderr() {
  Options o;
  o.terminal = ::isatty(STDERR_FILENO) != 0;
  return o;
}

Progress::Progress(std::string label, uint64_t total, Options options)
    : label_(std::move(label)), total_(total), options_(options) {
  if (options_.out == nullptr) return;
  try {
    thread_ = std::jthread([this](std::stop_token stop) { run(std::move(stop)); });
  } catch (const std::system_error&) {
    // The system has no thread to spare: the work goes on, unshown.
  }
}

Progress::~Progress() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
  if (shown_) show(true);
}

double Progress::seconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
}

void Progress::run(std::stop_token stop) {
  // This thread runs while pictures are written.
  leave_signals_to_other_threads();
  std::unique_lock lock(mutex_);
  const auto stopped = [&] { return stop.stop_requested(); };
  if (wake_.wait_for(lock, stop, options_.quiet_for, stopped)) return;
  while (true) {
    show(false);
    if (wake_.wait_for(lock, stop, options_.tick, stopped)) return;
  }
}

void Progress::show(bool last) {
  const uint64_t done = std::min(done_.load(std::memory_order_relaxed), total_ == 0 ? UINT64_MAX : total_);
  const double s = seconds();
  std::FILE* out = options_.out;
  const char* waiting = last ? nullptr : waiting_.load(std::memory_order_acquire);
  if (waiting == nullptr) wait_shown_ = nullptr;
  if (waiting != nullptr) {
    // Nothing is done while it waits: what for, rather than a progress that
    // does not move.
    if (options_.terminal) {
      std::fprintf(out, "\r%s: waiting for %s, %.0f s\x1b[K", label_.c_str(), waiting, s);
    } else if (waiting != wait_shown_) {
      std::fprintf(out, "%s: waiting for %s ...\n", label_.c_str(), waiting);
    }
    wait_shown_ = waiting;
  } else if (total_ == 0) {
    // Nothing to count: that it goes on, and when it ended.
    if (last) {
      std::fprintf(out, options_.terminal ? "\r%s: done after %.1f s\x1b[K\n" : "%s: done after %.1f s\n",
                   label_.c_str(), s);
    } else if (options_.terminal) {
      std::fprintf(out, "\r%s: %.0f s\x1b[K", label_.c_str(), s);
    } else if (!shown_) {
      std::fprintf(out, "%s: going on ...\n", label_.c_str());
    }
  } else if (options_.terminal) {
    constexpr int kWidth = 30;
    const auto filled = static_cast<int>(done * kWidth / total_);
    const auto percent = static_cast<int>(done * 100 / total_);
    std::fprintf(out, "\r%s: [%s%s] %3d %% after %.0f s\x1b[K%s", label_.c_str(), std::string(filled, '#').c_str(),
                 std::string(kWidth - filled, '.').c_str(), percent, s, last ? "\n" : "");
  } else {
    // A line for each tenth reached since the last one shown; one that
    // jumps several tenths shows only where it got to. The whole is told
    // by the end of the step alone, with its time to a tenth of a second:
    // a tick that finds all done just before the end leaves it to that.
    const auto tenths = static_cast<int>(done * 10 / total_);
    if (tenths > tenths_shown_ && (last || tenths < 10)) {
      tenths_shown_ = tenths;
      std::fprintf(out, "%s: %d %% after %.*f s\n", label_.c_str(), tenths * 10, last ? 1 : 0, s);
    }
  }
  std::fflush(out);
  shown_ = true;
}

}  // namespace worldmap
