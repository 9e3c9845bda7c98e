// The Linux adapter of the sign-in helper's event loop: one thread polling a
// signalfd for the stop signals, with timers kept in order of their
// deadlines. It stands in for the macOS run loop so that the helper can be run
// and tested as a real process here.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "login/helper.hpp"

namespace login {

class PollLoop final : public EventLoop {
 public:
  // Blocks SIGTERM, SIGINT and SIGHUP on the calling thread (the program's
  // only thread) and reads them from a signalfd instead. They stay blocked
  // after the loop is gone, so that a signal arriving while the program
  // writes its ending cannot turn that ending into a death by signal. Fails
  // with the system's reason.
  static std::expected<std::unique_ptr<PollLoop>, std::string> create();
  ~PollLoop() override;

  PollLoop(const PollLoop&) = delete;
  PollLoop& operator=(const PollLoop&) = delete;

  void after(std::chrono::milliseconds delay, Task task) override;
  void every(std::chrono::milliseconds interval, Task task) override;
  void on_stop_signal(Task task) override;
  void end(Ending ending) override;

  // Runs tasks until one ends the program, and answers its ending. Returns
  // nullopt when nothing is left that could ever run.
  std::optional<Ending> run();

 private:
  using Clock = std::chrono::steady_clock;
  struct Timer {
    Clock::duration interval{};  // zero: runs once
    Task task;
  };

  explicit PollLoop(int signal_fd);
  void read_signals();
  void run_due_timers();

  int signal_fd_;
  // Equal deadlines keep the order in which their timers were added.
  std::multimap<Clock::time_point, Timer> timers_;
  Task on_signal_;
  std::optional<Ending> ending_;
};

// Makes the web session once the loop exists.
using SessionFactory = std::function<std::unique_ptr<WebSession>(EventLoop& loop)>;

// The whole program over the poll loop: checks the command line, watches the
// signals and the parent, starts the session from `make_session` and ends as
// the session, a signal or the parent's loss decides. Answers the exit
// status. Reads ZELK_LOGIN_EPHEMERAL.
int run_program(int argc, const char* const* argv, const SessionFactory& make_session);

}  // namespace login
