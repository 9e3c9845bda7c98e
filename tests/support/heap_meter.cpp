// Replacement allocation functions that meter the heap (heap_meter.hpp).
// Each block carries its request in a header of 16 bytes before what the
// caller gets, so that a release knows what to take off.
#include "tests/support/heap_meter.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

#include "netclient/msgpack.hpp"

namespace {

constexpr std::size_t kHeader = 16;  // keeps the caller's block 16-aligned

// Constant-initialized, so allocations made by other units' static constructors already find them
// at zero. Relaxed order is enough because no other data is published through these counts.
std::atomic<uint64_t> g_live{0}, g_peak{0}, g_limit{0}, g_refused{0};

// The calling thread's own refusal (heap_meter::OnThisThread): plain
// values, so that reading them allocates nothing.
thread_local bool t_refusing = false;
thread_local uint64_t t_skip = 0, t_times = 0, t_refused = 0;

// Uses up `t_skip` before `t_times`: with skip 2 and times 1, two requests pass, the third is
// refused and later ones pass.
bool refused_here() {
  if (!t_refusing) return false;
  if (t_skip > 0) {
    --t_skip;
    return false;
  }
  if (t_times == 0) return false;
  --t_times;
  ++t_refused;
  g_refused.fetch_add(1, std::memory_order_relaxed);
  return true;
}

void* take(std::size_t n) {
  if (refused_here()) return nullptr;
  const uint64_t block = wire::heap_block(n == 0 ? 1 : n);
  // Added before the limit is checked, so that threads allocating at once see each other's blocks;
  // each failure path below must take it off again.
  const uint64_t now = g_live.fetch_add(block, std::memory_order_relaxed) + block;
  const uint64_t limit = g_limit.load(std::memory_order_relaxed);
  // A total equal to the limit still passes: with 900 live and a limit of 1000, a block of 100 is
  // let through and one of 101 refused.
  if (limit != 0 && now > limit) {
    g_live.fetch_sub(block, std::memory_order_relaxed);
    g_refused.fetch_add(1, std::memory_order_relaxed);
    return nullptr;
  }
  uint64_t peak = g_peak.load(std::memory_order_relaxed);
  // A failed exchange reloads `peak`, so the loop ends once another thread has stored a total at
  // least as high.
  while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
  auto* p = static_cast<unsigned char*>(std::malloc(n + kHeader));
  if (p == nullptr) {
    g_live.fetch_sub(block, std::memory_order_relaxed);
    return nullptr;
  }
  *reinterpret_cast<std::size_t*>(p) = n;
  return p + kHeader;
}

void give(void* q) noexcept {
  if (q == nullptr) return;
  auto* p = static_cast<unsigned char*>(q) - kHeader;
  const std::size_t n = *reinterpret_cast<std::size_t*>(p);
  // Must reckon the block exactly as `take` did, zero counted as one, or the live total would
  // drift.
  g_live.fetch_sub(wire::heap_block(n == 0 ? 1 : n), std::memory_order_relaxed);
  std::free(p);
}

}  // namespace

namespace heap_meter {

uint64_t live() { return g_live.load(std::memory_order_relaxed); }
uint64_t peak() { return g_peak.load(std::memory_order_relaxed); }
void mark() { g_peak.store(g_live.load(std::memory_order_relaxed), std::memory_order_relaxed); }
void set_limit(uint64_t bytes) { g_limit.store(bytes, std::memory_order_relaxed); }
uint64_t refused() { return g_refused.load(std::memory_order_relaxed); }

// `t_refused` runs on for the thread's whole life, so its value at the start is kept and
// subtracted in `refused`.
OnThisThread::OnThisThread(uint64_t skip, uint64_t times) : refused_before_(t_refused) {
  t_skip = skip;
  t_times = times;
  t_refusing = true;
}
// Clears the flag of the thread it runs on, so the object must end on the thread that made it.
OnThisThread::~OnThisThread() { t_refusing = false; }
uint64_t OnThisThread::refused() const { return t_refused - refused_before_; }

}  // namespace heap_meter

void* operator new(std::size_t n) {
  if (void* p = take(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return take(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return take(n); }
void operator delete(void* p) noexcept { give(p); }
void operator delete[](void* p) noexcept { give(p); }
// The size passed in is not needed, since the header holds the request.
void operator delete(void* p, std::size_t) noexcept { give(p); }
void operator delete[](void* p, std::size_t) noexcept { give(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { give(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { give(p); }
