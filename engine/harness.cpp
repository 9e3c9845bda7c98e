/*
 * Calls registered methods by name without an engine behind them. Both call functions look the
 * method up in ClassDB and pass it to invoke, which takes the Variant path directly or builds
 * typed slots for the pointer path. A failure before or during the call comes back in the
 * Outcome's error code instead of as an exception of this code's own. Classes have to be
 * registered first, which load_library does by running the entry and its levels.
 */
#include "engine/harness.hpp"

#include <fmt/format.h>

#include "engine/errors.hpp"
#include "engine/thread.hpp"

namespace engine::harness {
namespace {

InterfaceFunction no_function(const char*) { return nullptr; }

Outcome invoke(const MethodBind* m, Object* self, const std::vector<Variant>& args, Path path) {
  Outcome out;
  if (path == Path::Variant) {
    std::vector<const Variant*> ptrs;
    ptrs.reserve(args.size());
    for (const auto& a : args) ptrs.push_back(&a);
    out.value = m->call(self, ptrs.data(), static_cast<int64_t>(args.size()), out.error);
    return out;
  }
  // The pointer call checks no count itself and would read past the end of a short slot array, so
  // a mismatch has to stop here. Two arguments for three parameters give TooFewArguments with
  // expected 3.
  const auto& params = m->args();
  if (args.size() != params.size()) {
    out.error.code = args.size() < params.size() ? CallError::Code::TooFewArguments
                                                 : CallError::Code::TooManyArguments;
    out.error.expected = static_cast<int>(params.size());
    print_error(fmt::format("{}.{}: {}", m->class_name(), m->name(),
                            call_error_name(out.error.code)));
    return out;
  }
  // Typed slots: each argument held as a Variant of the declared type; the
  // slot is its payload (the Variant itself for an any parameter).
  std::vector<Variant> held(args.size());
  // Slots point into `held`, which has its full size from the start, so no later conversion moves
  // a payload already pointed at.
  std::vector<const void*> slots(args.size());
  for (std::size_t i = 0; i < args.size(); ++i) {
    const ArgInfo& p = params[i];
    bool ok = true;
    if (p.any) {
      held[i] = args[i];
    } else if (p.type == VariantType::Object) {
      // Starts from an empty reference, so a nil argument reaches the method as a null object and
      // is refused there; any other non-object value fails here.
      held[i] = Variant::default_of(VariantType::Object);
      if (auto* r = args[i].get_if<Ref<Object>>())
        *held[i].get_if<Ref<Object>>() = *r;
      else
        ok = args[i].is_nil();
    } else {
      ok = args[i].convert_strict(p.type, held[i]);
    }
    if (!ok) {
      out.error.code = CallError::Code::InvalidArgument;
      // The index is kept 0-based in the error, while the printed text counts from 1.
      out.error.argument = static_cast<int>(i);
      out.error.expected_type = p.type;
      print_error(fmt::format("{}.{}: cannot convert argument {} ({}) from {} to {}",
                              m->class_name(), m->name(), i + 1, p.name, type_name(args[i].type()),
                              type_name(p.type)));
      return out;
    }
    slots[i] = p.any ? static_cast<const void*>(&held[i]) : held[i].payload();
  }
  // The pointer call writes into an already initialised value of the result type, so one is
  // prepared here; a method without a result gets a null `ret`.
  const ArgInfo& r = m->result();
  void* ret = nullptr;
  if (r.any) {
    ret = &out.value;
  } else if (r.type != VariantType::Nil) {
    out.value = Variant::default_of(r.type);
    ret = out.value.payload();
  }
  if (!m->ptrcall(self, slots.data(), ret)) {
    out.error.code = CallError::Code::Failed;
    // The prepared default, such as 0 for an int, must not pass for a result once the call has
    // failed.
    out.value = Variant();
    return out;
  }
  // A null object result reads as nil, as from the Variant call.
  if (auto* obj = out.value.get_if<Ref<Object>>(); obj && !*obj) out.value = Variant();
  return out;
}

Outcome no_method(std::string_view cls, std::string_view method) {
  Outcome out;
  out.error.code = CallError::Code::InvalidMethod;
  print_error(fmt::format("{}.{}: no such method", cls, method));
  return out;
}

}  // namespace

Ref<Object> create(std::string_view class_name) { return ClassDB::instantiate(class_name); }

Outcome call(const Ref<Object>& object, std::string_view method, const std::vector<Variant>& args,
             Path path) {
  if (!object) {
    Outcome out;
    out.error.code = CallError::Code::InstanceIsNull;
    print_error(fmt::format("call of {} on a null instance", method));
    return out;
  }
  const MethodBind* m = ClassDB::find_method(object->get_class(), method);
  if (!m) return no_method(object->get_class(), method);
  // A static method reached through an object runs without it, so the object is not bound for the
  // call.
  return invoke(m, m->is_static() ? nullptr : object.get(), args, path);
}

Outcome call_static(std::string_view class_name, std::string_view method,
                    const std::vector<Variant>& args, Path path) {
  const MethodBind* m = ClassDB::find_method(class_name, method);
  // An instance method named through its class counts as missing, because there is no object to
  // run it on.
  if (!m || !m->is_static()) return no_method(class_name, method);
  return invoke(m, nullptr, args, path);
}

Variant neutral_argument(const ArgInfo& arg) {
  if (arg.any) return Variant();
  if (arg.type == VariantType::Object) return Variant(ClassDB::instantiate(arg.class_name));
  return Variant::default_of(arg.type);
}

bool load_library(Entry entry) {
  // The static's initialiser runs once, so the first caller's entry decides the answer and an
  // entry passed later is ignored.
  static const bool loaded = [entry] {
    bind_main_thread();
    InitRecord record{};
    if (!entry(&no_function, nullptr, &record)) return false;
    // Levels run in ascending order, 0 to 3, and only after the entry has accepted and filled in
    // the record.
    for (int level = 0; level <= 3; ++level) record.initialize(record.userdata, static_cast<InitLevel>(level));
    return true;
  }();
  return loaded;
}

}  // namespace engine::harness
