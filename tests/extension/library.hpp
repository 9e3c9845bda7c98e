// Loads the library's classes as the engine would: entry, then the levels.
#pragma once

namespace extension_test {

// Runs the entry and initialises every level once per process.
void load_library();

}  // namespace extension_test
