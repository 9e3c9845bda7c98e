/*
 * Gives the host's Variant its behaviour by type and hands out functions that move typed values in
 * and out of it. dispatch turns a type tag into a C++ type, or into void for a type the host does
 * not hold, and copying, clearing and the look-ups go through it. A look-up returns a function
 * built for one type, or null after reporting an error. The returned functions that read a Variant
 * compare its tag with their own type before they touch the payload. Destinations are raw memory
 * filled by placement new, so failing paths still build a nil or default value there.
 */
#include "tests/host/variant.hpp"

#include <array>

#include <fmt/format.h>

#include "tests/host/objects.hpp"

namespace host::detail {

// The table is indexed by the tag's number, so its order has to follow the engine's enum,
// including the types the host does not hold.
std::string_view type_name(Type t) {
  // clang-format off
  static constexpr std::array<std::string_view, gde::GDEXTENSION_VARIANT_TYPE_VARIANT_MAX> kNames = {
      "Nil", "bool", "int", "float", "String", "Vector2", "Vector2i", "Rect2", "Rect2i", "Vector3",
      "Vector3i", "Transform2D", "Vector4", "Vector4i", "Plane", "Quaternion", "AABB", "Basis",
      "Transform3D", "Projection", "Color", "StringName", "NodePath", "RID", "Object", "Callable",
      "Signal", "Dictionary", "Array", "PackedByteArray", "PackedInt32Array", "PackedInt64Array",
      "PackedFloat32Array", "PackedFloat64Array", "PackedStringArray", "PackedVector2Array",
      "PackedVector3Array", "PackedColorArray", "PackedVector4Array",
  };
  // clang-format on
  const auto i = static_cast<std::size_t>(t);
  // A negative tag turns into a huge index here, so it gets "?" as well.
  return i < kNames.size() ? kNames[i] : std::string_view("?");
}

// True for nil and for the tags that dispatch maps to a C++ type.
bool held_type(Type t) {
  return t == kNil ||
         dispatch(t, [](auto tag) { return !std::is_void_v<typename decltype(tag)::type>; });
}

// Relies on the packed tags being consecutive. PackedVector4Array lies just past the end and is
// not included.
bool is_packed(Type t) { return t >= kPackedByte && t <= kPackedColor; }

// A type the host does not hold gives nil without an error, so callers that must refuse it have to
// check first.
Variant Variant::default_of(Type t) {
  return dispatch(t, [](auto tag) {
    using T = typename decltype(tag)::type;
    if constexpr (std::is_void_v<T>)
      return Variant();
    else
      return Variant(T());
  });
}

// T's copy constructor decides what is shared: a String gets its own node. For a type without a
// payload the tag is reset to nil, so it never names a value that was not built.
Variant::Variant(const Variant& o) : type_(o.type_) {
  dispatch(o.type(), [&](auto tag) {
    using T = typename decltype(tag)::type;
    if constexpr (std::is_void_v<T>)
      type_ = kNil;
    else
      new (data_) T(o.as<T>());
  });
}

void Variant::clear() {
  dispatch(type(), [&](auto tag) {
    using T = typename decltype(tag)::type;
    if constexpr (!std::is_void_v<T>) as<T>().~T();
  });
  // Set after the payload is destroyed; a second clear then finds nothing to destroy.
  type_ = kNil;
  std::memset(data_, 0, sizeof data_);
}

// Judges by the tag alone, so p has to point to readable memory. Nil passes.
bool valid_variant(const void* p, const char* where) {
  if (!p) {
    error(fmt::format("{}: null Variant", where));
    return false;
  }
  const Type t = Variant::at(p).type();
  if (held_type(t)) return true;
  error(fmt::format("{}: not a Variant the host made (type {})", where, static_cast<int32_t>(t)));
  return false;
}

namespace {

// Types with constructors and destructors for typed slots.
bool has_slot_functions(Type t) {
  // Numbers, vectors, colors and objects are left out, so asking for their slot constructors or
  // destructors reports an error and gives null.
  return t == kString || t == kStringName || t == kDictionary || t == kArray || is_packed(t);
}

void variant_new_copy(void* r_dest, const void* src) {
  if (!valid_variant(src, "variant_new_copy")) {
    // Built even on failure, because the caller will destroy the slot later.
    new (r_dest) Variant();
    return;
  }
  new (r_dest) Variant(Variant::at(src));
}

void variant_new_nil(void* r_dest) { new (r_dest) Variant(); }

// Ends the content only; the slot's memory belongs to the caller.
void variant_destroy(void* self) {
  if (!valid_variant(self, "variant_destroy")) return;
  Variant::at(self).~Variant();
}

gde::GDExtensionVariantType variant_get_type(const void* self) {
  return valid_variant(self, "variant_get_type") ? Variant::at(self).type() : kNil;
}

// ---- typed values in and out of Variants ----

template <typename T>
void from_type(void* r_variant, void* value) {
  if constexpr (std::is_same_v<T, ObjectRef>) {
    // The typed value of an object is a pointer to the object pointer.
    new (r_variant) Variant(ObjectRef(*static_cast<Object**>(value)));
  } else if constexpr (std::is_same_v<T, uint8_t>) {
    // Any nonzero byte becomes true, so the Variant does not keep odd bool values.
    new (r_variant) Variant(Variant::of_bool(*static_cast<const uint8_t*>(value) != 0));
  } else {
    // Stores a copy; the caller still owns the typed value and has to destroy it.
    new (r_variant) Variant(T(*static_cast<const T*>(value)));
  }
}

template <typename T>
void to_type(void* r_value, void* variant) {
  const Variant& v = Variant::at(variant);
  if constexpr (std::is_same_v<T, ObjectRef>) {
    // A raw pointer, no reference taken; nil reads as no object.
    Object* o = nullptr;
    if (v.type() == kObject)
      o = v.as<ObjectRef>().live();
    else if (v.type() != kNil)
      error(fmt::format("get_variant_to_type_constructor(Object): the Variant holds {}",
                        type_name(v.type())));
    *static_cast<Object**>(r_value) = o;
  } else {
    if (v.type() != type_of<T>) {
      error(fmt::format("get_variant_to_type_constructor({}): the Variant holds {}",
                        type_name(type_of<T>), type_name(v.type())));
      // The caller gets a constructed value even on a mismatch: reading a String as an int writes
      // 0.
      new (r_value) T();
      return;
    }
    new (r_value) T(v.as<T>());
  }
}

template <typename T>
void* internal_pointer(void* variant) {
  Variant& v = Variant::at(variant);
  if (v.type() != type_of<T>) {
    error(fmt::format("variant_get_ptr_internal_getter({}): the Variant holds {}",
                      type_name(type_of<T>), type_name(v.type())));
    return nullptr;
  }
  // Points into the Variant itself, so it is good only while that Variant stays in place and keeps
  // its type.
  return v.payload();
}

template <typename T>
void construct_default(void* base, const void* const*) {
  new (base) T();
}

template <typename T>
void construct_copy(void* base, const void* const* args) {
  new (base) T(*static_cast<const T*>(args[0]));
}

template <typename T>
void destruct(void* base) {
  static_cast<T*>(base)->~T();
}

// Shared by the look-ups. make gets the C++ type as an empty tag object and returns the function
// built for it. Both refusals, served being false and dispatch finding no type, end in the same
// error: a destructor for int reports type 2 (int) as not served.
template <typename Fn, typename Make>
Fn for_type(const char* what, Type t, bool served, Make make) {
  if (served) {
    Fn f = dispatch(t, [&](auto tag) -> Fn {
      using T = typename decltype(tag)::type;
      if constexpr (std::is_void_v<T>)
        return nullptr;
      else
        return make(std::type_identity<T>{});
    });
    if (f) return f;
  }
  error(fmt::format("{}: type {} ({}) is not served", what, static_cast<int32_t>(t), type_name(t)));
  return nullptr;
}

gde::GDExtensionVariantFromTypeConstructorFunc get_variant_from_type_constructor(Type t) {
  using Fn = gde::GDExtensionVariantFromTypeConstructorFunc;
  // Passing true leaves the decision to dispatch, so any type with a payload is served.
  return for_type<Fn>("get_variant_from_type_constructor", t, true, [](auto tag) {
    return guarded<Fn, &from_type<typename decltype(tag)::type>>();
  });
}

gde::GDExtensionTypeFromVariantConstructorFunc get_variant_to_type_constructor(Type t) {
  using Fn = gde::GDExtensionTypeFromVariantConstructorFunc;
  return for_type<Fn>("get_variant_to_type_constructor", t, true, [](auto tag) {
    return guarded<Fn, &to_type<typename decltype(tag)::type>>();
  });
}

gde::GDExtensionVariantGetInternalPtrFunc variant_get_ptr_internal_getter(Type t) {
  using Fn = gde::GDExtensionVariantGetInternalPtrFunc;
  return for_type<Fn>("variant_get_ptr_internal_getter", t, true, [](auto tag) {
    return guarded<Fn, &internal_pointer<typename decltype(tag)::type>>();
  });
}

gde::GDExtensionPtrConstructor variant_get_ptr_constructor(Type t, int32_t index) {
  using Fn = gde::GDExtensionPtrConstructor;
  // The index is checked only for types that have constructors; others fall through to the "not
  // served" error, which names the real reason.
  if (has_slot_functions(t) && (index < 0 || index > 1)) {
    error(
        fmt::format("variant_get_ptr_constructor: {} has no constructor {}", type_name(t), index));
    return nullptr;
  }
  return for_type<Fn>("variant_get_ptr_constructor", t, has_slot_functions(t), [index](auto tag) {
    using T = typename decltype(tag)::type;
    // Constructor 0 ignores its arguments, so they may be null; constructor 1 copies from args[0],
    // which must point to a live value of the same type.
    return index == 0 ? guarded<Fn, &construct_default<T>>() : guarded<Fn, &construct_copy<T>>();
  });
}

gde::GDExtensionPtrDestructor variant_get_ptr_destructor(Type t) {
  using Fn = gde::GDExtensionPtrDestructor;
  return for_type<Fn>("variant_get_ptr_destructor", t, has_slot_functions(t), [](auto tag) {
    return guarded<Fn, &destruct<typename decltype(tag)::type>>();
  });
}

}  // namespace

// Each entry ties a function to its interface type and the name it is served under.
void serve_variants(Table& t) {
  serve<gde::GDExtensionInterfaceVariantNewCopy, &variant_new_copy>(t, "variant_new_copy");
  serve<gde::GDExtensionInterfaceVariantNewNil, &variant_new_nil>(t, "variant_new_nil");
  serve<gde::GDExtensionInterfaceVariantDestroy, &variant_destroy>(t, "variant_destroy");
  serve<gde::GDExtensionInterfaceVariantGetType, &variant_get_type>(t, "variant_get_type");
  serve<gde::GDExtensionInterfaceGetVariantFromTypeConstructor, &get_variant_from_type_constructor>(
      t, "get_variant_from_type_constructor");
  serve<gde::GDExtensionInterfaceGetVariantToTypeConstructor, &get_variant_to_type_constructor>(
      t, "get_variant_to_type_constructor");
  serve<gde::GDExtensionInterfaceVariantGetPtrInternalGetter, &variant_get_ptr_internal_getter>(
      t, "variant_get_ptr_internal_getter");
  serve<gde::GDExtensionInterfaceVariantGetPtrConstructor, &variant_get_ptr_constructor>(
      t, "variant_get_ptr_constructor");
  serve<gde::GDExtensionInterfaceVariantGetPtrDestructor, &variant_get_ptr_destructor>(
      t, "variant_get_ptr_destructor");
}

}  // namespace host::detail
