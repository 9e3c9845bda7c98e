// The game data decoder on arbitrary document texts, as several root records
// (nested maps and records, sequences, enumerations, optional members). Any
// result is acceptable; only crashes, sanitizer reports and hangs are not.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tables/decode.hpp"
#include "tables/records/buildings.hpp"
#include "tables/records/items.hpp"
#include "tables/records/player.hpp"
#include "tables/records/world.hpp"

namespace {

template <class T>
void run(std::string_view name, std::string_view text) {
  auto res = tables::decode<T>(name, text);
  if (!res && res.error().empty()) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  run<tables::World>("world", text);
  run<tables::Buildings>("buildings", text);
  run<tables::Items>("items", text);
  run<tables::Callouts>("callouts", text);
  return 0;
}
