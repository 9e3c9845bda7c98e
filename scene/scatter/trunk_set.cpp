/*
 * Readers copy one global shared pointer under a shared lock; publishing swaps it under an
 * exclusive one.
 */
#include "scene/scatter/trunk_set.hpp"

#include <mutex>
#include <shared_mutex>

namespace scene::scatter {
namespace {

std::shared_mutex g_mutex;
std::shared_ptr<const trunks::Trunks> g_set;  // TRUNKS

}  // namespace

std::shared_ptr<const trunks::Trunks> trunks() {
  std::shared_lock lock(g_mutex);
  return g_set;
}

void publish_trunks(std::shared_ptr<const trunks::Trunks> set) {
  {
    std::unique_lock lock(g_mutex);
    // The old set moves into the parameter, so freeing its last reference happens after the unlock
    // and stalls no reader.
    g_set.swap(set);
  }
}

}  // namespace scene::scatter
