// Calls into the library as the engine makes them when a script calls a
// method: through the method's call_func with Variant arguments, or through
// its ptrcall_func with typed slots built from the registered argument infos.
#include <fmt/format.h>

#include "tests/host/classes.hpp"
#include "tests/host/objects.hpp"
#include "tests/host/variant.hpp"

namespace host {
namespace {

using namespace host::detail;
using CallError = gde::GDExtensionCallError;

CallError refuse(gde::GDExtensionCallErrorType type, int32_t argument, int32_t expected,
                 std::string message) {
  error(std::move(message));
  return {type, argument, expected};
}

// The pointer call: each argument converted strictly to its declared type and
// held in a Variant whose payload is the typed slot (an any-Variant argument
// is passed as the Variant itself); the result comes back in an initialized
// value of the return type.
CallError pointer_call(const std::string& where, const Method& m, const MethodEntry& entry,
                       void* instance, const void* const* args, int64_t argc, Variant& out) {
  const auto want = static_cast<int64_t>(m.args.size());
  if (argc != want)
    return refuse(argc < want ? gde::GDEXTENSION_CALL_ERROR_TOO_FEW_ARGUMENTS
                              : gde::GDEXTENSION_CALL_ERROR_TOO_MANY_ARGUMENTS,
                  0, static_cast<int32_t>(want),
                  fmt::format("{}: {} arguments given, {} expected", where, argc, want));
  std::vector<Variant> held(m.args.size());
  std::vector<const void*> slots(m.args.size());
  for (std::size_t i = 0; i < m.args.size(); ++i) {
    const Property& p = m.args[i];
    const Variant& given = Variant::at(args[i]);
    if (p.type == kNil) {
      slots[i] = args[i];
      continue;
    }
    if (!convert(given, p.type, held[i]))
      return refuse(gde::GDEXTENSION_CALL_ERROR_INVALID_ARGUMENT, static_cast<int32_t>(i), p.type,
                    fmt::format("{}: cannot convert argument {} ({}) from {} to {}", where, i + 1,
                                p.name, type_name(given.type()), type_name(p.type)));
    slots[i] = held[i].payload();
  }
  Variant ret;
  void* r_ret = nullptr;
  if (m.has_return_value) {
    if (m.result.type != kNil && !held_type(m.result.type))
      return refuse(
          gde::GDEXTENSION_CALL_ERROR_INVALID_METHOD, 0, 0,
          fmt::format("{}: result type {} is not served", where, type_name(m.result.type)));
    ret = Variant::default_of(m.result.type);
    r_ret = m.result.type == kNil ? static_cast<void*>(&ret) : ret.payload();
  }
  entry.ptrcall_func(entry.userdata, instance, slots.data(), r_ret);
  if (ret.type() == kObject) {
    // The slot was a Ref: the result Variant takes over its reference, and a
    // null object reads as nil, as from the Variant call.
    ret.as<ObjectRef>().adopt();
    if (!ret.as<ObjectRef>().get()) ret = Variant();
  }
  out = std::move(ret);
  return {gde::GDEXTENSION_CALL_OK, 0, 0};
}

CallError invoke(const std::string& where, const Method& m, const MethodEntry& entry,
                 void* instance, const void* const* args, int64_t argc, Variant& out, Path path) {
  if (argc < 0 || (argc > 0 && !args))
    return refuse(gde::GDEXTENSION_CALL_ERROR_INVALID_METHOD, 0, 0,
                  fmt::format("{}: no arguments given", where));
  for (int64_t i = 0; i < argc; ++i)
    if (!valid_variant(args[i], where.c_str()))
      return {gde::GDEXTENSION_CALL_ERROR_INVALID_ARGUMENT, static_cast<int32_t>(i), kNil};
  if (path == Path::Pointer) return pointer_call(where, m, entry, instance, args, argc, out);
  CallError e{gde::GDEXTENSION_CALL_OK, 0, 0};
  entry.call_func(entry.userdata, instance, args, argc, &out, &e);
  return e;
}

}  // namespace

gde::GDExtensionCallError call(void* obj, std::string_view method, const void* const* args,
                               int64_t argc, void* r_result, Path path) {
  require_main_thread();
  Variant& out = *new (r_result) Variant();
  const std::string where = fmt::format("call of {}", method);
  Object* o = obj ? live_object(obj, where.c_str()) : nullptr;
  if (!o)
    return refuse(gde::GDEXTENSION_CALL_ERROR_INSTANCE_IS_NULL, 0, 0,
                  fmt::format("{}: no live instance to call it on", where));
  const MethodEntry* entry = nullptr;
  const Method* m = find_method(o->cls, method, &entry);
  if (!m)
    return refuse(gde::GDEXTENSION_CALL_ERROR_INVALID_METHOD, 0, 0,
                  fmt::format("{}.{}: no such method", o->cls->name(), method));
  const bool is_static = (m->flags & gde::GDEXTENSION_METHOD_FLAG_STATIC) != 0;
  const CallError e = invoke(fmt::format("{}.{}", o->cls->name(), method), *m, *entry,
                             is_static ? nullptr : o->instance, args, argc, out, path);
  if (e.error != gde::GDEXTENSION_CALL_OK) out = Variant();
  return e;
}

gde::GDExtensionCallError call_static(std::string_view class_name, std::string_view method,
                                      const void* const* args, int64_t argc, void* r_result,
                                      Path path) {
  require_main_thread();
  Variant& out = *new (r_result) Variant();
  const std::string where = fmt::format("{}.{}", class_name, method);
  const ClassInfo* cls = find_class(class_name);
  const MethodEntry* entry = nullptr;
  const Method* m = cls ? find_method(cls, method, &entry) : nullptr;
  if (!m)
    return refuse(gde::GDEXTENSION_CALL_ERROR_INVALID_METHOD, 0, 0, where + ": no such method");
  if ((m->flags & gde::GDEXTENSION_METHOD_FLAG_STATIC) == 0)
    return refuse(gde::GDEXTENSION_CALL_ERROR_INSTANCE_IS_NULL, 0, 0,
                  where + ": not static, needs an instance");
  const CallError e = invoke(where, *m, *entry, nullptr, args, argc, out, path);
  if (e.error != gde::GDEXTENSION_CALL_OK) out = Variant();
  return e;
}

}  // namespace host
