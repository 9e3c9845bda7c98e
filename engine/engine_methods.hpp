// The few methods of engine classes that the library calls, found through
// the engine's class database by class, name and signature hash on first
// use. A method the engine does not have (another signature) is reported
// once on the engine's error output and its callers fall back to a neutral
// result.
#pragma once

#include <cstdint>

#include "engine/gdextension.hpp"

namespace engine {

enum class EngineMethod : uint8_t {
  RefCountedInitRef,
  RefCountedReference,
  RefCountedUnreference,
  RefCountedGetReferenceCount,
  MultimeshAllocateData,
  MultimeshSetBuffer,
  MultimeshSetVisibleInstances,
  ImageCreateFromData,
  FileAccessGetFileAsBytes,
  FileAccessGetFileAsString,
  Count,
};

// The engine's bind of the method, or null when it has none.
gde::GDExtensionMethodBindPtr engine_method(EngineMethod m);

// Forgets every bind (the library is leaving the engine).
void release_engine_methods();

}  // namespace engine
