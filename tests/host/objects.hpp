// Objects as the host holds them: a heap record with its class, reference
// count, extension instance and instance bindings, kept in a registry of live
// objects so that every pointer handed in can be checked before use.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "tests/host/core.hpp"
#include "tests/host/host.hpp"

namespace host::detail {

struct ClassInfo;

struct Binding {
  void* token = nullptr;
  void* binding = nullptr;
  gde::GDExtensionInstanceBindingCallbacks callbacks{};
};

struct Object {
  ClassInfo* cls = nullptr;
  bool refcounted = false;
  // RefCounted: the count, and the "initial reference" a fresh object holds
  // until its first init_ref takes it over.
  int64_t refcount = 1;
  bool initial_ref = true;
  void* instance = nullptr;  // the extension instance, once set
  std::vector<Binding> bindings;
  uint64_t id = 0;
  bool destroying = false;
  bool counted = true;               // false for the engine's own objects, never destroyed
  std::unique_ptr<ImageData> image;  // Image objects only
};

// A new object of a built-in class (counted as live unless `counted` is off).
Object* new_object(ClassInfo* cls, bool counted = true);
bool alive(const void* p);
// The live object behind p; null, with an error line naming `where`, when p
// is null or not a live object.
Object* live_object(const void* p, const char* where);

// The engine's RefCounted operations: reference fails on an object whose
// count already reached zero; unreference is true when the count reaches
// zero (the caller then destroys the object); init_ref takes the initial
// reference over on its first use.
bool reference(Object* o);
bool unreference(Object* o);
bool init_ref(Object* o);
// Releases one reference (destroying at zero) or, for a plain object, nothing.
void release_ref(Object* o);
// Frees the extension instance, then each binding, then the object.
void destroy_object(Object* o);
// A Ref slot takes a reference to o (init_ref) and gives up the one it held.
// False, with an error line, when o is not a live RefCounted object.
bool assign_ref(void* slot, void* o, const char* where);

// Live objects whose class was registered by `library` (for unloading).
int64_t live_objects_of_library(const void* library);
// A live object's class is `cls` or derives from it.
bool class_in_use(const ClassInfo* cls);

}  // namespace host::detail
