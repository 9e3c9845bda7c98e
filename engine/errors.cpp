#include "engine/errors.hpp"

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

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

void to_stream(std::FILE* f, std::string_view prefix, std::string_view message) {
  std::lock_guard lock(g_mutex);
  std::fprintf(f, "%.*s%.*s\n", static_cast<int>(prefix.size()), prefix.data(), static_cast<int>(message.size()),
               message.data());
  std::fflush(f);
}

bool print_now(std::string_view message) {
  static gde::GDExtensionPtrUtilityFunction print_fn = nullptr;
  if (!print_fn) print_fn = api().variant_get_ptr_utility_function(name("print").raw(), kPrintHash);
  if (!print_fn) return false;
  const Variant text{String(message)};
  Variant ret;
  const void* args[] = {text.raw()};
  print_fn(ret.raw(), args, 1);
  return true;
}

}  // namespace

void print_error(std::string_view message) {
  if (!api_loaded()) return to_stream(stderr, "ERROR: ", message);
  const std::string text(message);
  api().print_error(text.c_str(), "libzelk_native", __FILE__, __LINE__, 0);
}

void print_warning(std::string_view message) {
  if (!api_loaded()) return to_stream(stderr, "WARNING: ", message);
  const std::string text(message);
  api().print_warning(text.c_str(), "libzelk_native", __FILE__, __LINE__, 0);
}

void print_line(std::string_view message) {
  if (!api_loaded()) return to_stream(stdout, "", message);
  if (!on_main_thread()) return print_warning(message);
  {
    std::lock_guard lock(g_mutex);
    if (!g_started) {
      g_deferred.emplace_back(message);
      return;
    }
  }
  if (!print_now(message)) to_stream(stdout, "", message);
}

namespace detail {

void flush_deferred_lines() {
  std::vector<std::string> lines;
  {
    std::lock_guard lock(g_mutex);
    g_started = true;
    lines.swap(g_deferred);
  }
  for (const auto& l : lines) print_line(l);
}

}  // namespace detail

}  // namespace engine
