// The engine's strict conversions between Variant types, and
// variant_construct on top of them.
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "tests/host/elements.hpp"
#include "tests/host/variant.hpp"

namespace host::detail {
namespace {

bool is_scalar(Type t) { return t == kBool || t == kInt || t == kFloat; }

// Truncation toward zero; NaN gives 0 and values out of range saturate.
template <typename I, typename F>
I truncate(F f) {
  // The largest int64_t becomes 2^63 as a double, and the added 1 is lost to rounding, so kTop is
  // the first value that no longer fits. Casting such a value would be undefined behaviour, hence
  // the range tests before the cast.
  constexpr F kTop = static_cast<F>(std::numeric_limits<I>::max()) + F(1);  // 2^bits, exact
  // Only NaN differs from itself.
  if (f != f) return 0;
  if (f >= kTop) return std::numeric_limits<I>::max();
  if (f <= -kTop) return std::numeric_limits<I>::min();
  return static_cast<I>(f);
}

// Fills in all three forms of the source, then returns the one asked for: 2.7 gives true, 2 or
// 2.7. Both types must be scalar, since a source that is neither bool nor int is read as a double.
Variant convert_scalar(const Variant& v, Type to) {
  bool b = false;
  int64_t i = 0;
  double d = 0;
  if (v.type() == kBool) {
    b = v.as<uint8_t>() != 0;
    i = b;
    d = b;
  } else if (v.type() == kInt) {
    i = v.as<int64_t>();
    b = i != 0;
    // Integers beyond 2^53 may be rounded here.
    d = static_cast<double>(i);
  } else {
    d = v.as<double>();
    b = d != 0;  // NaN is true
    i = truncate<int64_t>(d);
  }
  if (to == kBool) return Variant::of_bool(b);
  if (to == kInt) return Variant(i);
  return Variant(d);
}

template <typename T>
bool array_to_packed(const Array& a, Variant& out) {
  // Elements are collected aside and out is set only when all of them converted, so one unfit
  // element leaves out untouched.
  std::vector<T> items(a.items().size());
  for (std::size_t i = 0; i < items.size(); ++i)
    if (!element_from_variant(a.items()[i], items[i])) return false;
  out = Variant(Packed<T>(std::move(items)));
  return true;
}

template <typename T>
Variant packed_to_array(const Packed<T>& p) {
  Array a;
  a.items().reserve(p.size());
  for (const T& e : p.read()) a.items().push_back(element_to_variant(e));
  return Variant(std::move(a));
}

}  // namespace

bool can_convert_strict(Type from, Type to) {
  if (from == to) return true;
  if (is_scalar(from) && is_scalar(to)) return true;
  // Accepts the two types in either order, for conversions that work both ways.
  const auto pair = [&](Type a, Type b) {
    return (from == a && to == b) || (from == b && to == a);
  };
  // Nil to Object is listed in one direction only. Two different packed types do not convert into
  // each other directly, only by way of an Array.
  return pair(kString, kStringName) || pair(kVector2, kVector2i) ||
         (from == kNil && to == kObject) || (is_packed(from) && to == kArray) ||
         (from == kArray && is_packed(to));
}

Type element_type(Type packed) {
  return dispatch(packed, [](auto tag) {
    using T = typename decltype(tag)::type;
    // Chosen at compile time for each type: those with an Element member report its Variant type,
    // the rest answer nil.
    if constexpr (requires { typename T::Element; })
      return element_variant_type<typename T::Element>;
    else
      return kNil;
  });
}

// Sets out only on success; after a false answer it still holds its former value.
bool convert(const Variant& v, Type to, Variant& out) {
  const Type from = v.type();
  if (from == to) {
    out = v;
    return true;
  }
  if (!can_convert_strict(from, to)) return false;
  if (is_scalar(from)) {
    out = convert_scalar(v, to);
    return true;
  }
  // The check above leaves one possible source type for each text and vector target, so the cases
  // read v without testing its type again.
  switch (to) {
    case kString: out = Variant(String(decode_utf8(v.as<StringName>().view()))); return true;
    case kStringName: out = Variant(StringName(v.as<String>().utf8())); return true;
    case kVector2: {
      const Vector2i p = v.as<Vector2i>();
      out = Variant(Vector2{static_cast<float>(p.x), static_cast<float>(p.y)});
      return true;
    }
    // The fraction is cut toward zero, so (1.9, -1.9) becomes (1, -1); NaN and values out of range
    // follow truncate().
    case kVector2i: {
      const Vector2 p = v.as<Vector2>();
      out = Variant(Vector2i{truncate<int32_t>(p.x), truncate<int32_t>(p.y)});
      return true;
    }
    case kObject: out = Variant(ObjectRef()); return true;
    case kArray:
      return dispatch(from, [&](auto tag) {
        using T = typename decltype(tag)::type;
        if constexpr (requires { typename T::Element; }) {
          out = packed_to_array(v.as<T>());
          return true;
        } else {
          return false;
        }
      });
    // What remains is an Array going to a packed type.
    default:
      return dispatch(to, [&](auto tag) {
        using T = typename decltype(tag)::type;
        if constexpr (requires { typename T::Element; })
          return array_to_packed<typename T::Element>(v.as<Array>(), out);
        else
          return false;
      });
  }
}

namespace {

void variant_construct(Type type, void* r_base, const void* const* args, int32_t argc,
                       gde::GDExtensionCallError* r_error) {
  // r_base is raw memory. Constructing nil there first means that every path below, errors
  // included, leaves a valid Variant for the caller to destroy.
  Variant& out = *new (r_base) Variant();
  gde::GDExtensionCallError e{gde::GDEXTENSION_CALL_OK, 0, 0};
  if (!held_type(type)) {
    error(fmt::format("variant_construct: type {} ({}) is not served", static_cast<int32_t>(type),
                      type_name(type)));
    e.error = gde::GDEXTENSION_CALL_ERROR_INVALID_METHOD;
  } else if (argc == 0) {
    out = Variant::default_of(type);
  } else if (argc != 1) {
    // The host serves the default constructor and the one-argument conversions.
    e.error = gde::GDEXTENSION_CALL_ERROR_INVALID_METHOD;
  } else if (!valid_variant(args[0], "variant_construct") ||
             !convert(Variant::at(args[0]), type, out)) {
    out = Variant();
    // Names argument 0 as the unfit one and passes the requested type as the expected one.
    e = {gde::GDEXTENSION_CALL_ERROR_INVALID_ARGUMENT, 0, type};
  }
  // The caller may pass null when it does not want the error.
  if (r_error) *r_error = e;
}

gde::GDExtensionBool variant_can_convert_strict(Type from, Type to) {
  return can_convert_strict(from, to);
}

}  // namespace

void serve_conversions(Table& t) {
  serve<gde::GDExtensionInterfaceVariantConstruct, &variant_construct>(t, "variant_construct");
  serve<gde::GDExtensionInterfaceVariantCanConvertStrict, &variant_can_convert_strict>(
      t, "variant_can_convert_strict");
}

}  // namespace host::detail
