#include "engine/errors.hpp"

#include <cstdio>
#include <mutex>
#include <utility>

namespace engine {
namespace {
std::mutex g_sink_mutex;
ErrorSink g_sink;
}  // namespace

void print_error(std::string_view message) {
  ErrorSink sink;
  {
    std::lock_guard lock(g_sink_mutex);
    sink = g_sink;
  }
  std::string text(message);
  if (sink) {
    sink(text);
    return;
  }
  std::fprintf(stderr, "ERROR: %s\n", text.c_str());
  std::fflush(stderr);
}

ErrorSink set_error_sink(ErrorSink sink) {
  std::lock_guard lock(g_sink_mutex);
  return std::exchange(g_sink, std::move(sink));
}

ErrorCapture::ErrorCapture()
    : previous_(set_error_sink([this](const std::string& m) { lines_.push_back(m); })) {}

ErrorCapture::~ErrorCapture() { set_error_sink(std::move(previous_)); }

std::string ErrorCapture::text() const {
  std::string out;
  for (const auto& l : lines_) {
    if (!out.empty()) out += '\n';
    out += l;
  }
  return out;
}

}  // namespace engine
