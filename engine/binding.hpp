// The engine's extension interface as the library meets it: the entry's
// arguments, the initialisation record it fills, the initialisation levels,
// and the binding layer's level functions that register the classes
// collected in the LoadRegistry when the scene level starts.
#pragma once

#include <cstdint>

namespace engine {

enum class InitLevel : int32_t { Core = 0, Servers = 1, Scene = 2, Editor = 3 };

using InterfaceFunction = void (*)();
using GetProcAddress = InterfaceFunction (*)(const char* name);
using LibraryHandle = void*;

// Filled by the entry function; the engine then calls `initialize` once per
// level from the minimum upwards and `deinitialize` in the reverse order.
struct InitRecord {
  InitLevel minimum_level;
  void* userdata;
  void (*initialize)(void* userdata, InitLevel level);
  void (*deinitialize)(void* userdata, InitLevel level);
};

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

// The binding layer's side of the entry: keeps the getter and the handle,
// fills the record. False (nothing filled) when an argument is missing.
bool binding_init(GetProcAddress get_proc_address, LibraryHandle library, InitRecord* record,
                  Extension& extension);

// The getter and library handle given to binding_init (null before).
GetProcAddress engine_proc_address();
const LibraryRecord& library_record();
// True once the engine reported that it is exiting (shutdown callback).
bool engine_exiting();

}  // namespace engine
