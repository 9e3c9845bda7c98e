// Memory short for a moment, on one thread: the C library's allocation
// functions (malloc, calloc, realloc, the aligned ones) replaced by ones
// that pass every request on to the C library's own, except those of one
// thread, of at least a given size, within a window of time, which fail as
// malloc fails when memory is gone (null, errno ENOMEM). The C++ runtime's
// operator new of every module (the test's own and the loaded library's,
// which links a runtime of its own) asks malloc, so a refusal there is
// what a game meets when memory runs short: std::bad_alloc wherever the
// library allocates.
//
// Two ways in:
// - In a test executable: link short_memory.cpp into it (the
//   `zelk_short_memory` library) and open a `short_memory::Window` on the
//   thread to refuse. Not under the sanitizers, whose run-times replace
//   malloc themselves (`available()` is false there).
// - In a child program: LD_PRELOAD the `zelk_short_memory_preload` module
//   (ZELK_SHORT_MEMORY_PRELOAD names it) with the window in the environment
//   variable ZELK_SHORT_MEMORY, comma-separated:
//     thread=main|NAME   the process's first thread, or the threads whose
//                        name begins with NAME (default main)
//     from=MS            the window opens MS milliseconds after the program
//                        starts, or after the signal (default 0)
//     for=MS             and stays open MS milliseconds (default: for good)
//     min=BYTES          only requests of at least BYTES (default 1)
//     signal=USR1|USR2   the window's time counts from that signal's
//                        arrival (the program does nothing else with it)
//     report=1           at exit, "short memory: N refused" on standard
//                        error
//   for instance ZELK_SHORT_MEMORY=thread=zelk-net,signal=USR1,for=200.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace short_memory {

// Whether the allocation functions are replaced here (false under the
// sanitizers).
bool available() noexcept;

// Requests refused since the start.
uint64_t refused() noexcept;

// For as long as it lives (or until `end`), the calling thread's requests of
// at least `min_bytes` (and at most `max_bytes`) fail; other threads are
// not touched. Not nested.
class Window {
 public:
  // Requests of `min_bytes` to `max_bytes`.
  explicit Window(std::size_t min_bytes = 1, std::size_t max_bytes = SIZE_MAX) noexcept;
  ~Window() { end(); }
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  // Memory back.
  void end() noexcept;
  // Requests refused in this window.
  uint64_t refused() const noexcept;

 private:
  uint64_t before_ = 0;
  bool open_ = true;
};

}  // namespace short_memory
