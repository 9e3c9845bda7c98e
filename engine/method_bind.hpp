// Method binding: one declaration of a method produces both of the engine's
// call entries, the pointer call (typed argument slots) and the Variant call
// (dynamic arguments), together with the method's registration data (flags,
// argument names, types and metadata).
//
// The kind of method decides its flags and how the object is bound:
//   const member function      read-only, flags 5 (normal | const), shared bind
//   non-const member function  mutating,  flags 1 (normal), exclusive bind
//   static or free function    static,    flags 33 (normal | static), no bind
//
// Parameter and result types and their engine types:
//   bool -> bool; int64_t -> int (64-bit metadata); int32_t -> int (32-bit);
//   double -> float (64-bit metadata); float -> float (32-bit metadata: the
//   engine's 64-bit value is rounded to 32 bits on entry); std::string ->
//   String (UTF-8 for the body); the engine value types as themselves;
//   Variant -> any; Finite<double> / Finite<float> -> float as above, a NaN
//   or infinite argument refused (engine/math_types.hpp); Ref<T> of a
//   registered class -> Object of class T (a parameter requires a live
//   object of that class; a null result is nil);
//   NativeRef<Tag> (a result only) -> Object of the engine class Tag names.
//
// Calls never let an exception escape: a fault in a body is printed to the
// engine's error output and the call reports failure; the object stays
// usable. A value the engine could not make (engine/allocation.hpp) fails
// the call the same way, reported as the method's own error
// ("ZelkWorld.height_grid: out of memory making a PackedFloat32Array of
// 16785409 elements") rather than as a fault. Object parameters are
// recognised from the library's own set of instances (engine/object.hpp): a
// foreign, freed or null object, or one of another of the library's
// classes, fails the conversion without the engine being asked anything
// about it.
#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <exception>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/allocation.hpp"
#include "engine/api.hpp"
#include "engine/errors.hpp"
#include "engine/object.hpp"
#include "engine/thread.hpp"
#include "engine/variant.hpp"

namespace engine {

// Argument metadata, as the engine names the width of ints and floats.
enum class ArgMeta : int32_t {
  None = 0,
  IntIsInt32 = 3,
  IntIsInt64 = 4,
  RealIsFloat = 9,
  RealIsDouble = 10,
};

inline constexpr uint32_t kMethodFlagNormal = 1;
inline constexpr uint32_t kMethodFlagConst = 4;
inline constexpr uint32_t kMethodFlagStatic = 32;

// Property usage of an argument or result: the default, and the flag that
// marks a nil-typed slot as "any Variant".
inline constexpr uint32_t kUsageDefault = 6;
inline constexpr uint32_t kUsageNilIsVariant = 131072;

struct ArgInfo {
  std::string name;  // empty for the result
  VariantType type = VariantType::Nil;
  ArgMeta meta = ArgMeta::None;
  std::string class_name;  // for Object: the required class
  bool any = false;        // a Variant of any type
};

// The outcome of one call as the binding layer sees it; the engine is told
// with its own call error (see to_engine).
struct CallError {
  enum class Code : uint8_t {
    Ok,
    InvalidMethod,
    InvalidArgument,
    TooManyArguments,
    TooFewArguments,
    InstanceIsNull,
    Failed,  // the object was bound in a conflicting way, or the body faulted
  };
  Code code = Code::Ok;
  int argument = -1;  // InvalidArgument: 0-based index
  int expected = 0;   // Too*Arguments: the parameter count
  VariantType expected_type = VariantType::Nil;
};

std::string_view call_error_name(CallError::Code c) noexcept;
// The engine's call error for an outcome. The engine has no code of its own
// for a call that failed inside (a conflicting bind or a fault): those are
// reported as an invalid method, after the binding layer printed the reason.
gde::GDExtensionCallError to_engine(const CallError& e) noexcept;

class MethodBind {
 public:
  virtual ~MethodBind() = default;

  const std::string& name() const { return name_; }
  const std::string& class_name() const { return class_; }
  // "Class.method": how the engine's error output names the method.
  const char* qualified_name() const noexcept { return qualified_.c_str(); }
  uint32_t flags() const { return flags_; }
  bool is_static() const { return (flags_ & kMethodFlagStatic) != 0; }
  bool is_const() const { return (flags_ & kMethodFlagConst) != 0; }
  const ArgInfo& result() const { return result_; }
  bool has_result() const { return has_result_; }
  const std::vector<ArgInfo>& args() const { return args_; }

  // The Variant call: exact argument count, strict conversion of each
  // argument, bind, run; the result is assigned to `ret` (an initialised
  // Variant; nil for none).
  virtual void call(Object* self, const Variant* const* args, int64_t argc, Variant& ret,
                    CallError& error) const = 0;
  // The pointer call: args[i] points at the typed slot of parameter i (a
  // double for float32), ret at an initialised value of the result type
  // (ignored for none). No count check. Returns false when the call failed,
  // leaving `ret` as it was (the neutral value the engine gave).
  virtual bool ptrcall(Object* self, const void* const* args, void* ret) const = 0;

  // A fault caught at the engine boundary (`what`: the exception's text, or
  // null when it had none). Neither allocates nor throws.
  void report_fault(const char* what, std::source_location where = std::source_location::current()) const noexcept;
  // A call that failed for a reason of its own ("out of memory making ..."),
  // reported as "Class.method: " and the reason. Neither allocates nor throws.
  void report_failure(const char* why, std::source_location where = std::source_location::current()) const noexcept;

 protected:
  std::string name_, class_, qualified_;
  uint32_t flags_ = kMethodFlagNormal;
  bool has_result_ = false;
  ArgInfo result_;
  std::vector<ArgInfo> args_;

  // Error reports name the class and the method, and the place in the
  // library that found the fault.
  void report(std::string_view what, std::source_location where = std::source_location::current()) const noexcept;
  // `given`: how the argument came ("String", "null", "ZelkNet", ...).
  void report_argument(int index, std::string_view given,
                       std::source_location where = std::source_location::current()) const noexcept;
  // An argument that converted but that the parameter does not take; `why`
  // completes "argument 2 (x) " ("is not finite: nan").
  void report_refused(int index, std::string_view why,
                      std::source_location where = std::source_location::current()) const noexcept;
  bool bind(Object* self, bool exclusive, CallError& error) const;

  // What a Variant argument holds, or what object a typed slot held, as the
  // error reports name it.
  static std::string_view describe(const Variant& given) noexcept;
  static std::string_view describe_object(gde::GDExtensionObjectPtr o) noexcept;
};

namespace detail {

template <typename T>
struct Codec;

// Values whose engine type is T itself, read from a Variant directly or
// through the engine's strict conversion.
template <typename T>
struct ValueCodec {
  static constexpr VariantType type = VariantTypeOf<T>::type;
  static constexpr ArgMeta meta = ArgMeta::None;
  static std::string class_name() { return {}; }
  static bool from_variant(const Variant& v, T& out) {
    if (const T* p = v.get_if<T>()) {
      out = *p;
      return true;
    }
    Variant c;
    if (!v.convert_strict(type, c)) return false;
    const T* p = c.get_if<T>();
    if (!p) return false;
    out = *p;
    return true;
  }
  static bool from_slot(const void* p, T& out) {
    out = *static_cast<const T*>(p);
    return true;
  }
  static Variant to_variant(T v) { return Variant(std::move(v)); }
  static void to_slot(void* p, T v) { *static_cast<T*>(p) = std::move(v); }
};

template <> struct Codec<int64_t> : ValueCodec<int64_t> {
  static constexpr ArgMeta meta = ArgMeta::IntIsInt64;
};
template <> struct Codec<double> : ValueCodec<double> {
  static constexpr ArgMeta meta = ArgMeta::RealIsDouble;
};
template <> struct Codec<String> : ValueCodec<String> {};
template <> struct Codec<StringName> : ValueCodec<StringName> {};
template <> struct Codec<Vector2> : ValueCodec<Vector2> {};
template <> struct Codec<Vector2i> : ValueCodec<Vector2i> {};
template <> struct Codec<Vector3> : ValueCodec<Vector3> {};
template <> struct Codec<Rect2> : ValueCodec<Rect2> {};
template <> struct Codec<Color> : ValueCodec<Color> {};
template <> struct Codec<RID> : ValueCodec<RID> {};
template <> struct Codec<Dictionary> : ValueCodec<Dictionary> {};
template <> struct Codec<Array> : ValueCodec<Array> {};
template <typename E> struct Codec<PackedArray<E>> : ValueCodec<PackedArray<E>> {};

// bool: a one-byte slot.
template <>
struct Codec<bool> : ValueCodec<bool> {
  static bool from_slot(const void* p, bool& out) {
    out = *static_cast<const uint8_t*>(p) != 0;
    return true;
  }
  static void to_slot(void* p, bool v) { *static_cast<uint8_t*>(p) = v ? 1 : 0; }
};

// float32: carried as the engine's 64-bit float, rounded on entry, widened
// exactly on return.
template <>
struct Codec<float> {
  static constexpr VariantType type = VariantType::Float;
  static constexpr ArgMeta meta = ArgMeta::RealIsFloat;
  static std::string class_name() { return {}; }
  static bool from_variant(const Variant& v, float& out) {
    double d;
    if (!Codec<double>::from_variant(v, d)) return false;
    out = to_float32(d);
    return true;
  }
  static bool from_slot(const void* p, float& out) {
    out = to_float32(*static_cast<const double*>(p));
    return true;
  }
  static Variant to_variant(float v) { return Variant(v); }
  static void to_slot(void* p, float v) { *static_cast<double*>(p) = v; }
};

// int32: carried as the engine's 64-bit int; out-of-range values wrap to
// the low 32 bits, as the engine's cast does.
template <>
struct Codec<int32_t> {
  static constexpr VariantType type = VariantType::Int;
  static constexpr ArgMeta meta = ArgMeta::IntIsInt32;
  static std::string class_name() { return {}; }
  static bool from_variant(const Variant& v, int32_t& out) {
    int64_t i;
    if (!Codec<int64_t>::from_variant(v, i)) return false;
    out = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(i)));
    return true;
  }
  static bool from_slot(const void* p, int32_t& out) {
    out = static_cast<int32_t>(static_cast<uint32_t>(*static_cast<const uint64_t*>(p)));
    return true;
  }
  static Variant to_variant(int32_t v) { return Variant(static_cast<int64_t>(v)); }
  static void to_slot(void* p, int32_t v) { *static_cast<int64_t*>(p) = v; }
};

// A float that must be finite: converted as the float, then refused when it
// is not finite.
template <std::floating_point F>
struct Codec<Finite<F>> : Codec<F> {
  static bool from_variant(const Variant& v, Finite<F>& out) { return Codec<F>::from_variant(v, out.value); }
  static bool from_slot(const void* p, Finite<F>& out) { return Codec<F>::from_slot(p, out.value); }
  // Why the value is refused; empty when it is taken.
  static std::string refusal(const Finite<F>& v) {
    if (std::isfinite(v.value)) return {};
    return std::isnan(v.value) ? "is not finite: nan" : v.value > 0 ? "is not finite: inf" : "is not finite: -inf";
  }
};

// Text for the body: the engine String's UTF-8.
template <>
struct Codec<std::string> {
  static constexpr VariantType type = VariantType::String;
  static constexpr ArgMeta meta = ArgMeta::None;
  static std::string class_name() { return {}; }
  static bool from_variant(const Variant& v, std::string& out) {
    if (const String* p = v.get_if<String>()) {
      out = p->utf8();
      return true;
    }
    if (const StringName* p = v.get_if<StringName>()) {
      out = p->utf8();
      return true;
    }
    return false;
  }
  static bool from_slot(const void* p, std::string& out) {
    out = static_cast<const String*>(p)->utf8();
    return true;
  }
  static Variant to_variant(std::string v) { return Variant(String(v)); }
  static void to_slot(void* p, std::string v) { *static_cast<String*>(p) = String(v); }
};

template <>
struct Codec<Variant> {
  static constexpr VariantType type = VariantType::Nil;
  static constexpr ArgMeta meta = ArgMeta::None;
  static constexpr bool any = true;
  static std::string class_name() { return {}; }
  static bool from_variant(const Variant& v, Variant& out) {
    out = v;
    return true;
  }
  static bool from_slot(const void* p, Variant& out) {
    out = *static_cast<const Variant*>(p);
    return true;
  }
  static Variant to_variant(Variant v) { return v; }
  static void to_slot(void* p, Variant v) { *static_cast<Variant*>(p) = std::move(v); }
};

// An object of one of the library's classes. Typed slots of objects are the
// engine's reference slots.
template <EngineObject T>
struct Codec<Ref<T>> {
  static constexpr VariantType type = VariantType::Object;
  static constexpr ArgMeta meta = ArgMeta::None;
  static std::string class_name() { return std::string(T::kClassName); }
  static bool accept(gde::GDExtensionObjectPtr o, Ref<T>& out) {
    T* t = instance_of<T>(o);
    if (!t) return false;  // null, or an object of another class
    out = Ref<T>(t);
    return static_cast<bool>(out);
  }
  static bool from_variant(const Variant& v, Ref<T>& out) { return accept(v.object(), out); }
  static bool from_slot(const void* p, Ref<T>& out) { return accept(api().ref_get_object(p), out); }
  static Variant to_variant(Ref<T> v) { return Variant(v); }
  static void to_slot(void* p, Ref<T> v) { api().ref_set_object(p, v ? v->owner() : nullptr); }
};

// An engine object made by the engine (a result only).
template <typename Tag>
struct Codec<NativeRef<Tag>> {
  static constexpr VariantType type = VariantType::Object;
  static constexpr ArgMeta meta = ArgMeta::None;
  static std::string class_name() { return std::string(Tag::kClassName); }
  static Variant to_variant(NativeRef<Tag> v) { return Variant(static_cast<const ObjectHandle&>(v)); }
  static void to_slot(void* p, NativeRef<Tag> v) { api().ref_set_object(p, v.get()); }
};

template <typename T>
ArgInfo arg_info(std::string name) {
  using C = Codec<T>;
  ArgInfo a;
  a.name = std::move(name);
  a.type = C::type;
  a.meta = C::meta;
  a.class_name = C::class_name();
  if constexpr (requires { C::any; }) a.any = C::any;
  return a;
}

template <typename F>
struct FnTraits;

enum class Kind { Static, ReadOnly, Mutating };

template <typename R, typename... A>
struct FnTraits<R (*)(A...)> {
  using Self = void;
  using Result = R;
  using Args = std::tuple<std::remove_cvref_t<A>...>;
  static constexpr Kind kind = Kind::Static;
};
template <typename R, typename... A>
struct FnTraits<R (*)(A...) noexcept> : FnTraits<R (*)(A...)> {};
template <typename C, typename R, typename... A>
struct FnTraits<R (C::*)(A...)> {
  using Self = C;
  using Result = R;
  using Args = std::tuple<std::remove_cvref_t<A>...>;
  static constexpr Kind kind = Kind::Mutating;
};
template <typename C, typename R, typename... A>
struct FnTraits<R (C::*)(A...) noexcept> : FnTraits<R (C::*)(A...)> {};
template <typename C, typename R, typename... A>
struct FnTraits<R (C::*)(A...) const> {
  using Self = C;
  using Result = R;
  using Args = std::tuple<std::remove_cvref_t<A>...>;
  static constexpr Kind kind = Kind::ReadOnly;
};
template <typename C, typename R, typename... A>
struct FnTraits<R (C::*)(A...) const noexcept> : FnTraits<R (C::*)(A...) const> {};

template <typename Fn>
inline constexpr std::size_t arity_v = std::tuple_size_v<typename FnTraits<Fn>::Args>;

// T is the class the method is registered on (the class of `self`).
template <typename T, typename Fn>
class MethodBindT final : public MethodBind {
  using Tr = FnTraits<Fn>;
  using Args = typename Tr::Args;
  using R = std::remove_cvref_t<typename Tr::Result>;
  static constexpr std::size_t N = std::tuple_size_v<Args>;
  static constexpr bool kVoid = std::is_void_v<R>;

 public:
  MethodBindT(std::string_view cls, std::string_view name, Fn fn, const std::vector<std::string>& names)
      : fn_(fn) {
    name_ = name;
    class_ = cls;
    qualified_ = class_ + "." + name_;
    flags_ = Tr::kind == Kind::Static     ? kMethodFlagNormal | kMethodFlagStatic
             : Tr::kind == Kind::ReadOnly ? kMethodFlagNormal | kMethodFlagConst
                                          : kMethodFlagNormal;
    if constexpr (!kVoid) {
      has_result_ = true;
      result_ = arg_info<R>("");
    }
    fill_args(names, std::make_index_sequence<N>{});
  }

  void call(Object* self, const Variant* const* args, int64_t argc, Variant& ret,
            CallError& error) const override {
    require_main_thread();
    error = CallError{};
    if (argc != static_cast<int64_t>(N)) {
      error.code = argc < static_cast<int64_t>(N) ? CallError::Code::TooFewArguments
                                                  : CallError::Code::TooManyArguments;
      error.expected = static_cast<int>(N);
      report(argc < static_cast<int64_t>(N) ? "too few arguments" : "too many arguments");
      return;
    }
    Args vals;
    if (!from_variants(args, vals, error, std::make_index_sequence<N>{})) return;
    run(self, vals, error, [&](auto&& r) {
      using V = std::remove_cvref_t<decltype(r)>;
      ret = Codec<V>::to_variant(std::move(r));
    });
  }

  bool ptrcall(Object* self, const void* const* args, void* ret) const override {
    require_main_thread();
    CallError error;
    Args vals;
    if (!from_slots(args, vals, error, std::make_index_sequence<N>{})) return false;
    run(self, vals, error, [&](auto&& r) {
      using V = std::remove_cvref_t<decltype(r)>;
      if (ret) Codec<V>::to_slot(ret, std::move(r));
    });
    return error.code == CallError::Code::Ok;
  }

 private:
  template <std::size_t... I>
  void fill_args(const std::vector<std::string>& names, std::index_sequence<I...>) {
    (args_.push_back(arg_info<std::tuple_element_t<I, Args>>(names[I])), ...);
  }

  // A converted argument that its parameter refuses fails the call as an
  // invalid argument.
  template <std::size_t I>
  bool taken(Args& vals, CallError& error) const {
    using A = std::tuple_element_t<I, Args>;
    if constexpr (requires { Codec<A>::refusal(std::get<I>(vals)); }) {
      const std::string why = Codec<A>::refusal(std::get<I>(vals));
      if (!why.empty()) {
        error.code = CallError::Code::InvalidArgument;
        error.argument = static_cast<int>(I);
        error.expected_type = Codec<A>::type;
        report_refused(static_cast<int>(I), why);
        return false;
      }
    }
    (void)vals, (void)error;
    return true;
  }

  template <std::size_t I>
  bool one_variant(const Variant* const* args, Args& vals, CallError& error) const {
    using A = std::tuple_element_t<I, Args>;
    if (Codec<A>::from_variant(*args[I], std::get<I>(vals))) return taken<I>(vals, error);
    error.code = CallError::Code::InvalidArgument;
    error.argument = static_cast<int>(I);
    error.expected_type = Codec<A>::type;
    // Nil where an object is expected is a null object.
    const bool null_object = Codec<A>::type == VariantType::Object && args[I]->type() == VariantType::Nil;
    report_argument(static_cast<int>(I), null_object ? std::string_view("null") : describe(*args[I]));
    return false;
  }
  template <std::size_t... I>
  bool from_variants(const Variant* const* args, Args& vals, CallError& error, std::index_sequence<I...>) const {
    (void)args, (void)vals, (void)error;  // unused for methods without parameters
    return (one_variant<I>(args, vals, error) && ...);
  }

  template <std::size_t I>
  bool one_slot(const void* const* args, Args& vals, CallError& error) const {
    using A = std::tuple_element_t<I, Args>;
    if (Codec<A>::from_slot(args[I], std::get<I>(vals))) return taken<I>(vals, error);
    error.code = CallError::Code::InvalidArgument;
    error.argument = static_cast<int>(I);
    error.expected_type = Codec<A>::type;
    // Only object slots can fail; the object is named without being held.
    if constexpr (Codec<A>::type == VariantType::Object)
      report_argument(static_cast<int>(I), describe_object(api().ref_get_object(args[I])));
    else
      report_argument(static_cast<int>(I), type_name(Codec<A>::type));
    return false;
  }
  template <std::size_t... I>
  bool from_slots(const void* const* args, Args& vals, CallError& error, std::index_sequence<I...>) const {
    (void)args, (void)vals, (void)error;
    return (one_slot<I>(args, vals, error) && ...);
  }

  // Binds the object, runs the body and hands its result to `sink`; a fault
  // is reported and the object released.
  template <typename Sink>
  void run(Object* self, Args& vals, CallError& error, Sink&& sink) const {
    if constexpr (Tr::kind == Kind::Static) {
      (void)self;
      guarded(error, [&] { invoke(vals, sink, [&](auto&&... a) { return fn_(std::move(a)...); }); });
    } else {
      using C = typename Tr::Self;
      T* obj = self ? dynamic_cast<T*>(self) : nullptr;
      if (!obj) {
        error.code = CallError::Code::InstanceIsNull;
        report("called without an instance of the class");
        return;
      }
      const bool exclusive = Tr::kind == Kind::Mutating;
      if (!bind(obj, exclusive, error)) return;
      // Released however the body ends.
      struct Release {
        T* obj;
        bool exclusive;
        ~Release() {
          if (exclusive)
            obj->release_exclusive();
          else
            obj->release_shared();
        }
      } release{obj, exclusive};
      guarded(error, [&] {
        invoke(vals, sink, [&](auto&&... a) { return (static_cast<C*>(obj)->*fn_)(std::move(a)...); });
      });
    }
  }

  template <typename Sink, typename Call>
  static void invoke(Args& vals, Sink& sink, Call&& call) {
    if constexpr (kVoid)
      std::apply(call, vals);
    else
      sink(std::apply(call, vals));
  }

  // Runs the body; a fault is reported without anything that could throw
  // again, so that the caller always releases the object.
  template <typename Body>
  void guarded(CallError& error, Body&& body) const noexcept {
    try {
      body();
    } catch (const AllocationFailure& e) {
      error.code = CallError::Code::Failed;
      report_failure(e.what());
    } catch (const CallFailed& e) {
      error.code = CallError::Code::Failed;
      report_failure(e.what());
    } catch (const std::bad_alloc&) {
      // Memory of the library's own ran out: not a broken assumption, and
      // the call can be tried again once memory is back.
      error.code = CallError::Code::Failed;
      report_failure("out of memory");
    } catch (const std::exception& e) {
      error.code = CallError::Code::Failed;
      report_fault(e.what());
    } catch (...) {
      error.code = CallError::Code::Failed;
      report_fault(nullptr);
    }
  }

  Fn fn_;
};

}  // namespace detail

// Builds the binding of `fn` as method `name` of class T; one name per
// parameter, checked at compile time.
template <typename T, typename Fn, typename... Names>
std::unique_ptr<MethodBind> make_method_bind(std::string_view name, Fn fn, Names... arg_names) {
  static_assert(sizeof...(Names) == detail::arity_v<Fn>, "give exactly one argument name per parameter");
  using Self = typename detail::FnTraits<Fn>::Self;
  static_assert(std::is_void_v<Self> || std::is_base_of_v<Self, T>, "a member function of the class or of a base");
  std::vector<std::string> names{std::string(arg_names)...};
  return std::make_unique<detail::MethodBindT<T, Fn>>(T::kClassName, name, fn, names);
}

}  // namespace engine
