#include "common/fatal.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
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
  // The hook's copy and its text may need memory, which may be what ran
  // out: without them the message is still said, straight from the view.
  {
    FatalHook hook;
    std::string text;
    try {
      {
        std::lock_guard lock(g_hook_mutex);
        hook = g_hook;
      }
      if (hook) text.assign(message);
    } catch (const std::bad_alloc&) {
      hook = nullptr;
    }
    if (hook) hook(text);  // may throw in tests
  }
  std::fprintf(stderr, "fatal: %.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace common
