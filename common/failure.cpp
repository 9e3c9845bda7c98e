/*
 * Sorts exceptions by type, by rethrowing them, into shortage or not and into texts, and keeps the
 * hook that fault_point runs.
 */
#include "common/failure.hpp"

#include <exception>
#include <new>
#include <typeinfo>
#include <utility>

#include "common/test_hook.hpp"

namespace common {
namespace {

TestHook<FaultHook> g_fault_hook;

}  // namespace

// typeid sees the object's dynamic type, so a derived exception bound to this base reference
// compares unequal.
bool is_shortage(const std::bad_alloc& e) noexcept { return typeid(e) == typeid(std::bad_alloc); }

bool is_shortage(const std::exception_ptr& e) noexcept {
  if (!e) return false;
  try {
    std::rethrow_exception(e);
  } catch (const std::bad_alloc& b) {
    return is_shortage(b);
  } catch (...) {
    return false;
  }
}

std::string current_failure() noexcept {
  try {
    // With no exception being handled, this bare throw ends in std::terminate.
    throw;
  } catch (const std::bad_alloc&) {
    return std::string(kOutOfMemory);
  } catch (const std::exception& e) {
    const char* what = e.what();
    if (what == nullptr || *what == '\0') return std::string(kUnknownFailure);
    // Copying a long text may itself throw, which must not escape a noexcept function.
    try {
      return std::string(what);
    } catch (...) {
      return std::string(kOutOfMemory);
    }
  } catch (...) {
    return std::string(kUnknownFailure);
  }
}

std::string failure_text(std::string_view first, std::string_view second) noexcept {
  try {
    std::string text;
    text.reserve(first.size() + second.size());
    text.append(first).append(second);
    return text;
  } catch (...) {
    return std::string(kOutOfMemory);
  }
}

FaultHook set_fault_hook(FaultHook hook) { return g_fault_hook.set(std::move(hook)); }

void fault_point(std::string_view kind) {
  // The local copy keeps the hook alive through its call even if another is installed meanwhile.
  if (const FaultHook hook = g_fault_hook.get()) hook(kind);  // may throw: that is what it is for
}

}  // namespace common
