// Equality of values (as dictionary keys compare), their hashes, truth, and
// the comparison operators the interface serves.
#include <bit>
#include <functional>

#include <fmt/format.h>

#include "tests/host/containers.hpp"
#include "tests/host/objects.hpp"
#include "tests/host/variant.hpp"

namespace host::detail {
namespace {

// Containers nested deeper than this compare by identity, so that a
// container holding itself cannot recurse without end.
constexpr int kMaxDepth = 64;

// NaN equals NaN here, unlike with ==, so that a key holding NaN can be found again. 0 and -0 are
// equal. hash_float has to follow both rules.
bool same_float(double a, double b) { return a == b || (a != a && b != b); }

// Declared ahead because the two functions call each other: same goes through this one for the
// elements of arrays and dictionaries.
bool same_variant(const Variant& a, const Variant& b, int depth);

// The branch is chosen at compile time from the type, and depth matters for the containers alone.
// Floats inside vectors and colours go through same_float too, so a vector with a NaN equals its
// copy.
template <typename T>
bool same(const T& a, const T& b, int depth) {
  if constexpr (std::is_floating_point_v<T>) {
    return same_float(a, b);
  } else if constexpr (std::is_same_v<T, Vector2>) {
    return same_float(a.x, b.x) && same_float(a.y, b.y);
  } else if constexpr (std::is_same_v<T, Vector3>) {
    return same_float(a.x, b.x) && same_float(a.y, b.y) && same_float(a.z, b.z);
  } else if constexpr (std::is_same_v<T, Rect2>) {
    return same_float(a.x, b.x) && same_float(a.y, b.y) && same_float(a.w, b.w) &&
           same_float(a.h, b.h);
  } else if constexpr (std::is_same_v<T, Color>) {
    return same_float(a.r, b.r) && same_float(a.g, b.g) && same_float(a.b, b.b) &&
           same_float(a.a, b.a);
  } else if constexpr (std::is_same_v<T, Vector2i>) {
    return a.x == b.x && a.y == b.y;
  } else if constexpr (std::is_same_v<T, Rid>) {
    return a.id == b.id;
  } else if constexpr (std::is_same_v<T, ObjectRef>) {
    return a.get() == b.get();
  } else if constexpr (std::is_same_v<T, Array>) {
    // Two handles to one node are equal without a look inside, which also ends the comparison of
    // an array that holds itself with that same array.
    if (&a.node() == &b.node()) return true;
    const auto &x = a.items(), &y = b.items();
    // At depth 64 two separate arrays count as different even if their contents match. This is
    // what ends the recursion when two arrays each hold themselves.
    if (depth >= kMaxDepth || x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i)
      if (!same_variant(x[i], y[i], depth + 1)) return false;
    return true;
  } else if constexpr (std::is_same_v<T, Dictionary>) {
    // By content, whatever the order of insertion.
    if (&a.node() == &b.node()) return true;
    // With equal sizes it is enough to look up each key of a in b: keys do not repeat within a
    // dictionary, so b cannot have one left over.
    if (depth >= kMaxDepth || a.node().entries.size() != b.node().entries.size()) return false;
    for (const auto& e : a.node().entries) {
      const Variant* other = b.node().find(e->first);
      if (!other || !same_variant(e->second, *other, depth + 1)) return false;
    }
    return true;
  } else if constexpr (requires { typename T::Element; }) {
    // Shared storage is equal by definition, so the elements are not read.
    if (a.shares_with(b)) return true;
    const auto &x = a.read(), &y = b.read();
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i)
      if (!same(x[i], y[i], depth + 1)) return false;
    return true;
  } else {
    return a == b;  // integers, bool, texts
  }
}

bool same_variant(const Variant& a, const Variant& b, int depth) {
  // Values of different types are never equal: the integer 1 differs from the float 1.0, and a
  // String from a StringName with the same text. The casts below rely on this check, as they read
  // b as the type of a.
  if (a.type() != b.type()) return false;
  return dispatch(a.type(), [&](auto tag) {
    using T = typename decltype(tag)::type;
    if constexpr (std::is_void_v<T>)
      return true;
    else
      return same(a.as<T>(), b.as<T>(), depth);
  });
}

// The running hash goes into the result shifted as well as plain, so the order of the values
// matters: mixing x then y does not in general give the hash of y then x.
uint64_t mix(uint64_t h, uint64_t v) {
  return h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

uint64_t hash_float(double d) {
  // NaN has many bit patterns and they all compare equal in same_float, so they must share one
  // hash.
  if (d != d) return 0x7ff8000000000000ULL;
  if (d == 0) d = 0;  // -0 hashes as 0
  return std::bit_cast<uint64_t>(d);
}

}  // namespace

bool equal(const Variant& a, const Variant& b) { return same_variant(a, b, 0); }

// Keeps the rule that dictionary lookup needs: values that are equal have the same hash. The
// reverse need not hold, as equal() settles collisions. The type is the starting value, and a type
// without a branch below, such as Rect2 or Color, hashes by its type alone.
uint64_t hash(const Variant& v) {
  uint64_t h = static_cast<uint64_t>(v.type());
  dispatch(v.type(), [&](auto tag) {
    using T = typename decltype(tag)::type;
    if constexpr (std::is_void_v<T>) {
      return;
    } else {
      const T& x = v.as<T>();
      if constexpr (std::is_integral_v<T>) {
        h = mix(h, static_cast<uint64_t>(x));
      } else if constexpr (std::is_floating_point_v<T>) {
        h = mix(h, hash_float(x));
      } else if constexpr (std::is_same_v<T, String>) {
        h = mix(h, std::hash<std::u32string_view>()(x.chars()));
      } else if constexpr (std::is_same_v<T, StringName>) {
        h = mix(h, std::hash<std::string_view>()(x.view()));
      } else if constexpr (std::is_same_v<T, Vector2> || std::is_same_v<T, Vector3>) {
        // The z of a Vector3 is left out, so (1, 2, 3) and (1, 2, 9) share a hash and are told
        // apart by equal().
        h = mix(mix(h, hash_float(x.x)), hash_float(x.y));
      } else if constexpr (std::is_same_v<T, Vector2i>) {
        // Going through uint32_t keeps a negative coordinate to 32 bits: -1 is mixed in as
        // 4294967295.
        h = mix(mix(h, static_cast<uint32_t>(x.x)), static_cast<uint32_t>(x.y));
      } else if constexpr (std::is_same_v<T, Rid>) {
        h = mix(h, x.id);
      } else if constexpr (std::is_same_v<T, ObjectRef>) {
        // By address, as same compares objects: two objects with the same content are different
        // keys.
        h = mix(h, reinterpret_cast<uintptr_t>(x.get()));
      } else if constexpr (std::is_same_v<T, Array>) {
        h = mix(h, x.items().size());  // equal contents must hash alike: the size is enough
      } else if constexpr (std::is_same_v<T, Dictionary>) {
        h = mix(h, x.node().entries.size());
      } else if constexpr (requires { typename T::Element; }) {
        h = mix(h, x.size());
      }
    }
  });
  return h;
}

// Containers and texts are judged by being empty, not by what they hold: the string "0" and an
// array with a single null are true. An object is true while it is alive, so a reference to a
// freed one is false.
bool truthy(const Variant& v) {
  return dispatch(v.type(), [&](auto tag) -> bool {
    using T = typename decltype(tag)::type;
    if constexpr (std::is_void_v<T>) {
      return false;
    } else {
      const T& x = v.as<T>();
      // Arithmetic values come first and everything without a rule of its own ends in the
      // comparison with T{}. Color names its zero explicitly, with alpha 0 as well, so opaque
      // black is true.
      if constexpr (std::is_arithmetic_v<T>)
        return x != 0;  // NaN is true
      else if constexpr (std::is_same_v<T, String>)
        return !x.chars().empty();
      else if constexpr (std::is_same_v<T, StringName>)
        return !x.view().empty();
      else if constexpr (std::is_same_v<T, ObjectRef>)
        return x.live() != nullptr;
      else if constexpr (std::is_same_v<T, Array>)
        return !x.items().empty();
      else if constexpr (std::is_same_v<T, Dictionary>)
        return !x.node().entries.empty();
      else if constexpr (requires { typename T::Element; })
        return x.size() != 0;
      else if constexpr (std::is_same_v<T, Color>)
        return !same(x, Color{0, 0, 0, 0}, 0);
      else
        return !same(x, T{}, 0);  // a zero vector or handle is false
    }
  });
}

namespace {

void variant_evaluate(gde::GDExtensionVariantOperator op, const void* a, const void* b,
                      void* r_return, gde::GDExtensionBool* r_valid) {
  // The result slot is raw storage, so a Nil is built in it before any check. Every return below
  // then leaves a valid Variant for the caller to destroy.
  Variant& out = *new (r_return) Variant();
  const bool served =
      op == gde::GDEXTENSION_VARIANT_OP_EQUAL || op == gde::GDEXTENSION_VARIANT_OP_NOT_EQUAL;
  if (!served)
    error(fmt::format("variant_evaluate: operator {} is not served", static_cast<int32_t>(op)));
  if (!served || !valid_variant(a, "variant_evaluate") || !valid_variant(b, "variant_evaluate")) {
    // The caller may pass null for r_valid, here and on success, and then gets no word on whether
    // the result counts.
    if (r_valid) *r_valid = 0;
    return;
  }
  const bool eq = equal(Variant::at(a), Variant::at(b));
  // Not equal is the plain negation of equal, so it follows the same rules: NaN != NaN is false
  // here.
  out = Variant::of_bool(op == gde::GDEXTENSION_VARIANT_OP_EQUAL ? eq : !eq);
  if (r_valid) *r_valid = 1;
}

// An invalid Variant hashes to 0. The cast to the signed type keeps all 64 bits, so the result can
// be negative.
gde::GDExtensionInt variant_hash(const void* self) {
  return valid_variant(self, "variant_hash")
             ? static_cast<gde::GDExtensionInt>(hash(Variant::at(self)))
             : 0;
}

gde::GDExtensionBool variant_booleanize(const void* self) {
  return valid_variant(self, "variant_booleanize") && truthy(Variant::at(self));
}

// The operands are bare values of type T, not Variants, and the result is a single byte, 0 or 1.
// There is no type check here: the caller has to pass the types it asked the evaluator for.
template <typename T>
void typed_equal(const void* a, const void* b, void* r) {
  *static_cast<uint8_t*>(r) = same(*static_cast<const T*>(a), *static_cast<const T*>(b), 0);
}

gde::GDExtensionPtrOperatorEvaluator variant_get_ptr_operator_evaluator(
    gde::GDExtensionVariantOperator op, Type a, Type b) {
  using Fn = gde::GDExtensionPtrOperatorEvaluator;
  // Null tells the caller that there is no such evaluator, and no error line is written. Equality
  // is offered for two operands of the same type, which must be String, StringName or a packed
  // array.
  if (op != gde::GDEXTENSION_VARIANT_OP_EQUAL || a != b ||
      !(a == kString || a == kStringName || is_packed(a)))
    return nullptr;
  return dispatch(a, [](auto tag) -> Fn {
    using T = typename decltype(tag)::type;
    // The lambda is compiled for every type, Nil included, so the void case must exist even though
    // the check above keeps Nil out.
    if constexpr (std::is_void_v<T>)
      return nullptr;
    else
      return guarded<Fn, &typed_equal<T>>();
  });
}

}  // namespace

void serve_comparisons(Table& t) {
  serve<gde::GDExtensionInterfaceVariantEvaluate, &variant_evaluate>(t, "variant_evaluate");
  serve<gde::GDExtensionInterfaceVariantHash, &variant_hash>(t, "variant_hash");
  serve<gde::GDExtensionInterfaceVariantBooleanize, &variant_booleanize>(t, "variant_booleanize");
  serve<gde::GDExtensionInterfaceVariantGetPtrOperatorEvaluator,
        &variant_get_ptr_operator_evaluator>(t, "variant_get_ptr_operator_evaluator");
}

}  // namespace host::detail
