#include "common/failure.hpp"

#include <atomic>
#include <exception>
#include <mutex>
#include <new>
#include <utility>

namespace common {
namespace {

std::mutex g_fault_mutex;
FaultHook g_fault_hook;
// Read without the lock by every job: true only while a test has a hook in.
std::atomic<bool> g_fault_hooked{false};

}  // namespace

std::string current_failure() noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return std::string(kOutOfMemory);
  } catch (const std::exception& e) {
    const char* what = e.what();
    if (what == nullptr || *what == '\0') return std::string(kUnknownFailure);
    try {
      return std::string(what);
    } catch (...) {
      return std::string(kOutOfMemory);
    }
  } catch (...) {
    return std::string(kUnknownFailure);
  }
}

FaultHook set_fault_hook(FaultHook hook) {
  const std::lock_guard lock(g_fault_mutex);
  g_fault_hooked.store(static_cast<bool>(hook), std::memory_order_release);
  return std::exchange(g_fault_hook, std::move(hook));
}

void fault_point(std::string_view kind) {
  if (!g_fault_hooked.load(std::memory_order_acquire)) return;
  FaultHook hook;
  {
    const std::lock_guard lock(g_fault_mutex);
    hook = g_fault_hook;
  }
  if (hook) hook(kind);  // may throw: that is what it is for
}

}  // namespace common
