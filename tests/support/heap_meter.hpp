// The heap of a test executable, metered: heap_meter.cpp replaces the global
// allocation functions with ones that keep count of the memory malloc takes
// for every live block (reckoned from the request as wire::heap_block does:
// what the program would take without the meter), the most held at once
// since a mark, and that can refuse (std::bad_alloc) any request that would
// take the live total over a limit. Link heap_meter.cpp into the executable
// itself, in a unit of its own. A refusal can also be kept to the thread
// that asks for it (`OnThisThread`): the main thread short of memory while
// the workers go on.
#pragma once

#include <cstdint>

namespace heap_meter {

// What the live blocks take now.
uint64_t live();
// The most they took at once since the last mark.
uint64_t peak();
// Starts a new peak from what is live now.
void mark();
// Requests that would take the live total over `bytes` throw
// std::bad_alloc from now on; 0 lifts the limit.
void set_limit(uint64_t bytes);
// Requests refused since the start.
uint64_t refused();

// Lifts the limit when it goes out of scope.
struct Limit {
  explicit Limit(uint64_t above_live) { set_limit(live() + above_live); }
  ~Limit() { set_limit(0); }
  Limit(const Limit&) = delete;
  Limit& operator=(const Limit&) = delete;
};

// For as long as it lives, the calling thread's requests after the next
// `skip` are refused, `times` of them in a row (the default: all), and the
// rest let through again; other threads are not touched. Counted in
// `refused`. Not nested.
class OnThisThread {
 public:
  explicit OnThisThread(uint64_t skip = 0, uint64_t times = UINT64_MAX);
  ~OnThisThread();
  OnThisThread(const OnThisThread&) = delete;
  OnThisThread& operator=(const OnThisThread&) = delete;
  // Requests refused on this thread since it began.
  uint64_t refused() const;

 private:
  uint64_t refused_before_;
};

}  // namespace heap_meter
