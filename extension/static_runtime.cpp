// Linked into the library only with the C++ runtime inside it. The runtime's
// random_device comes along with its exceptions, and its arc4random source
// alone would make the library need glibc 2.36 (Ubuntu 22.04 has 2.35); the
// library never draws from random_device, so this local, hidden definition
// keeps that reference inside the library and the oldest glibc at 2.35.
#include <stdlib.h>

#include <cstdint>

#include "common/random.hpp"

extern "C" __attribute__((visibility("hidden"))) uint32_t arc4random() noexcept {
  return static_cast<uint32_t>(common::random_word());
}
