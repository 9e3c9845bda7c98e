// The state-encoding reader on arbitrary bytes: every read either succeeds
// and advances within the input or fails leaving the position in bounds.
#include <cstdint>
#include <cstdlib>

#include "netclient/reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks what to read, in turn, until a read fails.
  const uint8_t plan = data[0];
  wire::Reader r(std::span<const uint8_t>(data + 1, size - 1));
  for (int step = 0; step < 4096; ++step) {
    const uint64_t before = r.pos;
    bool ok;
    switch ((plan + step) % 16) {
      case 0: ok = r.number().has_value(); break;
      case 1: ok = r.string().has_value(); break;
      case 2: ok = r.u8().has_value(); break;
      case 3: ok = r.le<8>().has_value(); break;
      default: ok = r.primitive(static_cast<wire::Prim>((plan + step) % 13)).has_value(); break;
    }
    if (r.pos > r.size()) abort();
    if (ok && r.pos <= before) abort();
    if (!ok) break;
  }
  return 0;
}
