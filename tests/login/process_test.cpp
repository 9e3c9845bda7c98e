// The helper as a real process (the core over the Linux event loop with the
// scripted session): the command line, the environment switch, the stop
// signals with their 300 ms grace, and the loss of the parent process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using ms = std::chrono::milliseconds;

constexpr auto kTimeout = std::chrono::seconds(10);
constexpr const char* kPage = "https://id.example/sign-in";

// Standard output, standard error and the session's notes (descriptor 3) of
// one helper process. Made before any fork, so the test holds the read ends.
struct Pipes {
  Pipes() {
    for (int* p : {out, err, note}) EXPECT_EQ(::pipe2(p, O_CLOEXEC), 0);
  }
  ~Pipes() {
    close_write_ends();
    for (int* p : {out, err, note})
      if (p[0] >= 0) ::close(p[0]);
  }
  void close_write_ends() {
    for (int* p : {out, err, note})
      if (p[1] >= 0) ::close(std::exchange(p[1], -1));
  }
  int out[2] = {-1, -1}, err[2] = {-1, -1}, note[2] = {-1, -1};
};

// Starts the helper with `args` and, beside the inherited environment less
// the helper's own variables, `env`. Safe to call in a forked child.
pid_t spawn_helper(const Pipes& pipes, const std::vector<std::string>& args,
                   const std::vector<std::string>& env) {
  std::vector<std::string> strings{ZELK_FAKE_HELPER};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_strings = env;
  env_strings.push_back("ZELK_FAKE_NOTE_FD=3");
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "ZELK_", 5) != 0) env_strings.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipes.out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipes.err[1], 2);
  posix_spawn_file_actions_adddup2(&actions, pipes.note[1], 3);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Reads one line of notes, waiting at most kTimeout; "" on end or timeout.
std::string read_note(const Pipes& pipes) {
  std::string line;
  const auto deadline = Clock::now() + kTimeout;
  while (Clock::now() < deadline) {
    pollfd fd{pipes.note[0], POLLIN, 0};
    if (::poll(&fd, 1, 100) <= 0) continue;
    char c;
    if (::read(pipes.note[0], &c, 1) != 1) break;
    if (c == '\n') return line;
    line += c;
  }
  return "";
}

struct Result {
  int status = -1;  // exit status, or -1 when killed or timed out
  std::string out, err, notes;
  Clock::time_point ended;
};

// Reads the helper's output until it closes it, then reaps it.
Result collect(Pipes& pipes, pid_t pid) {
  pipes.close_write_ends();
  Result r;
  std::string* sinks[] = {&r.out, &r.err, &r.notes};
  const int reads[] = {pipes.out[0], pipes.err[0], pipes.note[0]};
  bool open[] = {true, true, true};
  const auto deadline = Clock::now() + kTimeout;
  while ((open[0] || open[1] || open[2]) && Clock::now() < deadline) {
    pollfd fds[3];
    for (int i = 0; i < 3; ++i) fds[i] = {open[i] ? reads[i] : -1, POLLIN, 0};
    if (::poll(fds, 3, 100) <= 0) continue;
    for (int i = 0; i < 3; ++i) {
      if (fds[i].revents == 0) continue;
      char buf[512];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) sinks[i]->append(buf, static_cast<size_t>(n));
      else open[i] = false;
    }
  }
  if (open[0] || open[1] || open[2]) {
    ADD_FAILURE() << "the helper did not end in time";
    ::kill(pid, SIGKILL);
  }
  r.ended = Clock::now();
  int status = 0;
  if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.status = WEXITSTATUS(status);
  return r;
}

Result run(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
  Pipes pipes;
  const pid_t pid = spawn_helper(pipes, args, env);
  EXPECT_GT(pid, 0);
  return collect(pipes, pid);
}

TEST(Process, BadCommandLinesPrintTheUsageLine) {
  const std::vector<std::vector<std::string>> cases = {
      {}, {"https://a.example", "https://b.example"}, {"ftp://files.example/x"}, {"not a url"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(args.empty() ? "(none)" : args[0]);
    const Result r = run(args, {"ZELK_FAKE_SESSION=callback zelkauth://ok"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "usage: zelk-login <sign-in page url>\n");
    EXPECT_EQ(r.notes, "");  // no session was started
  }
}

TEST(Process, TheEnvironmentChoosesThePrivateSessionOnlyForExactly1) {
  struct Case {
    const char* env;
    const char* mode;
  };
  const Case cases[] = {{nullptr, "shared"}, {"1", "private"}, {"true", "shared"}, {"01", "shared"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env ? c.env : "(unset)");
    std::vector<std::string> env{"ZELK_FAKE_SESSION=callback@5 zelkauth://done?code=x"};
    if (c.env) env.push_back(std::string("ZELK_LOGIN_EPHEMERAL=") + c.env);
    const Result r = run({kPage}, env);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "zelkauth://done?code=x\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.notes, std::string("start ") + c.mode + " zelkauth " + kPage + "\n");
  }
}

TEST(Process, FailuresAndCancellation) {
  const std::pair<const char*, std::tuple<int, const char*, const char*>> cases[] = {
      {"cancel@5", {2, "", ""}},
      {"nothing@5", {1, "", "no answer\n"}},
      {"error@5 The network connection was lost.", {1, "", "The network connection was lost.\n"}},
      {"refuse", {1, "", "couldn't open the sign-in window\n"}},
  };
  for (const auto& [script, want] : cases) {
    SCOPED_TRACE(script);
    const Result r = run({kPage}, {std::string("ZELK_FAKE_SESSION=") + script});
    EXPECT_EQ(r.status, std::get<0>(want));
    EXPECT_EQ(r.out, std::get<1>(want));
    EXPECT_EQ(r.err, std::get<2>(want));
  }
}

TEST(Process, StopSignalsEndWithStatus2AfterTheGrace) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    Pipes pipes;
    const pid_t pid = spawn_helper(pipes, {kPage}, {"ZELK_FAKE_SESSION=wait"});
    ASSERT_GT(pid, 0);
    ASSERT_EQ(read_note(pipes), std::string("start shared zelkauth ") + kPage);
    const auto sent = Clock::now();
    ::kill(pid, signal);
    const Result r = collect(pipes, pid);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.notes, "cancel\n");
    EXPECT_GE(r.ended - sent, ms(300));
    EXPECT_LT(r.ended - sent, ms(3000));
  }
}

TEST(Process, ACallbackWithinTheGraceStillWins) {
  Pipes pipes;
  const pid_t pid = spawn_helper(pipes, {kPage}, {"ZELK_FAKE_SESSION=callback@150 zelkauth://in-time"});
  ASSERT_GT(pid, 0);
  ASSERT_FALSE(read_note(pipes).empty());
  ::kill(pid, SIGTERM);  // the grace runs out 300 ms from now, after the callback
  const Result r = collect(pipes, pid);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "zelkauth://in-time\n");
  EXPECT_EQ(r.err, "");
}

TEST(Process, LossOfTheParentEndsWithStatus2) {
  // The helper is started by a middle process; when that dies the helper is
  // handed to us (a child subreaper), so we can reap it and read its status.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  Pipes pipes;
  int pid_pipe[2];
  ASSERT_EQ(::pipe2(pid_pipe, O_CLOEXEC), 0);
  const pid_t middle = ::fork();
  ASSERT_GE(middle, 0);
  if (middle == 0) {
    const pid_t helper = spawn_helper(pipes, {kPage}, {"ZELK_FAKE_SESSION=wait"});
    if (::write(pid_pipe[1], &helper, sizeof helper) != sizeof helper) ::_exit(1);
    for (;;) ::pause();
  }
  ::close(pid_pipe[1]);
  pid_t helper = -1;
  ASSERT_EQ(::read(pid_pipe[0], &helper, sizeof helper), static_cast<ssize_t>(sizeof helper));
  ::close(pid_pipe[0]);
  ASSERT_GT(helper, 0);
  // Once the session is up, the helper has noted its parent.
  ASSERT_EQ(read_note(pipes), std::string("start shared zelkauth ") + kPage);

  const auto killed = Clock::now();
  ::kill(middle, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(middle, &status, 0), middle);
  const Result r = collect(pipes, helper);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.notes, "cancel\n");
  EXPECT_GE(r.ended - killed, ms(300));
  EXPECT_LT(r.ended - killed, ms(3000));  // a check every 0.5 s, then the 0.3 s grace
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}  // namespace
