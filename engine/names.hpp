// Engine names (StringNames) the binding layer uses again and again, made
// once on first use and released when the library leaves the engine.
#pragma once

#include <string_view>

#include "engine/string.hpp"

namespace engine {

// The StringName of `text`, made on first use; the reference stays valid
// until release_names.
const StringName& name(std::string_view text);

// Releases every cached name (engine values must not outlive the engine).
void release_names();

}  // namespace engine
