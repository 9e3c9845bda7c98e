#include "engine/binding.hpp"

#include <atomic>

#include "engine/load_registry.hpp"
#include "engine/thread.hpp"

namespace engine {
namespace {

GetProcAddress g_get_proc = nullptr;
LibraryRecord g_library;
std::atomic<bool> g_exiting{false};

void startup() {}  // no deferred messages in this stand-in
void shutdown() { g_exiting.store(true); }
void frame() {
  if (g_library.extension) g_library.extension->on_frame();
}

void initialize(void* userdata, InitLevel level) {
  auto* lib = static_cast<LibraryRecord*>(userdata);
  // The engine initialises on its main thread.
  bind_main_thread();
  if (!lib || !lib->extension || level < lib->extension->minimum_level()) return;
  if (level == InitLevel::Scene) LoadRegistry::global().register_all();
  lib->extension->on_level_init(level);
}

void deinitialize(void* userdata, InitLevel level) {
  auto* lib = static_cast<LibraryRecord*>(userdata);
  if (!lib || !lib->extension || level < lib->extension->minimum_level()) return;
  lib->extension->on_level_deinit(level);
  if (level == InitLevel::Scene) LoadRegistry::global().unregister_all();
}

}  // namespace

bool binding_init(GetProcAddress get_proc_address, LibraryHandle library, InitRecord* record,
                  Extension& extension) {
  if (!get_proc_address || !record) return false;
  g_get_proc = get_proc_address;
  g_library = LibraryRecord{library, &extension, &startup, &shutdown, &frame};
  g_exiting.store(false);
  record->minimum_level = extension.minimum_level();
  record->userdata = &g_library;
  record->initialize = &initialize;
  record->deinitialize = &deinitialize;
  return true;
}

GetProcAddress engine_proc_address() { return g_get_proc; }
const LibraryRecord& library_record() { return g_library; }
bool engine_exiting() { return g_exiting.load(); }

}  // namespace engine
