/*
 * Parses a script line into a Script, then plays it back as a session. The parsed kind decides
 * what start returns and which fields the answer carries; the loop delivers that answer later.
 */
#include "tests/login/fake_session.hpp"

#include <charconv>
#include <utility>

namespace login::testing {

std::optional<Script> parse_script(std::string_view text) {
  Script script;
  // Only the first space splits, so later spaces and newlines stay in the text.
  const size_t space = text.find(' ');
  if (space != std::string_view::npos) script.text = std::string(text.substr(space + 1));
  std::string_view head = text.substr(0, space);
  if (const size_t at = head.find('@'); at != std::string_view::npos) {
    const std::string_view ms = head.substr(at + 1);
    int value = 0;
    const auto [end, ec] = std::from_chars(ms.data(), ms.data() + ms.size(), value);
    // The number must use up everything after the @: "20x", a bare "@" and "-1" all fail.
    if (ec != std::errc() || end != ms.data() + ms.size() || value < 0) return std::nullopt;
    script.at = std::chrono::milliseconds(value);
    head = head.substr(0, at);
  }
  using K = Script::Kind;
  static constexpr std::pair<std::string_view, K> kKinds[] = {
      {"wait", K::kWait},     {"refuse", K::kRefuse}, {"callback", K::kCallback},
      {"callback+error", K::kCallbackAndError},       {"cancel", K::kCancel},
      {"error", K::kError},   {"nothing", K::kNothing},
  };
  for (const auto& [name, kind] : kKinds) {
    if (head == name) {
      script.kind = kind;
      return script;
    }
  }
  return std::nullopt;
}

FakeSession::FakeSession(EventLoop& loop, Script script, Note note)
    : loop_(loop), script_(std::move(script)), note_(std::move(note)) {}

bool FakeSession::start(const Request& asked, Completion done) {
  // Stored before the refusal check, so even a refused start shows what was asked.
  request = asked;
  if (note_)
    note_("start " + std::string(asked.private_session ? "private " : "shared ") +
          asked.callback_scheme + " " + asked.url);
  using K = Script::Kind;
  if (script_.kind == K::kRefuse) return false;
  if (script_.kind == K::kWait) return true;
  Answer answer;
  switch (script_.kind) {
    case K::kCallback: answer.callback = script_.text; break;
    case K::kCallbackAndError:
      answer.callback = script_.text;
      answer.error = SessionError{false, "beside"};
      break;
    case K::kCancel: answer.error = SessionError{true, "cancelled"}; break;
    case K::kError: answer.error = SessionError{false, script_.text}; break;
    // kNothing lands here and leaves both fields unset.
    default: break;
  }
  // Captured by value, since both locals are gone when the timer fires.
  loop_.after(script_.at, [done = std::move(done), answer] { done(answer); });
  return true;
}

// The pending timer stays on the loop, so with callback@399 a cancel at 100 ms still lets the
// answer arrive at 399.
void FakeSession::cancel() {
  ++cancels;
  if (note_) note_("cancel");
}

}  // namespace login::testing
