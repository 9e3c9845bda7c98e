// Resource files of the game ("res://" paths), read through the engine's
// FileAccess. Main thread only.
#pragma once

#include <string>
#include <string_view>

#include "engine/packed.hpp"

namespace engine {

// The bytes of a "res://" file; empty when the path is not a "res://" path or
// the engine cannot read it.
PackedByteArray read_res_bytes(std::string_view path);
// The text of a "res://" file; empty likewise.
std::string read_res_text(std::string_view path);

}  // namespace engine
