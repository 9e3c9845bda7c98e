// The single exported function of libzelk_native: the engine calls it with
// its procedure-address getter, the library handle and the initialisation
// record to fill. Nothing may unwind into the engine from here.
#include "engine/errors.hpp"
#include "extension/extension.hpp"

extern "C" __attribute__((visibility("default"))) engine::gde::GDExtensionBool zelk_library_init(
    engine::GetProcAddress get_proc_address, engine::LibraryHandle library, engine::InitRecord* record) noexcept {
  try {
    return extension::library_init(get_proc_address, library, record) ? 1 : 0;
  } catch (...) {
    // The binding layer catches its own faults; this is the last guard.
    engine::print_error("libzelk_native: fault while entering the engine");
    return 0;
  }
}
