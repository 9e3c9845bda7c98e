// The library's own code linked into a test or benchmark executable, loaded
// into the test host through its entry as the engine loads the shared
// library: for tests that also reach into the library's instances.
#pragma once

#include "engine/binding.hpp"

namespace harness {

// The library's entry, as linked here.
engine::gde::GDExtensionBool library_entry(engine::GetProcAddress getter, engine::LibraryHandle library,
                                           engine::InitRecord* record);

// Loads the linked library once per process; false when the entry refused.
bool load_library();

}  // namespace harness
