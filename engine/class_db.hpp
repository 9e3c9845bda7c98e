// The library's classes as registered with the engine: each class with its
// base, its create, free and recreate callbacks and its methods, each method
// with both call entries. The library keeps what it registered (the method
// bindings the engine calls back into) until it unregisters the class.
// Every callback the engine calls catches everything, and what it prints on
// that path can neither allocate nor throw. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/method_bind.hpp"
#include "engine/object.hpp"

namespace engine {

struct ClassInfo {
  std::string name;
  std::string base;
  // A fresh instance bound to a new engine object (the engine's create).
  std::function<Object*()> create;
  // A fresh instance bound to an existing engine object (hot reload).
  std::function<Object*(gde::GDExtensionObjectPtr)> recreate;
  std::vector<std::unique_ptr<MethodBind>> methods;  // registration order
};

class ClassDB {
 public:
  // Registers a class with the engine. False, with an error printed, for a
  // duplicate name.
  static bool register_class(std::string name, std::string base, std::function<Object*()> create,
                             std::function<Object*(gde::GDExtensionObjectPtr)> recreate);
  template <EngineObject T>
  static bool register_class() {
    return register_class(
        std::string(T::kClassName), std::string(T::Base::kClassName),
        []() -> Object* {
          auto t = std::make_unique<T>();
          attach(t.get(), T::kClassName);
          return t.release();
        },
        [](gde::GDExtensionObjectPtr owner) -> Object* {
          auto t = std::make_unique<T>();
          adopt(t.get(), owner, T::kClassName);
          return t.release();
        });
  }
  static bool unregister_class(std::string_view name);

  // Registers a method of a class this library registered; false (error
  // printed) for an unknown class or a name the class already has.
  static bool add_method(std::unique_ptr<MethodBind> method);

  // The classes this library has registered, in registration order.
  static std::vector<std::string> class_list();
  static const ClassInfo* get_class(std::string_view name);
};

}  // namespace engine
