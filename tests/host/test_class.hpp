// An extension class registered by the host's tests, as a library registers
// its classes: "Counter" (RefCounted) with a method of each kind, each with a
// Variant entry and a pointer entry, and a record of what the entries saw.
#pragma once

#include <string>

#include "tests/host/test_api.hpp"

namespace hosttest {

struct Counter {
  void* owner = nullptr;
  int64_t value = 0;
};

// What the entries saw last, and how often they ran.
struct Seen {
  int calls = 0;     // Variant entries
  int ptrcalls = 0;  // pointer entries
  int64_t i = 0;
  double f = 0;
  uint8_t b = 0;
  std::string s;
  int64_t other_refs = 0;  // absorb: the argument's reference count during the call
  int freed_instances = 0;
  int freed_bindings = 0;
};
Seen& seen();

// The entry: minimum level scene; registers Counter and its methods when the
// scene level starts, unregisters it when the level ends.
gde::GDExtensionBool counter_entry(gde::GDExtensionInterfaceGetProcAddress get,
                                   gde::GDExtensionClassLibraryPtr library,
                                   gde::GDExtensionInitialization* init);

// The Counter behind an object of the class.
Counter* counter_of(void* obj);

}  // namespace hosttest
