/*
 * Registers the "Counter" extension class through the interface and records what its methods
 * receive. counter_entry stores the library pointer and installs initialize and deinitialize,
 * which act at the scene level only. Each method has two entries, most of them sharing one body:
 * the Variant entry checks and converts its arguments, while the pointer entry reads typed slots
 * directly. Every entry counts its run in seen(), the record that tests read. A Counter is
 * attached to its object both as instance, which arrives as self in the entries, and as binding,
 * which counter_of looks up.
 */
#include "tests/host/test_class.hpp"

#include <memory>
#include <vector>

#include "tests/host/host.hpp"

namespace hosttest {
namespace {

// Set by counter_entry before anything else here runs. It is also the token under which bindings
// are stored, so create_instance and counter_of must use the same value.
gde::GDExtensionClassLibraryPtr g_library = nullptr;

// Only counts. The binding and the instance are the same Counter, which free_instance deletes;
// deleting it here too would free it twice.
void free_binding(void*, void*, void*) { ++seen().freed_bindings; }
gde::GDExtensionBool reference_binding(void*, void*, gde::GDExtensionBool) { return 1; }
// There is no create callback: a binding is made only by create_instance, never on lookup.
const gde::GDExtensionInstanceBindingCallbacks kBindingCallbacks = {nullptr, &free_binding,
                                                                    &reference_binding};

void* create_instance(void*, gde::GDExtensionBool) {
  const Name base("RefCounted"), cls("Counter");
  // Builds the parent class, not "Counter": constructing "Counter" is what leads here, so asking
  // for it again would recurse.
  void* obj = api().classdb_construct_object2(base.p());
  auto* c = new Counter{obj, 0};
  api().object_set_instance(obj, cls.p(), c);
  // Stores the same pointer a second time, as the binding, so that counter_of can get from an
  // object to its Counter.
  api().object_set_instance_binding(obj, g_library, c, &kBindingCallbacks);
  return obj;
}

void free_instance(void*, void* instance) {
  delete static_cast<Counter*>(instance);
  ++seen().freed_instances;
}

// ---- reading arguments in the Variant entry (strictly, as a binding would) ----

bool arg_as(const void* v, Type t, void* out, int index, gde::GDExtensionCallError* e) {
  // Converts by constructing a Variant of type t from the single argument v. If that is refused, e
  // names the argument's index and the wanted type, and out is not written.
  Var c;
  api().variant_destroy(c.p());
  gde::GDExtensionCallError ce{};
  api().variant_construct(t, c.p(), &v, 1, &ce);
  if (ce.error != gde::GDEXTENSION_CALL_OK) {
    *e = {gde::GDEXTENSION_CALL_ERROR_INVALID_ARGUMENT, index, t};
    return false;
  }
  // out must be raw storage. For a String it receives one that the caller has to destroy.
  c.to(t, out);
  return true;
}

// On a mismatch the expected count goes into the error's last field: 0 arguments where 1 is wanted
// gives "too few" with 1.
bool arity(int64_t argc, int64_t n, gde::GDExtensionCallError* e) {
  if (argc == n) return true;
  *e = {argc < n ? gde::GDEXTENSION_CALL_ERROR_TOO_FEW_ARGUMENTS
                 : gde::GDEXTENSION_CALL_ERROR_TOO_MANY_ARGUMENTS,
        0, static_cast<int32_t>(n)};
  return false;
}

void put(void* r_return, Type t, const void* value) {
  // r_return arrives as a live Variant, so it is destroyed before the constructor writes over it.
  // Entries that stop on an error never get here and leave it intact.
  api().variant_destroy(r_return);
  api().get_variant_from_type_constructor(t)(r_return, const_cast<void*>(value));
}

void put_string(void* r_return, const std::string& s) {
  Str str(s);
  put(r_return, kString, str.p());
}

// ---- the methods: a body, and its two entries ----

int64_t add(Counter* c, int64_t n) { return c->value += n; }
double scaled(Counter* c, double f) { return static_cast<double>(c->value) * f; }
// With value 5, prefix "n=" and loud set, this gives "n=5!".
std::string describe(Counter* c, const std::string& prefix, bool loud) {
  return prefix + std::to_string(c->value) + (loud ? "!" : "");
}
// Goes through the interface so that create_instance runs and attaches the Counter that counter_of
// then finds. The new object is returned as a bare pointer; the entries put it into a Variant or a
// Ref.
void* make(int64_t start) {
  const Name cls("Counter");
  void* obj = api().classdb_construct_object2(cls.p());
  counter_of(obj)->value = start;
  return obj;
}
int64_t absorb(Counter* c, void* other) {
  // Read while the call is running, so a test can see how many references the argument has at that
  // moment.
  seen().other_refs = host::reference_count(other);
  return c->value += counter_of(other)->value;
}

using E = gde::GDExtensionCallError;
using CArgs = const gde::GDExtensionConstVariantPtr*;
using PArgs = const gde::GDExtensionConstTypePtr*;

void add_call(void*, void* self, CArgs args, gde::GDExtensionInt argc, void* r, E* e) {
  // Counted before the checks, so refused calls count as well.
  ++seen().calls;
  int64_t n = 0;
  // The count is checked first because args[0] may be read only when there is an argument. On
  // failure the result is left alone and e says why.
  if (!arity(argc, 1, e) || !arg_as(args[0], kInt, &n, 0, e)) return;
  const int64_t v = add(static_cast<Counter*>(self), n);
  put(r, kInt, &v);
}
void add_ptr(void*, void* self, PArgs args, void* r) {
  ++seen().ptrcalls;
  // Pointer entries get no count or type to check: args[0] points straight at an int64_t. The
  // value is recorded first, then used.
  seen().i = *static_cast<const int64_t*>(args[0]);
  *static_cast<int64_t*>(r) = add(static_cast<Counter*>(self), seen().i);
}

void scaled_call(void*, void* self, CArgs args, gde::GDExtensionInt argc, void* r, E* e) {
  ++seen().calls;
  double f = 0;
  if (!arity(argc, 1, e) || !arg_as(args[0], kFloat, &f, 0, e)) return;
  const double v = scaled(static_cast<Counter*>(self), f);
  put(r, kFloat, &v);
}
void scaled_ptr(void*, void* self, PArgs args, void* r) {
  ++seen().ptrcalls;
  // Floats travel as double in the typed slots.
  seen().f = *static_cast<const double*>(args[0]);
  *static_cast<double*>(r) = scaled(static_cast<Counter*>(self), seen().f);
}

void describe_call(void*, void* self, CArgs args, gde::GDExtensionInt argc, void* r, E* e) {
  ++seen().calls;
  // Raw storage, which holds a String only once arg_as has succeeded.
  alignas(8) unsigned char prefix[8];
  uint8_t loud = 0;
  if (!arity(argc, 2, e) || !arg_as(args[0], kString, prefix, 0, e)) return;
  // The text is copied out and the String destroyed before the second argument is checked, so the
  // early return below has nothing left to release.
  const std::string p = [&] {
    const auto n = api().string_to_utf8_chars(prefix, nullptr, 0);
    std::string out(static_cast<std::size_t>(n), '\0');
    api().string_to_utf8_chars(prefix, out.data(), n);
    api().variant_get_ptr_destructor(kString)(prefix);
    return out;
  }();
  if (!arg_as(args[1], kBool, &loud, 1, e)) return;
  put_string(r, describe(static_cast<Counter*>(self), p, loud != 0));
}
void describe_ptr(void*, void* self, PArgs args, void* r) {
  ++seen().ptrcalls;
  // The String is measured, then read into the record itself, which describe uses as its prefix.
  const auto n = api().string_to_utf8_chars(args[0], nullptr, 0);
  seen().s.assign(static_cast<std::size_t>(n), '\0');
  api().string_to_utf8_chars(args[0], seen().s.data(), n);
  seen().b = *static_cast<const uint8_t*>(args[1]);
  // The result slot holds an initialized (empty) String: replace it.
  const std::string out = describe(static_cast<Counter*>(self), seen().s, seen().b != 0);
  api().variant_get_ptr_destructor(kString)(r);
  api().string_new_with_utf8_chars_and_len2(r, out.data(),
                                            static_cast<gde::GDExtensionInt>(out.size()));
}

void echo_call(void*, void* self, CArgs args, gde::GDExtensionInt argc, void* r, E* e) {
  ++seen().calls;
  // The method is called without an instance; with a non-null self the entry returns before
  // touching the result or the error.
  if (self || !arity(argc, 1, e)) return;
  api().variant_destroy(r);
  // The argument stays the caller's, and the result gets a copy of its own.
  api().variant_new_copy(r, args[0]);
}
void echo_ptr(void*, void*, PArgs args, void* r) {
  ++seen().ptrcalls;
  // Any-Variant argument and result: the slots are Variants themselves.
  api().variant_destroy(r);
  api().variant_new_copy(r, args[0]);
}

void make_call(void*, void*, CArgs args, gde::GDExtensionInt argc, void* r, E* e) {
  ++seen().calls;
  int64_t start = 0;
  if (!arity(argc, 1, e) || !arg_as(args[0], kInt, &start, 0, e)) return;
  void* obj = make(start);
  // Passes the address of the pointer, the typed form of an object.
  put(r, kObject, &obj);
}
void make_ptr(void*, void*, PArgs args, void* r) {
  ++seen().ptrcalls;
  // The result slot is an empty Ref: it takes its reference through the interface.
  api().ref_set_object(r, make(*static_cast<const int64_t*>(args[0])));
}

void absorb_call(void*, void* self, CArgs args, gde::GDExtensionInt argc, void* r, E* e) {
  ++seen().calls;
  if (!arity(argc, 1, e)) return;
  void* other = nullptr;
  // Checks the type itself and reads the pointer straight from the argument, without the temporary
  // Variant that arg_as would make.
  if (api().variant_get_type(args[0]) != kObject) {
    *e = {gde::GDEXTENSION_CALL_ERROR_INVALID_ARGUMENT, 0, kObject};
    return;
  }
  api().get_variant_to_type_constructor(kObject)(&other, const_cast<void*>(args[0]));
  const int64_t v = absorb(static_cast<Counter*>(self), other);
  put(r, kInt, &v);
}
void absorb_ptr(void*, void* self, PArgs args, void* r) {
  ++seen().ptrcalls;
  // The slot holds a Ref, not a bare object pointer, so the object is fetched through the
  // interface. An empty Ref gives -1 and leaves the Counter unchanged.
  void* other = api().ref_get_object(args[0]);
  *static_cast<int64_t*>(r) = other ? absorb(static_cast<Counter*>(self), other) : -1;
}

void reset_call(void*, void* self, CArgs, gde::GDExtensionInt argc, void*, E* e) {
  ++seen().calls;
  // There is no return value, so the result slot is not touched.
  if (arity(argc, 0, e)) static_cast<Counter*>(self)->value = 0;
}
void reset_ptr(void*, void* self, PArgs, void*) {
  ++seen().ptrcalls;
  static_cast<Counter*>(self)->value = 0;
}

// Describes one argument or return value. Type kNil stands for any Variant, and class_name is
// filled in only for objects of a given class.
struct Arg {
  const char* name;
  Type type;
  gde::GDExtensionClassMethodArgumentMetadata meta = gde::GDEXTENSION_METHOD_ARGUMENT_METADATA_NONE;
  const char* class_name = "";
};

void register_method(const char* name, uint32_t flags, gde::GDExtensionClassMethodCall call,
                     gde::GDExtensionClassMethodPtrCall ptrcall, std::vector<Arg> args,
                     const Arg* ret) {
  const Name cls("Counter"), method(name);
  // The property infos hold bare pointers to these names and hints, so they must live until the
  // registration call is done. Each sits behind a unique_ptr so its address stays put when the
  // vector grows.
  std::vector<std::unique_ptr<Name>> names;
  std::vector<std::unique_ptr<Str>> hints;
  const auto info = [&](const Arg& a) {
    names.push_back(std::make_unique<Name>(a.name));
    auto* n = names.back().get();
    names.push_back(std::make_unique<Name>(a.class_name));
    auto* c = names.back().get();
    hints.push_back(std::make_unique<Str>());
    // An any-Variant entry differs from a plain one only in its kNil type and in the last field.
    const bool any = a.type == kNil;
    return gde::GDExtensionPropertyInfo{
        a.type, const_cast<void*>(n->p()), const_cast<void*>(c->p()),
        0,      hints.back()->p(),         any ? 131072u : 6u};
  };
  std::vector<gde::GDExtensionPropertyInfo> infos;
  std::vector<gde::GDExtensionClassMethodArgumentMetadata> metas;
  // infos and metas are filled in step, one entry per argument, and completely before their data()
  // is taken below; a later push_back could move them.
  for (const Arg& a : args) {
    infos.push_back(info(a));
    metas.push_back(a.meta);
  }
  // Declared outside the branch because m points to it. When ret is null the method returns
  // nothing and m gets a null pointer instead.
  gde::GDExtensionPropertyInfo ret_info{};
  if (ret) ret_info = info(*ret);
  const gde::GDExtensionClassMethodInfo m{
      const_cast<void*>(method.p()),
      nullptr,
      call,
      ptrcall,
      flags,
      static_cast<gde::GDExtensionBool>(ret != nullptr),
      ret ? &ret_info : nullptr,
      ret ? ret->meta : gde::GDEXTENSION_METHOD_ARGUMENT_METADATA_NONE,
      static_cast<uint32_t>(infos.size()),
      infos.data(),
      metas.data(),
      0,
      nullptr};
  // Everything m points to is local and ends with this function, so it may be used only during
  // this call.
  api().classdb_register_extension_class_method(g_library, cls.p(), &m);
}

void initialize(void*, gde::GDExtensionInitializationLevel level) {
  // Called for each level, but the class is registered at the scene level alone.
  if (level != gde::GDEXTENSION_INITIALIZATION_SCENE) return;
  const Name cls("Counter"), parent("RefCounted");
  // Zeroed, so every callback not set below is null.
  gde::GDExtensionClassCreationInfo5 info{};
  info.is_exposed = 1;
  info.create_instance_func = &create_instance;
  info.free_instance_func = &free_instance;
  // The class comes first, since the methods below are registered on it by name.
  api().classdb_register_extension_class5(g_library, cls.p(), parent.p(), &info);
  using M = gde::GDExtensionClassMethodArgumentMetadata;
  constexpr M kI64 = gde::GDEXTENSION_METHOD_ARGUMENT_METADATA_INT_IS_INT64;
  constexpr M kF64 = gde::GDEXTENSION_METHOD_ARGUMENT_METADATA_REAL_IS_DOUBLE;
  // Return values carry no name; counter_ret also gives the class of the object that make returns.
  const Arg int_ret{"", kInt, kI64}, float_ret{"", kFloat, kF64}, string_ret{"", kString},
      any_ret{"", kNil},
      counter_ret{"", kObject, gde::GDEXTENSION_METHOD_ARGUMENT_METADATA_NONE, "Counter"};
  register_method("add", 1, &add_call, &add_ptr, {{"n", kInt, kI64}}, &int_ret);
  register_method("scaled", 5, &scaled_call, &scaled_ptr, {{"factor", kFloat, kF64}}, &float_ret);
  register_method("describe", 5, &describe_call, &describe_ptr,
                  {{"prefix", kString}, {"loud", kBool}}, &string_ret);
  register_method("echo", 33, &echo_call, &echo_ptr, {{"value", kNil}}, &any_ret);
  register_method("make", 33, &make_call, &make_ptr, {{"start", kInt, kI64}}, &counter_ret);
  register_method("absorb", 1, &absorb_call, &absorb_ptr,
                  {{"other", kObject, gde::GDEXTENSION_METHOD_ARGUMENT_METADATA_NONE, "Counter"}},
                  &int_ret);
  register_method("reset", 1, &reset_call, &reset_ptr, {}, nullptr);
}

void deinitialize(void*, gde::GDExtensionInitializationLevel level) {
  // Mirrors initialize, so the class is removed at the same level that added it.
  if (level != gde::GDEXTENSION_INITIALIZATION_SCENE) return;
  const Name cls("Counter");
  api().classdb_unregister_extension_class(g_library, cls.p());
}

}  // namespace

Seen& seen() {
  // One record for the whole process: counts add up across tests unless a test resets them through
  // the reference.
  static Seen s;
  return s;
}

// The getter passed in is not used, because api() looks functions up through host::getter.
gde::GDExtensionBool counter_entry(gde::GDExtensionInterfaceGetProcAddress,
                                   gde::GDExtensionClassLibraryPtr library,
                                   gde::GDExtensionInitialization* init) {
  // Must be stored before initialize runs, which registers the class under it.
  g_library = library;
  init->minimum_initialization_level = gde::GDEXTENSION_INITIALIZATION_SCENE;
  init->userdata = nullptr;
  init->initialize = &initialize;
  init->deinitialize = &deinitialize;
  return 1;
}

Counter* counter_of(void* obj) {
  // Null callbacks make this a pure lookup of the pointer that create_instance stored.
  return static_cast<Counter*>(api().object_get_instance_binding(obj, g_library, nullptr));
}

}  // namespace hosttest
