// How far a long step of the map tool has come, on standard error: work
// that ends within a couple of seconds shows nothing; past that, a line at
// each tenth of the work done ("sampling 8192 x 8192: 30 % after 66 s"), or,
// when standard error is a terminal, a bar redrawn in place. A step whose
// amount of work is not known tells when it has been going a while and
// when it ends. A step held up before its work (a FIFO with no reader yet)
// says what it waits for while it does.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace worldmap {

class Progress {
 public:
  struct Options {
    // Where it is shown; nullptr: nowhere (standard error carries the
    // picture itself, say), and no thread is started.
    std::FILE* out = stderr;
    // A bar redrawn in place rather than a line per tenth.
    bool terminal = false;
    // Nothing is shown for work that ends within this.
    std::chrono::milliseconds quiet_for{2000};
    // How often the shown progress is brought up to date.
    std::chrono::milliseconds tick{100};
  };

  // The options for standard error as it is: a bar on a terminal.
  static Options for_stderr();

  // `total` units of work (0: not known). Starts a thread that shows the
  // progress; nothing is written until `quiet_for` has passed. When the
  // system refuses that thread, nothing is shown.
  Progress(std::string label, uint64_t total, Options options);
  // Stops the thread; once anything was shown, shows the end of the step.
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Any thread: `n` more units done.
  void advance(uint64_t n = 1) noexcept { done_.fetch_add(n, std::memory_order_relaxed); }

  // Any thread: the step cannot go on until `what` comes ("a reader of the
  // FIFO"), which is shown in place of its progress, or, with nullptr, it
  // no longer waits. `what` outlives the Progress (a string literal).
  void waiting_for(const char* what) noexcept { waiting_.store(what, std::memory_order_release); }

 private:
  void run(std::stop_token stop);
  void show(bool last);
  double seconds() const;

  const std::string label_;
  const uint64_t total_;
  const Options options_;
  const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::atomic<uint64_t> done_{0};
  std::atomic<const char*> waiting_{nullptr};
  // Written by the showing thread only, then by the destructor after it.
  bool shown_ = false;
  int tenths_shown_ = -1;
  const char* wait_shown_ = nullptr;  // the wait last told, on separate lines
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::jthread thread_;  // started last, once everything above is set
};

}  // namespace worldmap
