// A fuzz target for the replay's tests: it prints each input it is fed,
// fails as a target does (abort) on the input "abort", and reads the byte
// just past the input on the input "past", which a sanitizer build reports.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  std::printf("fed [%.*s]\n", static_cast<int>(in.size()), in.data());
  std::fflush(stdout);
  if (in == "abort") std::abort();
  if (in == "past") {
    const volatile uint8_t* p = data;
    std::printf("beyond %d\n", p[size]);
  }
  return 0;
}
