// The JSON reader on arbitrary bytes; whatever it accepts, the writer turns
// into a text that reads back to the same value.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json/value.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto v = json::parse(text);
  if (!v) {
    if (v.error().empty()) abort();
    return 0;
  }
  const std::string out = json::write(*v);
  auto again = json::parse(out);
  if (!again || !(*again == *v)) abort();
  // Writing is deterministic: the second value writes the same text.
  if (json::write(*again) != out) abort();
  return 0;
}
