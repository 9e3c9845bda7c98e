/*
 * Keeps the records of built-in and extension classes and serves the interface calls that add,
 * find and remove them. A registration passes all its checks before a record is touched, so a
 * refused one leaves nothing behind but an error line. Lookups by name see the active records, and
 * a method lookup then climbs the parent pointers. Objects and child classes point at these
 * records, so unregistering moves a record aside instead of freeing it, and forget_classes_of
 * later frees those no object uses. Parents have to be registered before their children and
 * unregistered after them.
 */
#include "tests/host/classes.hpp"

#include <algorithm>
#include <memory>

#include <fmt/format.h>

#include "tests/host/loader.hpp"
#include "tests/host/objects.hpp"
#include "tests/host/text.hpp"

namespace host::detail {
namespace {

// The records sit behind unique_ptr because their addresses are used elsewhere, as tags, as parent
// pointers and as the class of an object. Growing a vector or moving a record from one list to the
// other leaves the address as it was.
struct Registry {
  std::vector<std::unique_ptr<ClassInfo>> active;   // built-in first, then in registration order
  std::vector<std::unique_ptr<ClassInfo>> retired;  // unregistered, kept while their objects live
  std::vector<std::string> refused;                 // names the next registrations refuse
};

// The parent must have been added before: with no record of that name in the list, the parent
// pointer stays null and refcounted is not inherited.
ClassInfo* add_builtin(Registry& r, const char* name, const char* parent, bool constructible) {
  auto c = std::make_unique<ClassInfo>();
  c->view.name = name;
  c->builtin = true;
  c->constructible = constructible;
  if (parent) {
    c->view.parent = parent;
    for (auto& p : r.active)
      if (p->name() == parent) c->parent = p.get();
  }
  // True for RefCounted itself and passed down from there: Image gets it from its parent, while
  // Object has no parent and RenderingServer derives from Object, so both stay false.
  c->refcounted = c->view.name == "RefCounted" || (c->parent && c->parent->refcounted);
  r.active.push_back(std::move(c));
  return r.active.back().get();
}

Registry& registry() {
  // Filled once, on the first use, and never deleted. The order of the calls below puts each
  // parent ahead of its children.
  static auto* r = [] {
    auto* reg = new Registry;  // outlives every static of a loaded library
    add_builtin(*reg, "Object", nullptr, true);
    add_builtin(*reg, "RefCounted", "Object", true);
    add_builtin(*reg, "Image", "RefCounted", true);
    add_builtin(*reg, "RenderingServer", "Object", false);
    return reg;
  }();
  return *r;
}

// The metadata comes as a separate parameter because the registration info keeps it beside the
// property infos, not inside them. A null hint string leaves the hint empty.
Property copy_property(const gde::GDExtensionPropertyInfo& p, int32_t metadata) {
  Property out;
  out.type = p.type;
  out.name = name_of(p.name);
  out.class_name = name_of(p.class_name);
  out.hint = p.hint;
  if (p.hint_string) out.hint_string = static_cast<const String*>(p.hint_string)->utf8();
  out.usage = p.usage;
  out.metadata = metadata;
  return out;
}

}  // namespace

// Retired records are not searched, so the name of an unregistered class is free to be registered
// again even while old objects of it live.
ClassInfo* find_class(std::string_view name) {
  for (auto& c : registry().active)
    if (c->name() == name) return c.get();
  return nullptr;
}

// Compares addresses and never reads through the tag, so a stale or foreign pointer gives null.
// The record of an extension class does not match either, since such a class has no tag of its
// own.
ClassInfo* class_from_tag(const void* tag) {
  for (auto& c : registry().active)
    if (c.get() == tag && c->builtin) return c.get();
  return nullptr;
}

// A class counts as derived from itself. A null c gives false.
bool derives(const ClassInfo* c, const ClassInfo* base) {
  for (; c; c = c->parent)
    if (c == base) return true;
  return false;
}

// The nearest class wins, so a method of a child hides one of the same name in a base. When
// nothing is found, *entry is left as it was. The pointers lead into vectors of the record, and a
// later method registration on that class can move them.
const Method* find_method(const ClassInfo* c, std::string_view name, const MethodEntry** entry) {
  for (; c; c = c->parent)
    for (std::size_t i = 0; i < c->view.methods.size(); ++i)
      if (c->view.methods[i].name == name) {
        if (entry) *entry = &c->entries[i];
        return &c->view.methods[i];
      }
  return nullptr;
}

Object* construct_object(std::string_view name, const char* where) {
  ClassInfo* cls = find_class(name);
  if (!cls) {
    error(fmt::format("{}: unknown class \"{}\"", where, name));
    return nullptr;
  }
  if (cls->builtin) {
    if (!cls->constructible) {
      error(fmt::format("{}: {} cannot be constructed", where, name));
      return nullptr;
    }
    Object* o = new_object(cls);
    // Image is the one built-in whose objects carry data of their own here, and it must be in
    // place before anyone sees the object.
    if (cls->name() == "Image") o->image = std::make_unique<ImageData>();
    return o;
  }
  if (cls->view.is_abstract || !cls->info.create_instance_func) {
    error(fmt::format("{}: {} is abstract", where, name));
    return nullptr;
  }
  void* made = cls->info.create_instance_func(cls->info.class_userdata, true);
  // The order matters: the pointer comes from the library, so its class is read only after it has
  // proved to be a live object.
  if (!made || !alive(made) || static_cast<Object*>(made)->cls != cls) {
    error(fmt::format("{}: the create_instance of {} did not make an object of the class", where,
                      name));
    // An object of the wrong class is still handed to the caller, with the error line written; a
    // dead or null pointer becomes null.
    return alive(made) ? static_cast<Object*>(made) : nullptr;
  }
  return static_cast<Object*>(made);
}

std::vector<std::string> forget_classes_of(const void* library) {
  Registry& r = registry();
  std::vector<std::string> names;
  // The names are gathered first, so they come out in the order of registration although the
  // retiring below runs backwards.
  for (auto& c : r.active)
    if (!c->builtin && c->library == library) names.push_back(c->name());
  // Children are registered after their parents: retire from the end.
  for (auto it = r.active.end(); it != r.active.begin();) {
    // erase returns the position after the removed record, so stepping back first visits each
    // record once. With a built-in B and extension classes X and Y: Y is removed and it becomes
    // the end, the step back reaches X, and the next one B.
    --it;
    if (!(*it)->builtin && (*it)->library == library) {
      r.retired.push_back(std::move(*it));
      it = r.active.erase(it);
    }
  }
  // The records no object needs any more go, so that a library loaded and
  // unloaded again and again does not grow the host.
  std::erase_if(r.retired,
                [](const std::unique_ptr<ClassInfo>& c) { return !class_in_use(c.get()); });
  return names;
}

// ---- interface ----
namespace {

bool check_library(const void* library, const char* where) {
  if (known_library(library)) return true;
  error(fmt::format("{}: unknown library token", where));
  return false;
}

// The first check that fails writes its line and ends the call, so one mistake gives one line. A
// name that is both registered and on the refused list is reported as registered.
void classdb_register_extension_class5(void* library, const void* name, const void* parent_name,
                                       const gde::GDExtensionClassCreationInfo5* info) {
  constexpr const char* kWhere = "classdb_register_extension_class5";
  if (!check_library(library, kWhere)) return;
  const std::string_view cname = name_of(name), pname = name_of(parent_name);
  if (cname.empty() || !info) {
    error(fmt::format("{}: a class needs a name and its creation info", kWhere));
    return;
  }
  if (find_class(cname)) {
    error(fmt::format("{}: class {} is already registered", kWhere, cname));
    return;
  }
  if (std::ranges::find(registry().refused, cname) != registry().refused.end()) {
    error(fmt::format("{}: class {} is refused (test knob)", kWhere, cname));
    return;
  }
  // The parent may be built-in or an extension class, but it has to be active already. An empty
  // parent name fails here as an unknown class.
  ClassInfo* parent = find_class(pname);
  if (!parent) {
    error(fmt::format("{}: class {} derives from unknown class \"{}\"", kWhere, cname, pname));
    return;
  }
  // A free function is always needed. The create function may be missing for an abstract class
  // alone.
  if (!info->free_instance_func || (!info->create_instance_func && !info->is_abstract)) {
    error(fmt::format("{}: class {} lacks its create_instance or free_instance", kWhere, cname));
    return;
  }
  auto c = std::make_unique<ClassInfo>();
  c->view.name = cname;
  c->view.parent = pname;
  c->view.is_virtual = info->is_virtual;
  c->view.is_abstract = info->is_abstract;
  c->view.is_exposed = info->is_exposed;
  c->view.is_runtime = info->is_runtime;
  c->parent = parent;
  c->refcounted = parent->refcounted;
  c->library = library;
  // The struct is copied, so the caller may drop its own, but the functions and the userdata it
  // points to stay with the library and must outlast the class.
  c->info = *info;
  registry().active.push_back(std::move(c));
}

void classdb_register_extension_class_method(void* library, const void* class_name,
                                             const gde::GDExtensionClassMethodInfo* info) {
  constexpr const char* kWhere = "classdb_register_extension_class_method";
  if (!check_library(library, kWhere)) return;
  ClassInfo* cls = find_class(name_of(class_name));
  if (!cls || cls->builtin || cls->library != library) {
    error(fmt::format("{}: \"{}\" is not an extension class of this library", kWhere,
                      name_of(class_name)));
    return;
  }
  // A null info counts as an empty name and is refused just below, which is what lets the rest of
  // the function read info without another check.
  const std::string_view mname = info ? name_of(info->name) : std::string_view();
  if (mname.empty()) {
    error(fmt::format("{}: a method of {} without a name", kWhere, cls->name()));
    return;
  }
  // Looks at the methods of this class alone, so a child may register a name that its base has
  // too.
  if (std::ranges::any_of(cls->view.methods, [&](const Method& m) { return m.name == mname; })) {
    error(fmt::format("{}: {}.{} is already registered", kWhere, cls->name(), mname));
    return;
  }
  // The info arrays are required only when something will be read from them: a method without
  // arguments or result may leave both null.
  if (!info->call_func || !info->ptrcall_func ||
      (info->argument_count > 0 && !info->arguments_info) ||
      (info->has_return_value && !info->return_value_info)) {
    error(fmt::format("{}: {}.{} lacks a call entry or its argument infos", kWhere, cls->name(),
                      mname));
    return;
  }
  Method m;
  m.name = mname;
  m.flags = info->method_flags;
  m.has_return_value = info->has_return_value;
  if (info->has_return_value)
    m.result = copy_property(*info->return_value_info, info->return_value_metadata);
  for (uint32_t i = 0; i < info->argument_count; ++i)
    m.args.push_back(copy_property(info->arguments_info[i],
                                   info->arguments_metadata ? info->arguments_metadata[i] : 0));
  m.default_argument_count = info->default_argument_count;
  cls->view.methods.push_back(std::move(m));
  // Pushed together with the method above, because find_method uses one index for both vectors.
  cls->entries.push_back({info->call_func, info->ptrcall_func, info->method_userdata});
}

void classdb_unregister_extension_class(void* library, const void* name) {
  constexpr const char* kWhere = "classdb_unregister_extension_class";
  if (!check_library(library, kWhere)) return;
  Registry& r = registry();
  const auto it =
      std::ranges::find_if(r.active, [&](auto& c) { return c->name() == name_of(name); });
  if (it == r.active.end() || (*it)->builtin || (*it)->library != library) {
    error(
        fmt::format("{}: \"{}\" is not an extension class of this library", kWhere, name_of(name)));
    return;
  }
  // Searches the classes of all libraries. Removing a class that still has children would leave
  // their parent pointers on a record that no lookup finds.
  for (auto& c : r.active)
    if (c->parent == it->get()) {
      error(fmt::format("{}: {} still derives from {}", kWhere, c->name(), (*it)->name()));
      return;
    }
  // The move leaves an empty slot, which has to be erased at once, since every lookup reads
  // through each pointer in the list. The record stays retired even when no object uses it, until
  // the next forget_classes_of.
  r.retired.push_back(std::move(*it));
  r.active.erase(it);
}

// As the engine answers: an extension class has its nearest engine
// ancestor's tag, so a tag never tells an extension class from that ancestor
// or from another extension class with the same one.
void* classdb_get_class_tag(const void* name) {
  // Unknown names give null, because the loop does not start. For a class Child under Counter
  // under RefCounted, it climbs two steps and returns the record of RefCounted.
  ClassInfo* c = find_class(name_of(name));
  while (c && !c->builtin) c = c->parent;
  return c;
}

void* classdb_construct_object2(const void* name) {
  return construct_object(name_of(name), "classdb_construct_object2");
}

}  // namespace

void serve_classes(Table& t) {
  serve<gde::GDExtensionInterfaceClassdbRegisterExtensionClass5,
        &classdb_register_extension_class5>(t, "classdb_register_extension_class5");
  serve<gde::GDExtensionInterfaceClassdbRegisterExtensionClassMethod,
        &classdb_register_extension_class_method>(t, "classdb_register_extension_class_method");
  serve<gde::GDExtensionInterfaceClassdbUnregisterExtensionClass,
        &classdb_unregister_extension_class>(t, "classdb_unregister_extension_class");
  serve<gde::GDExtensionInterfaceClassdbGetClassTag, &classdb_get_class_tag>(
      t, "classdb_get_class_tag");
  serve<gde::GDExtensionInterfaceClassdbConstructObject2, &classdb_construct_object2>(
      t, "classdb_construct_object2");
}

}  // namespace host::detail

namespace host {

void* construct(std::string_view class_name) {
  detail::require_main_thread();
  return detail::construct_object(class_name, "construct");
}

// Replaces the whole list, so an empty one lifts all refusals. Classes already registered are not
// touched.
void refuse_classes(std::vector<std::string> names) {
  detail::require_main_thread();
  detail::registry().refused = std::move(names);
}

// Returns copies in the order of registration, so a list taken earlier does not show later
// changes.
std::vector<Class> classes() {
  detail::require_main_thread();
  std::vector<Class> out;
  for (auto& c : detail::registry().active)
    if (!c->builtin) out.push_back(c->view);
  return out;
}

}  // namespace host
