// The host's output: error and warning lines (the engine's error output) and
// printed lines, recorded by the live captures or written to the streams.
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <unistd.h>

#include <fmt/format.h>

#include "tests/host/core.hpp"
#include "tests/host/host.hpp"

namespace host::detail {

// The engine's error and warning outputs may be called from any thread.
std::mutex& output_mutex() {
  // Never deleted, so a line emitted while static objects are being destroyed at exit still finds
  // a usable mutex.
  static auto* m = new std::mutex;
  return *m;
}

namespace {

struct Output {
  // Pointers are not owned: each Capture adds itself when constructed and removes itself when
  // destroyed, both under output_mutex.
  std::vector<Capture*> captures;
  int64_t errors = 0;
};

Output& output() {
  // The reference is handed out unlocked, so callers take output_mutex before they touch what it
  // holds.
  static auto* o = new Output;
  return *o;
}

// Takes output_mutex itself. The mutex is not recursive, so this must not be called by code that
// already holds it.
void emit(Line line) {
  std::lock_guard lock(output_mutex());
  Output& out = output();
  // Counted before the captures are looked at, so error_count() rises for captured errors too.
  if (line.kind == LineKind::Error) ++out.errors;
  if (!out.captures.empty()) {
    // With nested captures each one receives the line, and nothing reaches the streams while at
    // least one is live.
    for (Capture* c : out.captures) c->add(line);
    return;
  }
  switch (line.kind) {
    case LineKind::Error: fmt::print(stderr, "ERROR: {}\n", line.text); break;
    case LineKind::Warning: fmt::print(stderr, "WARNING: {}\n", line.text); break;
    case LineKind::Print: fmt::print(stdout, "{}\n", line.text); break;
  }
}

// Building a std::string from a null pointer is undefined, and callers of the C interface may pass
// null.
std::string text_or_empty(const char* s) { return s ? std::string(s) : std::string(); }

// Like the engine's, these outputs never throw into their caller (a C
// interface): a line that cannot be recorded for want of memory is written
// to standard error as it came, without allocating.
void print_line(LineKind kind, const char* description, const char* function, const char* file,
                int32_t line) noexcept {
  try {
    emit({kind, text_or_empty(description), text_or_empty(function), text_or_empty(file), line});
  } catch (...) {
    const char* label = kind == LineKind::Error ? "ERROR" : kind == LineKind::Warning ? "WARNING" : "PRINT";
    std::fprintf(stderr, "%s: %s\n", label, description ? description : "");
  }
}

void print_error(const char* description, const char* function, const char* file, int32_t line,
                 gde::GDExtensionBool) {
  print_line(LineKind::Error, description, function, file, line);
}

void print_warning(const char* description, const char* function, const char* file, int32_t line,
                   gde::GDExtensionBool) {
  print_line(LineKind::Warning, description, function, file, line);
}

}  // namespace

void error(std::string text) { emit({LineKind::Error, std::move(text), {}, {}, 0}); }
void warning(std::string text) { emit({LineKind::Warning, std::move(text), {}, {}, 0}); }
void printed(std::string text) { emit({LineKind::Print, std::move(text), {}, {}, 0}); }

void out_of_memory_in_host() noexcept {
  static constexpr char kLine[] = "ERROR: the engine ran out of memory serving a call of the library\n";
  // A direct write needs no stream buffer or memory, and abort would not have to flush it. The
  // size less one leaves out the terminating zero.
  [[maybe_unused]] const auto written = ::write(STDERR_FILENO, kLine, sizeof kLine - 1);
  std::abort();
}

void require_main_thread() {
  // Set once, by whichever thread calls first, so the first call in the process must come from the
  // main thread. Later calls are compared with it.
  static const std::thread::id main = std::this_thread::get_id();
  if (std::this_thread::get_id() == main) return;
  std::fputs("ERROR: the engine's interface was used from a thread other than the main thread\n",
             stderr);
  std::abort();
}

void serve_output(Table& t) {
  serve<gde::GDExtensionInterfacePrintError, &print_error>(t, "print_error");
  serve<gde::GDExtensionInterfacePrintWarning, &print_warning>(t, "print_warning");
}

}  // namespace host::detail

namespace host {

Capture::Capture() {
  detail::require_main_thread();
  std::lock_guard lock(detail::output_mutex());
  detail::output().captures.push_back(this);
}

Capture::~Capture() {
  // The lock waits for an emit in progress, so no other thread can still be adding a line through
  // this pointer once it is erased.
  std::lock_guard lock(detail::output_mutex());
  auto& v = detail::output().captures;
  std::erase(v, this);
}

std::string Capture::text() const {
  std::string out;
  for (const Line& l : lines_) {
    // Errors and warnings get the prefix they would have on standard error; printed lines stay
    // bare.
    if (l.kind == LineKind::Error) out += "ERROR: ";
    if (l.kind == LineKind::Warning) out += "WARNING: ";
    out += l.text;
    out += '\n';
  }
  return out;
}

std::size_t Capture::count(LineKind kind) const {
  std::size_t n = 0;
  for (const Line& l : lines_) n += l.kind == kind;
  return n;
}

// A running total that is not reset here, so a caller interested in one stretch of work compares
// two readings.
int64_t error_count() {
  detail::require_main_thread();
  std::lock_guard lock(detail::output_mutex());
  return detail::output().errors;
}

}  // namespace host
