// The few methods of engine classes that the library calls, found through
// the engine's class database by class, name and signature hash when the
// scene level initialises (and on first use should that have failed). A
// method the engine does not have (another signature) is reported once on
// the engine's error output and its callers fall back to a neutral result.
// Finding one asks for memory (its names), so it is done ahead of the
// releases of references, which run in destructors.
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

// The engine's bind of the method, or null when it has none (or it could
// not be looked up for want of memory: it is looked up again next time).
// Never throws.
gde::GDExtensionMethodBindPtr engine_method(EngineMethod m) noexcept;

// Looks every method up now (the scene level initialises).
void look_up_engine_methods() noexcept;

// Forgets the binds (the library is leaving the engine), but those of
// RefCounted's references: objects that outlive the scene level (the
// engine frees those the scripts never freed afterwards) still release
// their references with them, without a lookup.
void release_engine_methods() noexcept;

}  // namespace engine
