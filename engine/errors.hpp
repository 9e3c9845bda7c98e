// The engine's error output. Call failures, caught faults and binding errors
// are printed here; tests can capture the lines through a sink.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

// Prints "ERROR: " + message to standard error, or hands the message to the
// installed sink instead.
void print_error(std::string_view message);

using ErrorSink = std::function<void(const std::string& message)>;

// Replaces the sink (empty restores standard error); returns the previous one.
ErrorSink set_error_sink(ErrorSink sink);

// Captures every error printed while it lives (tests, the shell).
class ErrorCapture {
 public:
  ErrorCapture();
  ~ErrorCapture();
  ErrorCapture(const ErrorCapture&) = delete;
  ErrorCapture& operator=(const ErrorCapture&) = delete;

  const std::vector<std::string>& lines() const { return lines_; }
  // The captured lines joined by newlines.
  std::string text() const;
  void clear() { lines_.clear(); }

 private:
  std::vector<std::string> lines_;
  ErrorSink previous_;
};

}  // namespace engine
