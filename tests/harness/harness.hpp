// A script's view of the library for tests, tools and benchmarks: the
// library loaded into the test host as the engine loads it (its entry called
// with the host's getter, then the levels), objects made by class name and
// methods called by name through the engine's call paths, with results read
// through the library's own value types (which talk to the host too).
//
// Two ways in, one path: the library's code linked into the executable
// (`load_linked`, the entry called directly) or the built shared library
// opened with dlopen (`load_shared`). Main thread only.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/binding.hpp"
#include "engine/method_bind.hpp"
#include "engine/object.hpp"
#include "engine/variant.hpp"
#include "tests/host/host.hpp"

namespace harness {

enum class Path { Variant, Pointer };

// The entry of the library linked into this executable.
using Entry = engine::gde::GDExtensionInitializationFunction;

// Loads the linked library once per process (later calls answer the same):
// the calling thread becomes the engine's main thread, the entry runs with
// the host's getter, the levels up to scene are initialised and the main
// loop starts. False when the entry refused.
bool load_linked(Entry entry);
// Loads the built library with dlopen once per process, and readies this
// executable's value types on the host. An error text when it failed.
std::expected<void, std::string> load_shared(const std::filesystem::path& path);
// Readies this executable's value types on the host without a library.
void use_host();

// The path of the built shared library (set by the build), or empty.
std::filesystem::path shared_library_path();

struct Outcome {
  engine::CallError error;
  engine::Variant value;
  bool ok() const { return error.code == engine::CallError::Code::Ok; }
};

// A new object of a class (registered or built in), held by the handle;
// null for an unknown class.
engine::ObjectHandle create(std::string_view class_name);

// Calls a method of the object's class (or of a base) by name.
Outcome call(const engine::ObjectHandle& object, std::string_view method, const std::vector<engine::Variant>& args,
             Path path = Path::Variant);
// Calls a static method of a class.
Outcome call_static(std::string_view class_name, std::string_view method, const std::vector<engine::Variant>& args,
                    Path path = Path::Variant);

// The library's instance behind an object, for tests that link the library
// (null otherwise, or for another class).
template <engine::EngineObject T>
engine::Ref<T> instance(const engine::ObjectHandle& object) {
  return engine::Ref<T>(engine::instance_of<T>(object.get()));
}
// The engine object of an instance, as a handle.
template <engine::EngineObject T>
engine::ObjectHandle handle(const engine::Ref<T>& r) {
  return r ? engine::ObjectHandle(r->owner()) : engine::ObjectHandle();
}

// ---- registered classes, as the engine holds them ----

// One registered method, read back from the engine.
class MethodView {
 public:
  explicit MethodView(const host::Method& m);
  const std::string& name() const { return name_; }
  uint32_t flags() const { return flags_; }
  bool is_static() const { return (flags_ & engine::kMethodFlagStatic) != 0; }
  bool is_const() const { return (flags_ & engine::kMethodFlagConst) != 0; }
  bool has_result() const { return has_result_; }
  const engine::ArgInfo& result() const { return result_; }
  const std::vector<engine::ArgInfo>& args() const { return args_; }
  const std::vector<uint32_t>& usages() const { return usages_; }
  uint32_t result_usage() const { return result_usage_; }
  uint32_t default_argument_count() const { return defaults_; }

 private:
  std::string name_;
  uint32_t flags_ = 0;
  bool has_result_ = false;
  engine::ArgInfo result_;
  std::vector<engine::ArgInfo> args_;
  std::vector<uint32_t> usages_;
  uint32_t result_usage_ = 0;
  uint32_t defaults_ = 0;
};

struct ClassView {
  std::string name, base;
  bool exposed = false, is_virtual = false, is_abstract = false, is_runtime = false;
  int properties = 0, signals = 0, constants = 0;
  std::vector<MethodView> methods;  // registration order
  const MethodView* find(std::string_view method) const;
};

// The registered classes in registration order (read from the engine now).
std::vector<ClassView> classes();
// One registered class; none when the engine does not have it.
std::optional<ClassView> class_view(std::string_view name);
bool class_exists(std::string_view name);
// The names of the registered classes in registration order.
std::vector<std::string> class_names();
// A method of a class or of its nearest registered base that has one.
std::optional<MethodView> find_method(std::string_view cls, std::string_view method);
// A neutral argument for a parameter: the type's default value, a fresh
// object of the required class for an Object parameter, nil for any.
engine::Variant neutral_argument(const engine::ArgInfo& arg);

// ---- the engine's outputs ----

// Collects every error, warning and printed line while it lives.
class ErrorCapture {
 public:
  // The texts of the error lines (warnings and prints are not errors).
  std::vector<std::string> lines() const;
  // The error lines joined by newlines.
  std::string text() const;
  // Printed lines (the engine's print).
  std::vector<std::string> printed() const;
  void clear() { capture_.clear(); }

 private:
  host::Capture capture_;
};

}  // namespace harness
