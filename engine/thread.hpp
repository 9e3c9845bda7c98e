// The engine's main-thread rule: engine values live on the main thread only.
// Every engine access calls `require_main_thread`; an access from any other
// thread is a fatal error (common::fatal), as it is in the engine itself.
#pragma once

#include <atomic>
#include <thread>

namespace engine {

namespace detail {
extern std::atomic<std::thread::id> g_main_thread;
[[noreturn]] void off_main_thread();
bool adopt_main_thread() noexcept;
}  // namespace detail

// Declares the calling thread the engine's main thread. The library's level
// initialisation does this (the engine calls it there); tests and tools call it
// once at start. Until then, the first thread that touches an engine value
// becomes the main thread.
void bind_main_thread() noexcept;

// True on the main thread (or before any main thread was chosen).
inline bool on_main_thread() noexcept {
  std::thread::id main = detail::g_main_thread.load(std::memory_order_relaxed);
  if (main == std::thread::id()) return detail::adopt_main_thread();
  return main == std::this_thread::get_id();
}

// Fatal when called off the main thread. Cheap enough for every access.
inline void require_main_thread() {
  if (!on_main_thread()) [[unlikely]]
    detail::off_main_thread();
}

}  // namespace engine
