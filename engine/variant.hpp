// Variant: the engine's dynamically typed value, and the shared containers
// Dictionary and Array, all held in the engine's own storage and handled
// through its interface.
//
// Sharing: Dictionary and Array are handles to shared storage (a copy is the
// same container); packed arrays are copied on write; everything else is a
// plain value. Dictionary keeps insertion order, and setting an existing key
// keeps its place. What the engine cannot allocate throws
// engine::AllocationFailure with the container as it was
// (engine/allocation.hpp). Main thread only.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "engine/gdextension.hpp"
#include "engine/math_types.hpp"
#include "engine/object.hpp"
#include "engine/packed.hpp"
#include "engine/string.hpp"
#include "engine/thread.hpp"
#include "engine/variant_type.hpp"

namespace engine {

class Variant;
class Array;

// Insertion-ordered map from Variant to Variant, shared by reference.
class Dictionary {
 public:
  Dictionary();
  Dictionary(const Dictionary& o);
  Dictionary(Dictionary&& o) noexcept;
  Dictionary& operator=(const Dictionary& o);
  Dictionary& operator=(Dictionary&& o) noexcept;
  ~Dictionary();

  std::size_t size() const;
  bool is_empty() const { return size() == 0; }
  bool has(const Variant& key) const;
  // The value under key, or nil / `fallback` when absent.
  Variant get(const Variant& key) const;
  Variant get(const Variant& key, const Variant& fallback) const;
  // The value under key in the dictionary's storage, or null when absent;
  // valid until the dictionary changes.
  const Variant* find(const Variant& key) const;
  // Sets key to value; an existing key keeps its position.
  void set(const Variant& key, const Variant& value);
  // The value under key, inserted as nil at the end when absent.
  Variant& operator[](const Variant& key);
  bool erase(const Variant& key);
  void clear();
  // The keys in insertion order.
  Array keys() const;
  // The key and the value of entry i in insertion order (i below size());
  // each reads the keys afresh, so walk large dictionaries through keys().
  Variant key_at(std::size_t i) const;
  Variant value_at(std::size_t i) const;

  // A new dictionary with the same entries (values shared, not deep-copied).
  Dictionary duplicate() const;

  void* raw() noexcept { return opaque_; }
  const void* raw() const noexcept { return opaque_; }

 private:
  alignas(8) unsigned char opaque_[8];
};
static_assert(sizeof(Dictionary) == 8);

// Sequence of Variants, shared by reference.
class Array {
 public:
  Array();
  Array(const Array& o);
  Array(Array&& o) noexcept;
  Array& operator=(const Array& o);
  Array& operator=(Array&& o) noexcept;
  ~Array();

  std::size_t size() const;
  bool is_empty() const { return size() == 0; }
  // Element access; i must be below size() (beyond it: std::out_of_range).
  const Variant& operator[](std::size_t i) const;
  Variant& operator[](std::size_t i);
  // One more element, through a checked resize (size it once and set the
  // elements by index to build a long array).
  void push_back(const Variant& v);
  // New elements are nil.
  void resize(std::size_t n);
  void clear();

  Array duplicate() const;

  void* raw() noexcept { return opaque_; }
  const void* raw() const noexcept { return opaque_; }

 private:
  alignas(8) unsigned char opaque_[8];
};
static_assert(sizeof(Array) == 8);

template <typename T>
struct VariantTypeOf;
#define ZELK_VARIANT_TYPE_OF(T, VT) \
  template <>                       \
  struct VariantTypeOf<T> {         \
    static constexpr VariantType type = VariantType::VT; \
  };
ZELK_VARIANT_TYPE_OF(bool, Bool)
ZELK_VARIANT_TYPE_OF(int64_t, Int)
ZELK_VARIANT_TYPE_OF(double, Float)
ZELK_VARIANT_TYPE_OF(String, String)
ZELK_VARIANT_TYPE_OF(Vector2, Vector2)
ZELK_VARIANT_TYPE_OF(Vector2i, Vector2i)
ZELK_VARIANT_TYPE_OF(Rect2, Rect2)
ZELK_VARIANT_TYPE_OF(Vector3, Vector3)
ZELK_VARIANT_TYPE_OF(Color, Color)
ZELK_VARIANT_TYPE_OF(StringName, StringName)
ZELK_VARIANT_TYPE_OF(RID, RID)
ZELK_VARIANT_TYPE_OF(Dictionary, Dictionary)
ZELK_VARIANT_TYPE_OF(Array, Array)
#undef ZELK_VARIANT_TYPE_OF
template <typename T>
struct VariantTypeOf<PackedArray<T>> {
  static constexpr VariantType type = PackedArray<T>::kType;
};

class Variant {
 public:
  Variant();
  Variant(std::nullptr_t) : Variant() {}
  Variant(const Variant& o);
  Variant(Variant&& o) noexcept;
  Variant& operator=(const Variant& o);
  Variant& operator=(Variant&& o) noexcept;
  ~Variant();

  Variant(bool b);
  template <std::integral I>
    requires(!std::same_as<I, bool>)
  Variant(I i) : Variant(static_cast<int64_t>(i), 0) {}
  Variant(double d);
  // A 32-bit float is widened exactly (0.1f becomes 0.10000000149011612).
  Variant(float f) : Variant(static_cast<double>(f)) {}
  Variant(const char* s) : Variant(String(s)) {}
  Variant(std::string_view s) : Variant(String(s)) {}
  Variant(const std::string& s) : Variant(String(std::string_view(s))) {}
  Variant(const String& s);
  Variant(const StringName& s);
  Variant(Vector2 v);
  Variant(Vector2i v);
  Variant(Rect2 v);
  Variant(Vector3 v);
  Variant(Color v);
  Variant(RID v);
  // An object of the library's classes; a null handle gives nil.
  template <EngineObject T>
  Variant(const Ref<T>& r) : Variant() {
    if (r) set_object(r->owner());
  }
  // An engine object (a null handle gives nil).
  Variant(const ObjectHandle& o) : Variant() {
    if (o) set_object(o.get());
  }
  Variant(const Dictionary& d);
  Variant(const Array& a);
  template <typename T>
  Variant(const PackedArray<T>& a) : Variant() {
    set_typed(PackedArray<T>::kType, const_cast<void*>(a.raw()));
  }

  VariantType type() const;
  bool is_nil() const { return type() == VariantType::Nil; }

  // The payload in the Variant's storage when it holds a T, else null.
  template <typename T>
  const T* get_if() const {
    if (type() != VariantTypeOf<T>::type) return nullptr;
    return static_cast<const T*>(internal(VariantTypeOf<T>::type));
  }
  template <typename T>
  T* get_if() {
    if (type() != VariantTypeOf<T>::type) return nullptr;
    return static_cast<T*>(internal(VariantTypeOf<T>::type));
  }

  // The engine object held, or null (nil, another type, or a null object).
  gde::GDExtensionObjectPtr object() const;
  // The library's instance of class T held, or a null handle.
  template <EngineObject T>
  Ref<T> as_instance() const {
    return Ref<T>(instance_of<T>(object()));
  }

  // The default value of a type (false, 0, empty text, empty container, ...).
  static Variant default_of(VariantType t);

  // The engine's strict conversion of this value to type `to` into `out`;
  // false (and `out` untouched) when the engine does not allow it.
  bool convert_strict(VariantType to, Variant& out) const;

  // Equality as the engine compares values.
  friend bool operator==(const Variant& a, const Variant& b);
  std::size_t hash() const;
  // The engine's text of the value.
  std::string stringify() const;

  void* raw() noexcept { return opaque_; }
  const void* raw() const noexcept { return opaque_; }

  // A copy of the Variant in engine storage at `p`.
  static Variant copy_of(const void* p);

 private:
  Variant(int64_t i, int);  // the integer constructor
  void set_typed(VariantType t, void* value);
  void set_object(gde::GDExtensionObjectPtr o);
  const void* internal(VariantType t) const;
  void* internal(VariantType t);

  alignas(8) unsigned char opaque_[24];
};
static_assert(sizeof(Variant) == 24);

}  // namespace engine
