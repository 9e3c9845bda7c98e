// Linked into the library only with the C++ runtime inside it: what that
// copy of the runtime needs from the library so that the library stays
// portable and leaves nothing behind when it is closed.
#include <stdlib.h>

#include <cstdint>

#include "common/random.hpp"
#include "common/thread.hpp"
#include "netclient/http/lookup.hpp"

// The runtime's random_device comes along with its exceptions, and its
// arc4random source alone would make the library need glibc 2.36 (Ubuntu
// 22.04 has 2.35); the library never draws from random_device, so this
// local, hidden definition keeps that reference inside the library and the
// oldest glibc at 2.35.
extern "C" __attribute__((visibility("hidden"))) uint32_t arc4random() noexcept {
  return static_cast<uint32_t>(common::random_word());
}

namespace __gnu_cxx {
// The runtime's own release of what it allocated for itself (no header
// declares it). The runtime linked in here defines it; the library's symbols
// are all local, so this call binds to that copy and never to the runtime of
// the process that opened the library.
void __freeres();
}  // namespace __gnu_cxx

namespace {

// When the library is opened, the runtime allocates the reserve that
// exceptions are taken from when malloc fails (about 72 KB) and never gives
// it back: a host or an editor that opens and closes the library again and
// again would keep one reserve per opening. It is freed at the closing (and
// at the process's exit), as the very last of the library's destructors,
// after every static object's (which end the library's threads), and only
// when no thread of the library is left that could still throw: the
// runtime does not expect its reserve to be used afterwards. A name lookup
// thread still waiting for its DNS server (the library is then kept loaded
// until the process exits) keeps the reserve for it.
__attribute__((destructor(101))) void free_runtime_reserve() noexcept {
  if (common::running_threads() != 0 || http::lookup_threads() != 0) return;
  __gnu_cxx::__freeres();
}

}  // namespace
