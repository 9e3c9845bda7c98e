/*
 * Keeps a record of each class and method the library registers and describes them to the engine.
 * A class has to be registered before its methods, because add_method looks up the class record
 * and stores the MethodBind in it. The engine holds bare pointers to these records and passes them
 * back as userdata, so a record must live as long as its registration. The callbacks cast that
 * userdata back, run the class's or method's own code, and turn exceptions into printed reports
 * with a null object or a failed call.
 */
#include "engine/class_db.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <map>

#include <fmt/format.h>

#include "engine/allocation.hpp"
#include "engine/api.hpp"
#include "engine/errors.hpp"
#include "engine/names.hpp"

namespace engine {
namespace {

// Both members hold the same names: the map owns the records, the vector remembers the order of
// registration. The records sit behind unique_ptr, so their addresses survive changes to the map,
// and std::less<> allows lookups by string_view without building a string.
struct Registry {
  std::map<std::string, std::unique_ptr<ClassInfo>, std::less<>> classes;
  std::vector<std::string> order;
};

// Built at the first call, so it does not depend on the order in which static objects are
// constructed.
Registry& registry() {
  static Registry r;
  return r;
}

ClassInfo* find(std::string_view name) {
  auto& r = registry();
  auto it = r.classes.find(name);
  return it == r.classes.end() ? nullptr : it->second.get();
}

// ---- the callbacks the engine calls ----
// None lets an exception out, and none formats on its catch path.

void report_class_fault(const ClassInfo* info, const char* doing, const char* what) noexcept {
  // Built on the stack and cut at 767 characters, so putting the text together after a failed
  // allocation needs no further memory.
  char text[768];
  std::snprintf(text, sizeof text, "%s: cannot %s an object%s%s", info ? info->name.c_str() : "?", doing,
                what ? ": " : "", what ? what : "");
  print_error(text);
}

gde::GDExtensionObjectPtr create_instance(void* userdata, gde::GDExtensionBool /*notify*/) noexcept {
  auto* info = static_cast<ClassInfo*>(userdata);
  try {
    Object* instance = info->create();
    // The engine wants its own object here, not the library's instance, hence owner().
    return instance ? instance->owner() : nullptr;
  } catch (const std::exception& e) {
    report_class_fault(info, "create", e.what());
  } catch (...) {
    report_class_fault(info, "create", nullptr);
  }
  return nullptr;
}

void free_instance(void* /*userdata*/, gde::GDExtensionClassInstancePtr instance) noexcept {
  // The engine frees an object on the thread that let go of its last
  // reference. An instance's teardown may release engine values, so it is
  // held to the main thread like every call, whatever the class holds.
  // Destructors do not throw.
  require_main_thread();
  delete static_cast<Object*>(instance);
}

gde::GDExtensionClassInstancePtr recreate_instance(void* userdata, gde::GDExtensionObjectPtr object) noexcept {
  auto* info = static_cast<ClassInfo*>(userdata);
  try {
    // The engine already has the object in this case and asks for the instance to go with it, so
    // the result is returned as it is, without owner().
    return info->recreate(object);
  } catch (const std::exception& e) {
    report_class_fault(info, "recreate", e.what());
  } catch (...) {
    report_class_fault(info, "recreate", nullptr);
  }
  return nullptr;
}

void call_entry(void* userdata, gde::GDExtensionClassInstancePtr instance, const gde::GDExtensionConstVariantPtr* args,
                gde::GDExtensionInt argc, gde::GDExtensionVariantPtr ret, gde::GDExtensionCallError* error) noexcept {
  const auto* m = static_cast<const MethodBind*>(userdata);
  // Declared outside the try, so it is still in place while the handlers below report.
  const MethodScope scope(m->qualified_name());
  CallError e;
  try {
    // The engine's variants are read and written in place through these casts, which holds only
    // while Variant keeps the engine's memory layout.
    m->call(static_cast<Object*>(instance), reinterpret_cast<const Variant* const*>(args), argc,
            *static_cast<Variant*>(ret), e);
  } catch (const AllocationFailure& x) {
    // AllocationFailure is also a std::exception, so its handler has to come first; placed after
    // the general one it would never run, and exhausted memory would be reported as a fault.
    e.code = CallError::Code::Failed;
    m->report_failure(x.what());
  } catch (const std::exception& x) {
    e.code = CallError::Code::Failed;
    m->report_fault(x.what());
  } catch (...) {
    e.code = CallError::Code::Failed;
    m->report_fault(nullptr);
  }
  if (error) *error = to_engine(e);
}

void ptrcall_entry(void* userdata, gde::GDExtensionClassInstancePtr instance, const gde::GDExtensionConstTypePtr* args,
                   gde::GDExtensionTypePtr ret) noexcept {
  const auto* m = static_cast<const MethodBind*>(userdata);
  const MethodScope scope(m->qualified_name());
  try {
    // This route has neither an argument count nor an error slot, so a failure reaches the engine
    // only as the printed report.
    m->ptrcall(static_cast<Object*>(instance), args, ret);
  } catch (const AllocationFailure& x) {
    m->report_failure(x.what());
  } catch (const std::exception& x) {
    m->report_fault(x.what());
  } catch (...) {
    m->report_fault(nullptr);
  }
}

// Argument and result descriptions, alive while the engine reads them.
struct Property {
  StringName name;
  StringName class_name;
  String hint;
  // Points at the three strings above, so a Property must stay at one address while a copy of its
  // info is in use.
  gde::GDExtensionPropertyInfo info{};

  explicit Property(const ArgInfo& a) : name(std::string_view(a.name)), class_name(std::string_view(a.class_name)) {
    info.type = static_cast<gde::GDExtensionVariantType>(a.type);
    info.name = name.raw();
    info.class_name = class_name.raw();
    info.hint = 0;
    info.hint_string = hint.raw();
    // A plain Nil type reads as "no value"; the extra flag tells the engine that a Variant of
    // whatever type is meant.
    info.usage = a.any ? kUsageDefault | kUsageNilIsVariant : kUsageDefault;
  }
};

void register_with_engine(const ClassInfo& info, const MethodBind& m) {
  // Growing this vector moves the pointers, not the Property objects, so the infos already copied
  // into arg_infos stay valid.
  std::vector<std::unique_ptr<Property>> props;
  std::vector<gde::GDExtensionPropertyInfo> arg_infos;
  std::vector<gde::GDExtensionClassMethodArgumentMetadata> arg_meta;
  for (const ArgInfo& a : m.args()) {
    props.push_back(std::make_unique<Property>(a));
    arg_infos.push_back(props.back()->info);
    arg_meta.push_back(static_cast<gde::GDExtensionClassMethodArgumentMetadata>(a.meta));
  }
  Property result(m.result());
  StringName method_name{std::string_view(m.name())};
  gde::GDExtensionClassMethodInfo mi{};
  mi.name = method_name.raw();
  // The engine's field is a plain void*, but both entries cast it back to a const MethodBind. The
  // class record's methods list keeps the object alive.
  mi.method_userdata = const_cast<MethodBind*>(&m);
  mi.call_func = &call_entry;
  mi.ptrcall_func = &ptrcall_entry;
  mi.method_flags = m.flags();
  mi.has_return_value = m.has_result() ? 1 : 0;
  mi.return_value_info = &result.info;
  mi.return_value_metadata = static_cast<gde::GDExtensionClassMethodArgumentMetadata>(m.result().meta);
  mi.argument_count = static_cast<uint32_t>(arg_infos.size());
  // The two arrays run in parallel: with two arguments, the count is 2 and metadata 1 belongs to
  // argument 1.
  mi.arguments_info = arg_infos.empty() ? nullptr : arg_infos.data();
  mi.arguments_metadata = arg_meta.empty() ? nullptr : arg_meta.data();
  mi.default_argument_count = 0;
  mi.default_arguments = nullptr;
  api().classdb_register_extension_class_method(library_token(), name(info.name).raw(), &mi);
}

}  // namespace

bool ClassDB::register_class(std::string name_text, std::string base, std::function<Object*()> create,
                             std::function<Object*(gde::GDExtensionObjectPtr)> recreate) {
  require_main_thread();
  if (find(name_text)) {
    print_error(fmt::format("class {} is already registered", name_text));
    return false;
  }
  auto info = std::make_unique<ClassInfo>();
  info->name = name_text;
  info->base = std::move(base);
  info->create = std::move(create);
  info->recreate = std::move(recreate);

  gde::GDExtensionClassCreationInfo5 ci{};
  ci.is_virtual = 0;
  ci.is_abstract = 0;
  ci.is_exposed = 1;
  ci.is_runtime = 0;
  ci.create_instance_func = &create_instance;
  ci.free_instance_func = &free_instance;
  ci.recreate_instance_func = &recreate_instance;
  // Stays correct after the std::move into the map below, since that hands over ownership without
  // moving the ClassInfo.
  ci.class_userdata = info.get();
  // Everything that can throw comes before the engine holds the class: the
  // names, and the record that the engine's callbacks point at.
  const StringName& class_name = name(info->name);
  const StringName& base_name = name(info->base);
  auto& r = registry();
  // The order goes first because pop_back cannot throw, which makes it easy to undo if the map's
  // insertion does. If push_back itself throws, nothing has changed yet.
  r.order.push_back(name_text);
  try {
    r.classes.emplace(name_text, std::move(info));
  } catch (...) {
    r.order.pop_back();
    throw;
  }
  api().classdb_register_extension_class5(library_token(), class_name.raw(), base_name.raw(), &ci);
  // The engine has no answer to a registration; a class it took has a tag
  // (its engine parent's: a tag never tells the library's classes apart).
  if (!api().classdb_get_class_tag(class_name.raw())) {
    // The new name is still the last one, so pop_back removes the right entry. Erasing the record
    // also frees the ClassInfo that class_userdata pointed at.
    r.order.pop_back();
    r.classes.erase(r.classes.find(name_text));
    print_error(fmt::format("the engine did not take class {}", name_text));
    return false;
  }
  return true;
}

bool ClassDB::unregister_class(std::string_view name_text) {
  require_main_thread();
  auto& r = registry();
  auto pos = std::find(r.order.begin(), r.order.end(), name_text);
  if (pos == r.order.end()) return false;
  // The engine has to let go of the class before its record is erased below, since its userdata
  // pointers lead into that record. With the table unloaded, only the library's own record is
  // dropped.
  if (api_loaded()) api().classdb_unregister_extension_class(library_token(), name(name_text).raw());
  r.order.erase(pos);
  r.classes.erase(r.classes.find(name_text));
  return true;
}

bool ClassDB::add_method(std::unique_ptr<MethodBind> method) {
  require_main_thread();
  ClassInfo* info = find(method->class_name());
  if (!info) {
    print_error(fmt::format("method {} added to unregistered class {}", method->name(), method->class_name()));
    return false;
  }
  // Names are compared within this class alone, so there is no overloading by arguments. A refused
  // method is destroyed along with the parameter.
  for (const auto& m : info->methods) {
    if (m->name() == method->name()) {
      print_error(fmt::format("method {}.{} is already registered", info->name, method->name()));
      return false;
    }
  }
  // Kept before the engine holds it; dropped again if the registration
  // throws before reaching the engine.
  info->methods.push_back(std::move(method));
  try {
    // `method` is empty after the move, so the stored element is used.
    register_with_engine(*info, *info->methods.back());
  } catch (...) {
    info->methods.pop_back();
    throw;
  }
  return true;
}

std::vector<std::string> ClassDB::class_list() {
  require_main_thread();
  // Returns a copy in order of registration, so a caller can unregister classes while walking
  // through it.
  return registry().order;
}

const ClassInfo* ClassDB::get_class(std::string_view name_text) {
  require_main_thread();
  // Null for an unknown name; otherwise the pointer is good until the class is unregistered.
  return find(name_text);
}

}  // namespace engine
