#include "common/fatal.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace common {
namespace {
std::mutex g_hook_mutex;
FatalHook g_hook;
}  // namespace

FatalHook set_fatal_hook(FatalHook hook) {
  std::lock_guard lock(g_hook_mutex);
  return std::exchange(g_hook, std::move(hook));
}

void fatal(std::string_view message) {
  std::string text(message);
  FatalHook hook;
  {
    std::lock_guard lock(g_hook_mutex);
    hook = g_hook;
  }
  if (hook) hook(text);  // may throw in tests
  std::fprintf(stderr, "fatal: %s\n", text.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace common
