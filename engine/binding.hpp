// The library's entry into the engine: the entry's arguments, the
// initialisation record it fills, the initialisation levels, the main-loop
// callbacks, and the binding layer's level functions that register the
// classes collected in the LoadRegistry when the scene level starts.
#pragma once

#include <cstdint>

#include "engine/gdextension.hpp"

namespace engine {

enum class InitLevel : int32_t { Core = 0, Servers = 1, Scene = 2, Editor = 3 };

using GetProcAddress = gde::GDExtensionInterfaceGetProcAddress;
using LibraryHandle = gde::GDExtensionClassLibraryPtr;
using InitRecord = gde::GDExtensionInitialization;

// The oldest engine the library runs in.
inline constexpr uint32_t kMinimumMajor = 4;
inline constexpr uint32_t kMinimumMinor = 6;

// The extension type: hooks the binding layer calls. Every default does
// nothing of the library's own.
class Extension {
 public:
  virtual ~Extension() = default;
  virtual InitLevel minimum_level() const { return InitLevel::Scene; }
  virtual void on_level_init(InitLevel) {}
  virtual void on_level_deinit(InitLevel) {}
  virtual void on_frame() {}
};

// The library's own record, handed to the engine as the record's userdata.
struct LibraryRecord {
  LibraryHandle library = nullptr;
  Extension* extension = nullptr;
  void (*startup)() = nullptr;
  void (*shutdown)() = nullptr;
  void (*frame)() = nullptr;
};

// The binding layer's side of the entry: looks up every interface function
// through the getter (once), checks the engine's version, registers the
// main-loop callbacks and fills the record. False, with the reason printed
// (through the engine's error output when it has one), when an argument is
// missing, the engine lacks a function the library uses, or it is older
// than 4.6, or something threw on the way (nothing is then left in place).
// Every function it hands the engine (level and main-loop callbacks) catches
// everything.
bool binding_init(GetProcAddress get_proc_address, LibraryHandle library, InitRecord* record,
                  Extension& extension) noexcept;

const LibraryRecord& library_record();
// True once the engine reported that it is exiting (shutdown callback).
bool engine_exiting();

}  // namespace engine
