// A scripted stand-in for the platform's web sign-in session: it answers once,
// at a set time on the event loop, and notes what it was asked. Used by the
// helper's tests in process and by the test program run as a real process.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "login/helper.hpp"

namespace login::testing {

struct Script {
  enum class Kind {
    kWait,               // never answers
    kRefuse,             // the session does not start
    kCallback,           // an address
    kCallbackAndError,   // an address with an error beside it
    kCancel,             // the user cancelled
    kError,              // another error, described by `text`
    kNothing,            // neither an address nor an error
  };
  Kind kind = Kind::kWait;
  std::chrono::milliseconds at{0};  // after the start
  std::string text;                 // the address or the error's description
};

// "KIND[@MS][ TEXT]" with KIND one of wait, refuse, callback, callback+error,
// cancel, error, nothing; nullopt when the text is not a script.
std::optional<Script> parse_script(std::string_view text);

class FakeSession final : public WebSession {
 public:
  // `note` receives "start private|shared SCHEME URL" and "cancel".
  using Note = std::function<void(const std::string& line)>;

  FakeSession(EventLoop& loop, Script script, Note note = {});

  bool start(const Request& request, Completion done) override;
  void cancel() override;

  // What the helper asked, for the tests in process.
  std::optional<Request> request;
  int cancels = 0;

 private:
  EventLoop& loop_;
  Script script_;
  Note note_;
};

}  // namespace login::testing
