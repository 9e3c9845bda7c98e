// The single exported function of libzelk_native: the engine calls it with
// its procedure-address getter, the library handle and the initialisation
// record to fill.
#include "extension/extension.hpp"

extern "C" __attribute__((visibility("default"))) engine::gde::GDExtensionBool zelk_library_init(
    engine::GetProcAddress get_proc_address, engine::LibraryHandle library, engine::InitRecord* record) {
  return extension::library_init(get_proc_address, library, record) ? 1 : 0;
}
