// Variant: the engine's dynamically typed value, with the value types the
// library exchanges with the scripts, and the shared containers Dictionary
// and Array.
//
// Sharing: Dictionary and Array are handles to shared storage (a copy is the
// same container); packed arrays are copied on write; everything else is a
// plain value. Dictionary keeps insertion order, and setting an existing key
// keeps its place.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "engine/math_types.hpp"
#include "engine/object.hpp"
#include "engine/packed.hpp"
#include "engine/string.hpp"
#include "engine/thread.hpp"

namespace engine {

// Order matches the alternatives of Variant's storage.
enum class VariantType : uint8_t {
  Nil,
  Bool,
  Int,
  Float,
  String,
  Vector2,
  Vector2i,
  Rect2,
  Vector3,
  Color,
  StringName,
  RID,
  Object,
  Dictionary,
  Array,
  PackedByteArray,
  PackedInt32Array,
  PackedFloat32Array,
  PackedFloat64Array,
  PackedStringArray,
  PackedVector2Array,
  PackedVector3Array,
  PackedColorArray,
};
inline constexpr int kVariantTypeCount = 23;

// The engine's name of a type ("Nil", "bool", "int", "float", "String", ...).
std::string_view type_name(VariantType t);

class Variant;

// Insertion-ordered map from Variant to Variant, shared by reference.
class Dictionary {
 public:
  Dictionary();
  Dictionary(const Dictionary& o);
  Dictionary(Dictionary&&) noexcept = default;
  Dictionary& operator=(const Dictionary& o);
  Dictionary& operator=(Dictionary&&) noexcept = default;
  ~Dictionary();

  std::size_t size() const;
  bool is_empty() const { return size() == 0; }
  bool has(const Variant& key) const;
  // The value under key, or nil / `fallback` when absent.
  Variant get(const Variant& key) const;
  Variant get(const Variant& key, const Variant& fallback) const;
  // Sets key to value; an existing key keeps its position.
  void set(const Variant& key, Variant value);
  // The value under key, inserted as nil at the end when absent.
  Variant& operator[](const Variant& key);
  bool erase(const Variant& key);
  void clear();

  // Entries in insertion order; i must be below size().
  const Variant& key_at(std::size_t i) const;
  const Variant& value_at(std::size_t i) const;

  // A new dictionary with the same entries (values shared, not deep-copied).
  Dictionary duplicate() const;
  bool shares_with(const Dictionary& o) const { return impl_ == o.impl_; }

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// Sequence of Variants, shared by reference.
class Array {
 public:
  Array();
  Array(const Array& o);
  Array(Array&&) noexcept = default;
  Array& operator=(const Array& o);
  Array& operator=(Array&&) noexcept = default;
  ~Array();

  std::size_t size() const;
  bool is_empty() const { return size() == 0; }
  // Element access; i must be below size().
  const Variant& operator[](std::size_t i) const;
  Variant& operator[](std::size_t i);
  void push_back(Variant v);
  // New elements are nil.
  void resize(std::size_t n);
  void clear();

  Array duplicate() const;
  bool shares_with(const Array& o) const { return impl_ == o.impl_; }

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

template <typename T>
concept EngineObject = std::derived_from<T, Object>;

class Variant {
 public:
  using Storage =
      std::variant<std::monostate, bool, int64_t, double, String, Vector2, Vector2i, Rect2, Vector3,
                   Color, StringName, RID, Ref<Object>, Dictionary, Array, PackedByteArray,
                   PackedInt32Array, PackedFloat32Array, PackedFloat64Array, PackedStringArray,
                   PackedVector2Array, PackedVector3Array, PackedColorArray>;
  static_assert(std::variant_size_v<Storage> == kVariantTypeCount);

  Variant() noexcept = default;
  Variant(std::nullptr_t) noexcept {}
  Variant(const Variant& o) : v_((require_main_thread(), o.v_)) {}
  Variant(Variant&&) noexcept = default;
  Variant& operator=(const Variant& o) {
    require_main_thread();
    v_ = o.v_;
    return *this;
  }
  Variant& operator=(Variant&&) noexcept = default;
  ~Variant() = default;

  Variant(bool b) : v_((require_main_thread(), b)) {}
  template <std::integral I>
    requires(!std::same_as<I, bool>)
  Variant(I i) : v_((require_main_thread(), static_cast<int64_t>(i))) {}
  Variant(double d) : v_((require_main_thread(), d)) {}
  // A 32-bit float is widened exactly (0.1f becomes 0.10000000149011612).
  Variant(float f) : v_((require_main_thread(), static_cast<double>(f))) {}
  Variant(const char* s) : v_(String(s)) {}
  Variant(std::string_view s) : v_(String(s)) {}
  Variant(const std::string& s) : v_(String(std::string_view(s))) {}
  Variant(String s) : v_((require_main_thread(), std::move(s))) {}
  Variant(StringName s) : v_((require_main_thread(), std::move(s))) {}
  Variant(Vector2 v) : v_((require_main_thread(), v)) {}
  Variant(Vector2i v) : v_((require_main_thread(), v)) {}
  Variant(Rect2 v) : v_((require_main_thread(), v)) {}
  Variant(Vector3 v) : v_((require_main_thread(), v)) {}
  Variant(Color v) : v_((require_main_thread(), v)) {}
  Variant(RID v) : v_((require_main_thread(), v)) {}
  // A null object handle gives nil.
  template <EngineObject T>
  Variant(const Ref<T>& r) {
    require_main_thread();
    if (r) v_ = Ref<Object>(r);
  }
  Variant(Dictionary d) : v_((require_main_thread(), std::move(d))) {}
  Variant(Array a) : v_((require_main_thread(), std::move(a))) {}
  Variant(PackedByteArray a) : v_((require_main_thread(), std::move(a))) {}
  Variant(PackedInt32Array a) : v_((require_main_thread(), std::move(a))) {}
  Variant(PackedFloat32Array a) : v_((require_main_thread(), std::move(a))) {}
  Variant(PackedFloat64Array a) : v_((require_main_thread(), std::move(a))) {}
  Variant(PackedStringArray a) : v_((require_main_thread(), std::move(a))) {}
  Variant(PackedVector2Array a) : v_((require_main_thread(), std::move(a))) {}
  Variant(PackedVector3Array a) : v_((require_main_thread(), std::move(a))) {}
  Variant(PackedColorArray a) : v_((require_main_thread(), std::move(a))) {}

  VariantType type() const noexcept { return static_cast<VariantType>(v_.index()); }
  bool is_nil() const noexcept { return v_.index() == 0; }

  // The payload when the Variant holds a T, else null. The payload of an
  // Object Variant is a Ref<Object>.
  template <typename T>
  const T* get_if() const noexcept {
    return std::get_if<T>(&v_);
  }
  template <typename T>
  T* get_if() noexcept {
    return std::get_if<T>(&v_);
  }

  // Address of the payload, which is the typed slot of the engine's pointer
  // calls; null for nil.
  const void* payload() const noexcept;
  void* payload() noexcept;

  // The default value of a type (false, 0, empty text, empty container, ...).
  static Variant default_of(VariantType t);

  // The engine's strict argument conversion. Allowed pairs besides identity:
  // bool, int and float among themselves; String and StringName both ways;
  // Vector2 and Vector2i both ways; nil to Object (a null object); a packed
  // array to Array, and an Array to a packed array when every element
  // converts. Everything else fails.
  static bool can_convert_strict(VariantType from, VariantType to) noexcept;
  // Converts into `out`; false (and `out` untouched) when not allowed.
  bool convert_strict(VariantType to, Variant& out) const;

  // Equality as dictionary keys compare: same type and same value; floats
  // equal when both NaN, and 0 equals -0; containers by content; objects
  // by identity.
  friend bool operator==(const Variant& a, const Variant& b);
  std::size_t hash() const;

  const Storage& storage() const noexcept { return v_; }

 private:
  Storage v_;
};

}  // namespace engine
