// The class registry: registered classes with their base class, create
// callback and methods in registration order. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/method_bind.hpp"
#include "engine/object.hpp"

namespace engine {

struct ClassInfo {
  std::string name;
  std::string base;
  std::function<Ref<Object>()> create;    // builds a fresh object
  std::function<Ref<Object>()> recreate;  // for the engine's hot reload
  std::vector<std::unique_ptr<MethodBind>> methods;  // registration order
  std::unordered_map<std::string, const MethodBind*> by_name;
};

class ClassDB {
 public:
  // Registers a class whose base is already known ("Object" and "RefCounted"
  // always are). False, with an error printed, for a duplicate name or an
  // unknown base.
  static bool register_class(std::string name, std::string base,
                             std::function<Ref<Object>()> create);
  template <EngineObject T>
  static bool register_class() {
    return register_class(std::string(T::kClassName), std::string(T::Base::kClassName),
                          [] { return Ref<Object>(make_ref<T>()); });
  }
  static bool unregister_class(std::string_view name);

  // Adds a method to a registered class; false (error printed) for an unknown
  // class or a name the class already has.
  static bool add_method(std::unique_ptr<MethodBind> method);

  static bool class_exists(std::string_view name);
  // Registered classes in registration order (built-in classes excluded).
  static std::vector<std::string> class_list();
  static const ClassInfo* get_class(std::string_view name);
  // The method of the class or of its nearest base that has one; null if none.
  static const MethodBind* find_method(std::string_view cls, std::string_view method);
  // True when `cls` is `base` or derives from it.
  static bool is_parent_class(std::string_view cls, std::string_view base);
  // A new object of the class; null for an unknown or built-in class.
  static Ref<Object> instantiate(std::string_view name);
};

}  // namespace engine
