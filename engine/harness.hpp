// A script's view of the registered classes, for tests and tools: create an
// object by class name and call any registered method by name with Variant
// arguments, through the Variant call or the pointer call, as the engine
// would for a dynamic or a typed call.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/binding.hpp"
#include "engine/class_db.hpp"
#include "engine/method_bind.hpp"
#include "engine/object.hpp"
#include "engine/variant.hpp"

namespace engine::harness {

enum class Path { Variant, Pointer };

// A library's exported entry function.
using Entry = bool (*)(GetProcAddress get_proc_address, LibraryHandle library, InitRecord* record);

// Loads a library as the engine does, once per process: the calling thread
// becomes the engine's main thread, the entry runs (with a getter that finds
// no engine function and no library handle) and every level is initialised
// in order. False when the entry refused (later calls answer the same).
bool load_library(Entry entry);

struct Outcome {
  CallError error;
  Variant value;
  bool ok() const { return error.code == CallError::Code::Ok; }
};

// A new object of a registered class; null for an unknown class.
Ref<Object> create(std::string_view class_name);

// Calls a method of the object's class (or of a base) by name. Pointer call:
// the arguments are first turned into the typed slots of the declared
// parameters (as a typed caller would hold them: a wrong count or an
// argument that does not convert fails before the call, with the error of
// the Variant call); an Object argument goes into its slot as it is, so the
// method's own class check applies.
Outcome call(const Ref<Object>& object, std::string_view method, const std::vector<Variant>& args,
             Path path = Path::Variant);

// Calls a static method of a class.
Outcome call_static(std::string_view class_name, std::string_view method,
                    const std::vector<Variant>& args, Path path = Path::Variant);

// A neutral argument for a parameter: the type's default value, a fresh
// object of the required class for an Object parameter, nil for any.
Variant neutral_argument(const ArgInfo& arg);

}  // namespace engine::harness
