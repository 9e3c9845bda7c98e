// The library's entry into the engine: the extension type ZelkExtension,
// which keeps the binding layer's defaults (scene level minimum, no work of
// its own at initialisation, an empty per-frame hook) but for one: when the
// scene level is deinitialised, before the library can be unloaded, it stops
// and joins every thread the library started (common/thread.hpp): bakes,
// road builds, the map base image and the map warmers, and the network
// client's threads, also those of objects the scripts never freed (a
// reference cycle, an object kept in a static), since the engine closes the
// library at exit with such objects still alive; a name lookup thread that
// cannot end because its DNS server never answers keeps the library loaded
// instead (netclient/http/lookup.hpp). Classes are registered at
// the scene level from the records that the modules declare (see
// engine/load_registry.hpp).
#pragma once

#include "engine/binding.hpp"

namespace extension {

class ZelkExtension final : public engine::Extension {
 public:
  void on_level_deinit(engine::InitLevel level) override;
};

// What the exported entry does: hands the getter and the library handle to
// the binding layer, which fills the initialisation record. True on success.
bool library_init(engine::GetProcAddress get_proc_address, engine::LibraryHandle library,
                  engine::InitRecord* record);

}  // namespace extension
