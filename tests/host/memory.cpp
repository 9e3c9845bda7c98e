// Memory the host will not give, for tests of what the library does when the
// engine cannot allocate: a limit on the size of one buffer (a packed array's,
// an Array's or a String's). The engine is built without exceptions, so a
// buffer it cannot get is an error answered and the value kept as it was;
// the served functions that make buffers ask here first and answer so.
#include <optional>

#include "tests/host/core.hpp"
#include "tests/host/host.hpp"

namespace host::detail {
namespace {

struct Memory {
  std::optional<uint64_t> limit;  // bytes of one buffer; none: no limit
  int64_t refused = 0;
};

Memory& memory() {
  static Memory m;
  return m;
}

}  // namespace

bool can_allocate(uint64_t count, uint64_t element_bytes) {
  Memory& m = memory();
  if (!m.limit || count == 0 || element_bytes == 0) return true;
  // count * element_bytes > limit, without overflow.
  if (count > *m.limit / element_bytes) {
    ++m.refused;
    return false;
  }
  return true;
}

}  // namespace host::detail

namespace host {

void limit_memory(std::optional<uint64_t> max_bytes) {
  detail::require_main_thread();
  detail::memory().limit = max_bytes;
}

std::optional<uint64_t> memory_limit() {
  detail::require_main_thread();
  return detail::memory().limit;
}

int64_t refused_allocations() {
  detail::require_main_thread();
  return detail::memory().refused;
}

MemoryLimit::MemoryLimit(uint64_t max_bytes) : previous_(memory_limit()) { limit_memory(max_bytes); }

MemoryLimit::~MemoryLimit() { limit_memory(previous_); }

}  // namespace host
