/*
 * Formats errors and warnings for the engine, or for stderr when its functions are not loaded, and
 * routes plain lines by thread and by whether the main loop has started. Early plain lines queue
 * in a list that shares one mutex with the started flag and with standard output; flushing sets
 * the flag and empties the list. The method name put on errors is kept per thread, so it needs no
 * lock.
 */
#include "engine/errors.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "engine/allocation.hpp"
#include "engine/api.hpp"
#include "engine/names.hpp"
#include "engine/thread.hpp"
#include "engine/variant.hpp"

namespace engine {
namespace {

// The engine's "print" utility (variadic; one argument here).
constexpr int64_t kPrintHash = 2648703342;

std::mutex g_mutex;
bool g_started = false;
std::vector<std::string> g_deferred;

thread_local const char* t_method = nullptr;

enum class Kind { Error, Warning };

// A text with its terminating NUL, as the engine's outputs take it: on the
// stack when it fits, else on the heap; cut to the stack's size when even
// that fails, so that printing never throws.
class CText {
 public:
  explicit CText(std::string_view s) noexcept {
    // Strictly less leaves a byte for the NUL: 511 characters stay on the stack, 512 go to the
    // heap.
    if (s.size() < sizeof small_) {
      copy(s);
      return;
    }
    try {
      big_.assign(s);
      p_ = big_.c_str();
    } catch (...) {
      copy(s.substr(0, sizeof small_ - 1));
    }
  }
  const char* c_str() const noexcept { return p_; }

 private:
  void copy(std::string_view s) noexcept {
    std::memcpy(small_, s.data(), s.size());
    small_[s.size()] = '\0';
    p_ = small_;
  }
  char small_[512];
  std::string big_;
  const char* p_ = small_;
};

// "void engine::LoadRegistry::register_all()" -> "engine::LoadRegistry::register_all".
void short_function_name(const char* pretty, char (&out)[160]) noexcept {
  const std::string_view p(pretty ? pretty : "");
  // With no parenthesis find gives npos, and min turns that into the whole length.
  std::string_view n = p.substr(0, std::min(p.find('('), p.size()));
  if (const auto space = n.rfind(' '); space != std::string_view::npos) n.remove_prefix(space + 1);
  if (n.empty()) n = p;
  // At most 159 characters are kept, leaving room for the NUL.
  n = n.substr(0, sizeof out - 1);
  std::memcpy(out, n.data(), n.size());
  out[n.size()] = '\0';
}

void emit(Kind kind, const char* function, std::string_view message, const std::source_location& where) noexcept {
  const CText text(message);
  char own_name[160];
  // An explicit name wins, then the innermost MethodScope, then the printing function.
  if (!function) function = t_method;
  if (!function) {
    short_function_name(where.function_name(), own_name);
    function = own_name;
  }
  const auto line = static_cast<int32_t>(where.line());
  if (api_loaded()) {
    const Api& a = api();
    if (kind == Kind::Error)
      a.print_error(text.c_str(), function, where.file_name(), line, 0);
    else
      a.print_warning(text.c_str(), function, where.file_name(), line, 0);
    return;
  }
  // One call per line keeps lines from several threads whole.
  std::fprintf(stderr, "%s: %s\n   at: %s (%s:%d)\n", kind == Kind::Error ? "ERROR" : "WARNING", text.c_str(),
               function, where.file_name(), static_cast<int>(line));
  std::fflush(stderr);
}

void to_stdout(std::string_view message) {
  std::lock_guard lock(g_mutex);
  // The precision is needed because a string_view has no terminating NUL.
  std::fprintf(stdout, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stdout);
}

bool print_now(std::string_view message) {
  static gde::GDExtensionPtrUtilityFunction print_fn = nullptr;
  // A null result is not kept as final: the next line asks again.
  if (!print_fn) print_fn = api().variant_get_ptr_utility_function(name("print").raw(), kPrintHash);
  if (!print_fn) return false;
  try {
    const Variant text{String(message)};
    Variant ret;
    const void* args[] = {text.raw()};
    print_fn(ret.raw(), args, 1);
    return true;
  } catch (const AllocationFailure&) {
    return false;  // the engine had no room for the text: standard output has
  }
}

}  // namespace

void print_error(std::string_view message, std::source_location where) noexcept {
  emit(Kind::Error, nullptr, message, where);
}

void print_warning(std::string_view message, std::source_location where) noexcept {
  emit(Kind::Warning, nullptr, message, where);
}

void print_error_in(const char* function, std::string_view message, std::source_location where) noexcept {
  emit(Kind::Error, function, message, where);
}

// Saving the outer name lets the destructor restore it, so scopes must end in reverse order of
// their opening.
MethodScope::MethodScope(const char* method) noexcept : previous_(t_method) { t_method = method; }
MethodScope::~MethodScope() { t_method = previous_; }

void print_line(std::string_view message) {
  if (!api_loaded()) return to_stdout(message);
  if (!on_main_thread()) return print_warning(message);
  {
    // The lock ends with this block because to_stdout below takes the same non-recursive mutex.
    std::lock_guard lock(g_mutex);
    if (!g_started) {
      g_deferred.emplace_back(message);
      return;
    }
  }
  if (!print_now(message)) to_stdout(message);
}

namespace detail {

void flush_deferred_lines() {
  std::vector<std::string> lines;
  {
    std::lock_guard lock(g_mutex);
    g_started = true;
    // Swapped out under the lock and printed after it, since print_line locks again. With
    // g_started already true, the lines are not queued a second time.
    lines.swap(g_deferred);
  }
  for (const auto& l : lines) print_line(l);
}

}  // namespace detail

}  // namespace engine
