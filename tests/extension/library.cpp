#include "library.hpp"

#include "engine/binding.hpp"
#include "extension/extension.hpp"

namespace extension_test {
namespace {
engine::InterfaceFunction no_function(const char*) { return nullptr; }
}  // namespace

void load_library() {
  static bool loaded = [] {
    engine::InitRecord record{};
    if (!extension::library_init(&no_function, nullptr, &record)) return false;
    for (int level = 0; level <= 3; ++level)
      record.initialize(record.userdata, static_cast<engine::InitLevel>(level));
    return true;
  }();
  (void)loaded;
}

}  // namespace extension_test
