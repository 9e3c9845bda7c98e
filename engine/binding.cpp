#include "engine/binding.hpp"

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "engine/api.hpp"
#include "engine/engine_methods.hpp"
#include "engine/errors.hpp"
#include "engine/load_registry.hpp"
#include "engine/names.hpp"
#include "engine/thread.hpp"

namespace engine {
namespace {

LibraryRecord g_library;
std::atomic<bool> g_exiting{false};

void startup() { detail::flush_deferred_lines(); }
void shutdown() { g_exiting.store(true); }
void frame() {
  if (g_library.extension) g_library.extension->on_frame();
}

void initialize(void* userdata, gde::GDExtensionInitializationLevel raw_level) {
  auto* lib = static_cast<LibraryRecord*>(userdata);
  const auto level = static_cast<InitLevel>(raw_level);
  if (!lib || !lib->extension || level < lib->extension->minimum_level()) return;
  // The engine initialises on its main thread; the scene level fixes it.
  if (level == InitLevel::Scene) {
    bind_main_thread();
    LoadRegistry::global().register_all();
  }
  lib->extension->on_level_init(level);
}

void deinitialize(void* userdata, gde::GDExtensionInitializationLevel raw_level) {
  auto* lib = static_cast<LibraryRecord*>(userdata);
  const auto level = static_cast<InitLevel>(raw_level);
  if (!lib || !lib->extension || level < lib->extension->minimum_level()) return;
  lib->extension->on_level_deinit(level);
  if (level == InitLevel::Scene) {
    LoadRegistry::global().unregister_all();
    release_engine_methods();
    release_names();
  }
}

// Reports a refusal before the table is in place: through the engine's own
// error output when the getter has it, else on standard error.
void refuse(GetProcAddress getter, const std::string& message) {
  auto print = getter ? reinterpret_cast<gde::GDExtensionInterfacePrintError>(getter("print_error")) : nullptr;
  if (print) {
    print(message.c_str(), "zelk_library_init", __FILE__, __LINE__, 0);
  } else {
    std::fprintf(stderr, "ERROR: %s\n", message.c_str());
    std::fflush(stderr);
  }
}

}  // namespace

bool binding_init(GetProcAddress get_proc_address, LibraryHandle library, InitRecord* record,
                  Extension& extension) {
  if (!get_proc_address || !record) return false;
  std::vector<std::string> missing;
  if (!load_api(get_proc_address, missing)) {
    refuse(get_proc_address,
           fmt::format("libzelk_native: the engine lacks {} of its interface: {}", missing.size(),
                       fmt::join(missing, ", ")));
    return false;
  }
  gde::GDExtensionGodotVersion2 version{};
  api().get_godot_version2(&version);
  if (version.major < kMinimumMajor || (version.major == kMinimumMajor && version.minor < kMinimumMinor)) {
    refuse(get_proc_address, fmt::format("libzelk_native needs Godot {}.{} or later; this engine is {}.{}.{}",
                                         kMinimumMajor, kMinimumMinor, version.major, version.minor,
                                         version.patch));
    unload_api();
    return false;
  }
  set_library_token(library);
  g_library = LibraryRecord{library, &extension, &startup, &shutdown, &frame};
  g_exiting.store(false);
  static const gde::GDExtensionMainLoopCallbacks kCallbacks{&startup, &shutdown, &frame};
  api().register_main_loop_callbacks(library, &kCallbacks);
  record->minimum_initialization_level =
      static_cast<gde::GDExtensionInitializationLevel>(extension.minimum_level());
  record->userdata = &g_library;
  record->initialize = &initialize;
  record->deinitialize = &deinitialize;
  return true;
}

const LibraryRecord& library_record() { return g_library; }
bool engine_exiting() { return g_exiting.load(); }

}  // namespace engine
