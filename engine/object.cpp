#include "engine/object.hpp"

namespace engine {

bool Object::bind_shared() noexcept {
  int32_t cur = bind_.load(std::memory_order_relaxed);
  while (cur >= 0) {
    if (bind_.compare_exchange_weak(cur, cur + 1, std::memory_order_acquire)) return true;
  }
  return false;
}

bool Object::bind_exclusive() noexcept {
  int32_t expected = 0;
  return bind_.compare_exchange_strong(expected, -1, std::memory_order_acquire);
}

}  // namespace engine
