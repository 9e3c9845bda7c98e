// The sign-in helper's behaviour, free of any platform: it starts the web
// sign-in session, turns the session's answer into the program's ending
// (output, message and exit status), and stops on a termination signal or the
// loss of the parent process. The platform comes in through two seams, the
// web session and the event loop, with one adapter each for macOS (the real
// program) and Linux (a poll loop the tests run).
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace login {

// How the program ends: what it writes to standard output and standard error
// and its exit status (0 signed in, 1 failed, 2 cancelled or stopped).
struct Ending {
  int status = 0;
  std::string out;
  std::string err;

  bool operator==(const Ending&) const = default;
};

// A failure: `message` as one line on standard error (control characters,
// line breaks among them, become spaces) and status 1.
Ending failure(std::string_view message);

// What the web session is asked to do.
struct Request {
  std::string url;              // the sign-in page
  std::string callback_scheme;  // the scheme whose address ends the sign-in
  bool private_session = false;  // share no cookies with the user's browser
};

// The error beside a session's answer.
struct SessionError {
  bool user_cancelled = false;  // the user dismissed the sign-in sheet
  std::string description;     // the platform's localized description
};

// The session's answer: an address, an error, both or neither.
struct Answer {
  std::optional<std::string> callback;
  std::optional<SessionError> error;
};

// The web sign-in session of the platform.
class WebSession {
 public:
  using Completion = std::function<void(const Answer&)>;
  virtual ~WebSession() = default;
  // Shows the sign-in page; `done` is called on the event loop's thread at
  // most once, with the answer. False when the session could not start.
  virtual bool start(const Request& request, Completion done) = 0;
  // Dismisses the sign-in page. The session may still answer afterwards.
  virtual void cancel() = 0;
};

// The platform's event loop. Every task runs on the loop's one thread.
class EventLoop {
 public:
  using Task = std::function<void()>;
  virtual ~EventLoop() = default;
  // Runs `task` once, `delay` from now.
  virtual void after(std::chrono::milliseconds delay, Task task) = 0;
  // Runs `task` every `interval`, the first time one interval from now.
  virtual void every(std::chrono::milliseconds interval, Task task) = 0;
  // Runs `task` whenever SIGTERM, SIGINT or SIGHUP arrives; those signals no
  // longer end the process by themselves.
  virtual void on_stop_signal(Task task) = 0;
  // Ends the program with `ending`; no task runs after it.
  virtual void end(Ending ending) = 0;
};

// The delay between a stop and the end of the process, which lets the
// platform dismiss the sign-in page; a callback arriving in it still wins.
inline constexpr std::chrono::milliseconds kStopDelay{300};
// How often the parent process is looked at.
inline constexpr std::chrono::milliseconds kParentCheck{500};

// One sign-in. Lives on the loop's thread, longer than every task it hands
// the loop and the session.
class Helper {
 public:
  using ParentId = std::function<long()>;

  // `parent_id` answers the current parent process id (getppid).
  Helper(EventLoop& loop, WebSession& session, Request request, ParentId parent_id);

  // Watches the stop signals and the parent process. A parent that is
  // already gone (the process was handed to init, id 1) stops at once.
  void watch();
  // Starts the sign-in session, unless the helper is already stopping;
  // ends with a failure when the session cannot start.
  void launch();
  // Cancels the session, if any, and ends with status 2 after kStopDelay.
  // Later calls change nothing.
  void stop();

 private:
  void complete(const Answer& answer);
  void end(Ending ending);

  EventLoop& loop_;
  WebSession& session_;
  Request request_;
  ParentId parent_id_;
  long parent_ = 0;
  bool started_ = false;
  bool stopping_ = false;
  bool ended_ = false;
};

// Writes the ending to the two descriptors and answers the exit status. A
// loop that returned without an ending gives the failure "no answer". When
// the callback address cannot be written whole the status is 1, not 0.
int finish(const std::optional<Ending>& ending, int out_fd = 1, int err_fd = 2);

}  // namespace login
