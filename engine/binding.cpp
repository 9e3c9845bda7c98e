#include "engine/binding.hpp"

#include <atomic>
#include <cstdio>
#include <source_location>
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

// Every function the engine calls catches everything: an exception must not
// unwind into the engine. The catch paths print fixed texts only.

void startup() noexcept {
  try {
    detail::flush_deferred_lines();
  } catch (...) {
    print_error("the lines printed before the main loop started could not be printed");
  }
}

void shutdown() noexcept { g_exiting.store(true); }

void frame() noexcept {
  try {
    if (g_library.extension) g_library.extension->on_frame();
  } catch (...) {
    print_error("fault in the extension's frame hook");
  }
}

void initialize(void* userdata, gde::GDExtensionInitializationLevel raw_level) noexcept {
  auto* lib = static_cast<LibraryRecord*>(userdata);
  const auto level = static_cast<InitLevel>(raw_level);
  try {
    if (!lib || !lib->extension || level < lib->extension->minimum_level()) return;
    // The engine initialises on its main thread; the scene level fixes it.
    if (level == InitLevel::Scene) {
      bind_main_thread();
      // Ahead of any release of a reference, which runs in destructors.
      look_up_engine_methods();
      // All or nothing; a failure is reported there and leaves no class.
      LoadRegistry::global().register_all();
    }
    lib->extension->on_level_init(level);
  } catch (...) {
    print_error("fault while initialising a level of the extension");
  }
}

void deinitialize(void* userdata, gde::GDExtensionInitializationLevel raw_level) noexcept {
  auto* lib = static_cast<LibraryRecord*>(userdata);
  const auto level = static_cast<InitLevel>(raw_level);
  if (!lib || !lib->extension) return;
  try {
    if (level < lib->extension->minimum_level()) return;
    lib->extension->on_level_deinit(level);
  } catch (...) {
    print_error("fault while deinitialising a level of the extension");
  }
  if (level != InitLevel::Scene) return;
  LoadRegistry::global().unregister_all();
  try {
    release_engine_methods();
    release_names();
  } catch (...) {
    print_error("fault while releasing the engine's names");
  }
}

// Reports a refusal before the table is in place: through the engine's own
// error output when the getter has it, else on standard error.
void refuse(GetProcAddress getter, const char* message,
            std::source_location where = std::source_location::current()) noexcept {
  auto print = getter ? reinterpret_cast<gde::GDExtensionInterfacePrintError>(getter("print_error")) : nullptr;
  if (print) {
    print(message, "zelk_library_init", where.file_name(), static_cast<int32_t>(where.line()), 0);
  } else {
    std::fprintf(stderr, "ERROR: %s\n", message);
    std::fflush(stderr);
  }
}

bool init(GetProcAddress get_proc_address, LibraryHandle library, InitRecord* record, Extension& extension);

}  // namespace

bool binding_init(GetProcAddress get_proc_address, LibraryHandle library, InitRecord* record,
                  Extension& extension) noexcept {
  if (!get_proc_address || !record) return false;
  try {
    return init(get_proc_address, library, record, extension);
  } catch (...) {
    // What may throw comes before anything is put in place: the engine gets
    // no record.
    refuse(get_proc_address, "libzelk_native: fault while entering the engine");
    return false;
  }
}

namespace {

bool init(GetProcAddress get_proc_address, LibraryHandle library, InitRecord* record, Extension& extension) {
  // Nothing is put in place before the engine is accepted: a refused entry
  // leaves a binding that is already in place as it was.
  std::vector<std::string> missing;
  Api table;
  if (!fetch_api(get_proc_address, table, missing)) {
    refuse(get_proc_address, fmt::format("libzelk_native: the engine lacks {} of its interface: {}", missing.size(),
                                         fmt::join(missing, ", "))
                                 .c_str());
    return false;
  }
  gde::GDExtensionGodotVersion2 version{};
  table.get_godot_version2(&version);
  if (version.major < kMinimumMajor || (version.major == kMinimumMajor && version.minor < kMinimumMinor)) {
    refuse(get_proc_address, fmt::format("libzelk_native needs Godot {}.{} or later; this engine is {}.{}.{}",
                                         kMinimumMajor, kMinimumMinor, version.major, version.minor, version.patch)
                                 .c_str());
    return false;
  }
  install_api(table);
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

}  // namespace

const LibraryRecord& library_record() { return g_library; }
bool engine_exiting() { return g_exiting.load(); }

}  // namespace engine
