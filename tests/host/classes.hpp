// The class registry: the built-in classes the host knows ("Object",
// "RefCounted", "Image", "RenderingServer") and the extension classes a
// library registers, with their methods. A built-in class's tag is its
// record's address; an extension class answers with its nearest built-in
// ancestor's, as the engine does. Records of unregistered classes are kept
// (retired) while objects of theirs live, so that those never dangle.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tests/host/core.hpp"
#include "tests/host/host.hpp"

namespace host::detail {

struct Object;

struct MethodEntry {
  gde::GDExtensionClassMethodCall call_func = nullptr;
  gde::GDExtensionClassMethodPtrCall ptrcall_func = nullptr;
  void* userdata = nullptr;
};

struct ClassInfo {
  Class view;  // name, parent name, flags and methods as registered
  ClassInfo* parent = nullptr;
  bool builtin = false;
  bool refcounted = false;  // derives from RefCounted
  bool constructible = true;
  const void* library = nullptr;  // the registering library (extension classes)
  gde::GDExtensionClassCreationInfo5 info{};
  std::vector<MethodEntry> entries;  // one per view.methods, same order
  const std::string& name() const { return view.name; }
};

// A registered class by name (built-in or extension), or null.
ClassInfo* find_class(std::string_view name);
// The built-in class behind a tag, or null.
ClassInfo* class_from_tag(const void* tag);
// c is base or derives from it.
bool derives(const ClassInfo* c, const ClassInfo* base);
// A method by name in c or its bases; null when none.
const Method* find_method(const ClassInfo* c, std::string_view name, const MethodEntry** entry);
// A new object of a class by name, as classdb_construct_object2 makes it;
// null with an error line naming `where` for an unknown or abstract class.
Object* construct_object(std::string_view name, const char* where);
// Retires every class `library` left registered, and frees the retired
// records that no live object needs; returns the names of the retired ones.
std::vector<std::string> forget_classes_of(const void* library);

}  // namespace host::detail
