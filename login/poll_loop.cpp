#include "login/poll_loop.hpp"

#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <utility>

#include "login/command_line.hpp"

namespace login {
namespace {

sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

std::string system_error(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

std::expected<std::unique_ptr<PollLoop>, std::string> PollLoop::create() {
  const sigset_t set = stop_signals();
  if (sigprocmask(SIG_BLOCK, &set, nullptr) != 0)
    return std::unexpected(system_error("couldn't block the stop signals"));
  const int fd = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  if (fd < 0) return std::unexpected(system_error("couldn't watch the stop signals"));
  return std::unique_ptr<PollLoop>(new PollLoop(fd));
}

PollLoop::PollLoop(int signal_fd) : signal_fd_(signal_fd) {}

PollLoop::~PollLoop() { ::close(signal_fd_); }

void PollLoop::after(std::chrono::milliseconds delay, Task task) {
  timers_.emplace(Clock::now() + delay, Timer{Clock::duration::zero(), std::move(task)});
}

void PollLoop::every(std::chrono::milliseconds interval, Task task) {
  // A zero interval would spin: a repeating timer waits at least 1 ms.
  const Clock::duration step = std::max<Clock::duration>(interval, std::chrono::milliseconds(1));
  timers_.emplace(Clock::now() + step, Timer{step, std::move(task)});
}

void PollLoop::on_stop_signal(Task task) { on_signal_ = std::move(task); }

void PollLoop::end(Ending ending) {
  if (!ending_) ending_ = std::move(ending);
}

void PollLoop::read_signals() {
  signalfd_siginfo info;
  while (!ending_) {
    const ssize_t n = ::read(signal_fd_, &info, sizeof info);
    if (n < 0 && errno == EINTR) continue;
    if (n != static_cast<ssize_t>(sizeof info)) return;  // drained
    if (on_signal_) on_signal_();
  }
}

void PollLoop::run_due_timers() {
  // Tasks may add timers: take each due one out before running it. Only
  // timers due by the pass's start run, so that a task re-adding itself with
  // no delay cannot starve the signals.
  const auto now = Clock::now();
  while (!ending_ && !timers_.empty() && timers_.begin()->first <= now) {
    auto node = timers_.extract(timers_.begin());
    Timer& timer = node.mapped();
    timer.task();
    if (timer.interval != Clock::duration::zero()) {
      // A repeating timer that fell behind skips the missed ticks.
      node.key() = std::max(node.key() + timer.interval, now + Clock::duration(1));
      timers_.insert(std::move(node));
    }
  }
}

std::optional<Ending> PollLoop::run() {
  while (!ending_) {
    if (timers_.empty() && !on_signal_) return std::nullopt;
    timespec wait{};
    timespec* timeout = nullptr;
    if (!timers_.empty()) {
      const auto left = std::max(timers_.begin()->first - Clock::now(), Clock::duration::zero());
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      wait.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
      wait.tv_nsec = static_cast<long>(ns % 1'000'000'000);
      timeout = &wait;
    }
    pollfd fd{signal_fd_, POLLIN, 0};
    const int ready = ::ppoll(&fd, 1, timeout, nullptr);
    if (ready < 0 && errno != EINTR) return failure(system_error("couldn't wait for events"));
    if (ready > 0) read_signals();
    run_due_timers();
  }
  return ending_;
}

int run_program(int argc, const char* const* argv, const SessionFactory& make_session) {
  // A reader that went away must not kill us by signal: the write fails and
  // the status says so.
  std::signal(SIGPIPE, SIG_IGN);
  auto url = check_command_line(argc, argv);
  if (!url) return finish(failure(url.error()));
  auto loop = PollLoop::create();
  if (!loop) return finish(failure(loop.error()));
  std::unique_ptr<WebSession> session = make_session(**loop);
  Helper helper(**loop, *session,
                Request{*url, std::string(kCallbackScheme),
                        private_session(std::getenv(kEphemeralVariable))},
                [] { return static_cast<long>(::getppid()); });
  helper.watch();
  (*loop)->after(std::chrono::milliseconds(0), [&helper] { helper.launch(); });
  return finish((*loop)->run());
}

}  // namespace login
