// The library's entry into the engine: the extension type ZelkExtension,
// which keeps every default of the binding layer (scene level minimum, no
// work of its own at any level, an empty per-frame hook), and the entry's
// body. Classes are registered at the scene level from the records that the
// modules declare (see engine/load_registry.hpp).
#pragma once

#include "engine/binding.hpp"

namespace extension {

class ZelkExtension final : public engine::Extension {};

// What the exported entry does: hands the getter and the library handle to
// the binding layer, which fills the initialisation record. True on success.
bool library_init(engine::GetProcAddress get_proc_address, engine::LibraryHandle library,
                  engine::InitRecord* record);

}  // namespace extension
