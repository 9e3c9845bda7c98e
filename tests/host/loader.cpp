/*
 * Loads one extension library at a time, from a shared object on disk or from an entry linked into
 * the test. start runs the entry and initialises the levels upwards; unload deinitialises them
 * downwards and hands over to close. Both work on the single pointer behind current(), whose value
 * is also the token the library uses to name itself. The startup, frame and shutdown callbacks are
 * separate calls between the two, and unload does not run them itself.
 */
#include "tests/host/loader.hpp"

#include <dlfcn.h>

#include <fmt/format.h>

#include "tests/host/classes.hpp"
#include "tests/host/core.hpp"
#include "tests/host/host.hpp"
#include "tests/host/objects.hpp"

namespace host::detail {
namespace {

struct Library {
  void* handle = nullptr;  // null for an entry linked into the test
  gde::GDExtensionInitialization init{};
  int level = -1;  // the highest level initialised
  gde::GDExtensionMainLoopCallbacks loop{};
};

// Null while no library is loaded, which is how start, unload and the callback functions tell.
Library*& current() {
  static Library* lib = nullptr;
  return lib;
}

// Handles of libraries unloaded while their objects lived: kept mapped, since
// destroying those objects later runs the library's code.
std::vector<void*>& kept_handles() {
  static auto* v = new std::vector<void*>;
  return *v;
}

// Shared end of unload and of a refused start. The objects are counted and the classes forgotten
// while lib still exists, because both are looked up by its address.
void close(Library* lib, Leftovers leftovers = Leftovers::KeepMapped) {
  const int64_t left = live_objects_of_library(lib);
  if (left > 0) {
    error(fmt::format("unload: {} objects of the library's classes are still alive", left));
  }
  if (left > 0 && leftovers == Leftovers::KeepMapped) {
    if (lib->handle) kept_handles().push_back(lib->handle);
  } else if (lib->handle) {
    dlclose(lib->handle);
  }
  for (const std::string& name : forget_classes_of(lib))
    error(fmt::format("unload: class {} was left registered", name));
  delete lib;
  current() = nullptr;
}

// Takes over handle: on failure it is closed or kept mapped here, so the callers do not close it
// again.
std::expected<void, std::string> start(gde::GDExtensionInitializationFunction entry, Levels levels,
                                       void* handle) {
  if (current()) {
    if (handle) dlclose(handle);
    return std::unexpected("a library is already loaded");
  }
  auto* lib = new Library;
  lib->handle = handle;
  // Set before the entry runs, so that known_library already accepts the token if the entry
  // registers callbacks.
  current() = lib;
  const bool accepted = entry(&host::getter, lib, &lib->init) != 0;
  const int minimum = lib->init.minimum_initialization_level;
  std::string refusal;
  if (!accepted)
    refusal = "the library's entry refused to initialise";
  else if (!lib->init.initialize || !lib->init.deinitialize)
    refusal = "the library's entry gave no initialize or deinitialize function";
  else if (minimum < gde::GDEXTENSION_INITIALIZATION_CORE ||
           minimum > gde::GDEXTENSION_INITIALIZATION_EDITOR)
    refusal = fmt::format("the library's minimum initialization level {} is out of range", minimum);
  if (!refusal.empty()) {
    // No level has been initialised yet, so nothing is deinitialised before closing.
    close(lib);
    return std::unexpected(refusal);
  }
  const int top = levels == Levels::Editor ? gde::GDEXTENSION_INITIALIZATION_EDITOR
                                           : gde::GDEXTENSION_INITIALIZATION_SCENE;
  // With a minimum of 0 and the scene level (2) on top, levels 0, 1 and 2 run. With the editor
  // level (3) as minimum and the scene on top none runs, and level stays -1.
  for (int level = minimum; level <= top; ++level) {
    lib->init.initialize(lib->init.userdata,
                         static_cast<gde::GDExtensionInitializationLevel>(level));
    lib->level = level;
  }
  return {};
}

void register_main_loop_callbacks(void* library,
                                  const gde::GDExtensionMainLoopCallbacks* callbacks) {
  if (!known_library(library) || !callbacks) {
    error("register_main_loop_callbacks: unknown library token or no callbacks");
    return;
  }
  // The struct is copied, so the library need not keep its own.
  static_cast<Library*>(library)->loop = *callbacks;
}

}  // namespace

bool known_library(const void* p) { return p && p == current(); }

void serve_loader(Table& t) {
  serve<gde::GDExtensionInterfaceRegisterMainLoopCallbacks, &register_main_loop_callbacks>(
      t, "register_main_loop_callbacks");
}

}  // namespace host::detail

namespace host {

using namespace host::detail;

std::expected<void, std::string> load_library(const std::filesystem::path& path, Levels levels) {
  require_main_thread();
  // RTLD_NOW makes an unresolved symbol fail here instead of in the middle of a test.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return std::unexpected(fmt::format("cannot open {}: {}", path.string(), dlerror()));
  auto entry =
      reinterpret_cast<gde::GDExtensionInitializationFunction>(dlsym(handle, "zelk_library_init"));
  if (!entry) {
    dlclose(handle);
    return std::unexpected(fmt::format("{} has no entry zelk_library_init", path.string()));
  }
  return start(entry, levels, handle);
}

std::expected<void, std::string> init_entry(gde::GDExtensionInitializationFunction entry,
                                            Levels levels) {
  require_main_thread();
  if (!entry) return std::unexpected("no entry function");
  return start(entry, levels, nullptr);
}

void unload(Leftovers leftovers) {
  require_main_thread();
  Library* lib = current();
  if (!lib) {
    error("unload: no library is loaded");
    return;
  }
  // Starts from the last level reached, not from the top asked for; a level of -1 is below any
  // accepted minimum, so the loop is then skipped.
  for (int level = lib->level; level >= lib->init.minimum_initialization_level; --level)
    lib->init.deinitialize(lib->init.userdata,
                           static_cast<gde::GDExtensionInitializationLevel>(level));
  close(lib, leftovers);
}

bool loaded() {
  require_main_thread();
  return current() != nullptr;
}

gde::GDExtensionClassLibraryPtr library_token() {
  require_main_thread();
  return current();
}

// Does nothing without a library or a registered function; frame and shutdown do the same.
void startup() {
  require_main_thread();
  if (current() && current()->loop.startup_func) current()->loop.startup_func();
}

void frame() {
  require_main_thread();
  if (current() && current()->loop.frame_func) current()->loop.frame_func();
}

void shutdown() {
  require_main_thread();
  if (current() && current()->loop.shutdown_func) current()->loop.shutdown_func();
}

}  // namespace host
