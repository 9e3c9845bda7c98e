/*
 * Holds the id of the engine's main thread, set either by an explicit bind or by the first thread
 * to ask.
 */
#include "engine/thread.hpp"

#include "common/fatal.hpp"

namespace engine {
namespace detail {

std::atomic<std::thread::id> g_main_thread{};

void off_main_thread() {
  common::fatal("engine value touched off the main thread");
}

bool adopt_main_thread() noexcept {
  std::thread::id none{};
  std::thread::id self = std::this_thread::get_id();
  // Succeeds only while no thread is recorded, so of two racing threads one wins.
  if (g_main_thread.compare_exchange_strong(none, self)) return true;
  return none == self;  // `none` now holds the thread that won
}

}  // namespace detail

void bind_main_thread() noexcept {
  // Replaces an id adopted earlier.
  detail::g_main_thread.store(std::this_thread::get_id());
}

}  // namespace engine
