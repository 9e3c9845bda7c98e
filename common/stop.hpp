// Stopping long background work promptly.
//
// From inside work a job does not drive: a grid function (common to several
// jobs, possibly spread over scoped worker threads) calls the job's cell
// function for every cell and may know nothing of the job's stop token. The
// cell function calls `stop_point` first; once the job is asked to stop,
// that throws `Stopped`, which ends the calling worker at once (every worker
// meets it at its next cell), and the job catches it where it called the
// grid and hands back no result. Nothing else throws or catches `Stopped`.
//
// Large buffers: fresh memory costs time when it is first touched (on some
// systems several milliseconds a megabyte), so a job that allocates a large
// zero-filled buffer in one go could hold a stop request for a good part of
// a second. `fill_in_slices` touches it a slice at a time and asks between slices.
//
// Pauses: a thread that waits before it tries again (a lock another holds, a
// server that does not answer yet) waits with `sleep_unless_stopped`, which
// a stop request ends at once.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <stop_token>
#include <type_traits>
#include <vector>

namespace common {

// Not a std::exception: only the job that looks for it catches it.
struct Stopped {};

inline void stop_point(const std::stop_token& stop) {
  if (stop.stop_requested()) throw Stopped{};
}

// Bytes of fresh memory touched between two questions of `filled`.
inline constexpr std::size_t kFillSlice = std::size_t{1} << 20;

// Makes `out` `count` copies of `value` (what it held goes), asking
// `stopped()` before every slice of kFillSlice bytes: false, `out` left
// empty, once it answers true. The memory is reserved whole first, so no
// element is ever copied twice.
template <typename T, typename Asked>
  requires std::is_invocable_r_v<bool, Asked&>
bool fill_in_slices(std::vector<T>& out, std::size_t count, const T& value, Asked&& stopped) {
  out.clear();
  out.reserve(count);
  const std::size_t slice = std::max<std::size_t>(1, kFillSlice / sizeof(T));
  while (out.size() < count) {
    if (stopped()) {
      out.clear();
      return false;
    }
    out.resize(out.size() + std::min(slice, count - out.size()), value);
  }
  return true;
}

template <typename T>
bool fill_in_slices(std::vector<T>& out, std::size_t count, const T& value, const std::stop_token& stop) {
  return fill_in_slices(out, count, value, [&stop] { return stop.stop_requested(); });
}

// Waits `pause`, or until `stop` is requested, whichever comes first. True
// when the whole pause passed without a stop request. Asks for no memory
// (a std::condition_variable_any would): threads that wait before they try
// again after a shortage wait here.
template <typename Rep, typename Period>
bool sleep_unless_stopped(std::chrono::duration<Rep, Period> pause, const std::stop_token& stop) {
  std::mutex mutex;
  std::condition_variable woken;
  bool stopped = false;
  const std::stop_callback wake(stop, [&] {
    const std::lock_guard held(mutex);
    stopped = true;
    woken.notify_all();
  });
  std::unique_lock lock(mutex);
  woken.wait_for(lock, pause, [&] { return stopped; });
  return !stop.stop_requested();
}

}  // namespace common
