/*
 * Bridges the library's init to the engine's entry signature, turning its result into 1 or 0, and
 * loads it through load_linked.
 */
#include "tests/harness/linked.hpp"

#include "extension/extension.hpp"
#include "tests/harness/harness.hpp"

namespace harness {

engine::gde::GDExtensionBool library_entry(engine::GetProcAddress getter, engine::LibraryHandle library,
                                           engine::InitRecord* record) {
  return extension::library_init(getter, library, record) ? 1 : 0;
}

bool load_library() { return load_linked(&library_entry); }

}  // namespace harness
