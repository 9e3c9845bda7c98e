// Packed arrays: the engine's contiguous arrays of one element type, held in
// the engine's storage. Copies share their data until one of them is written
// (the engine copies on write). Contents cross in bulk: `assign` sizes the
// array once and copies all elements in one go, `span` reads them in place.
//
// Every sizing goes through the engine's resize, whose answer is checked:
// when the engine cannot allocate, the array stays as it was and
// engine::AllocationFailure is thrown before anything is written
// (engine/allocation.hpp). Main thread only.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/math_types.hpp"
#include "engine/string.hpp"
#include "engine/variant_type.hpp"

namespace engine {

template <typename T>
struct PackedTraits;
template <>
struct PackedTraits<uint8_t> {
  static constexpr VariantType type = VariantType::PackedByteArray;
};
template <>
struct PackedTraits<int32_t> {
  static constexpr VariantType type = VariantType::PackedInt32Array;
};
template <>
struct PackedTraits<float> {
  static constexpr VariantType type = VariantType::PackedFloat32Array;
};
template <>
struct PackedTraits<double> {
  static constexpr VariantType type = VariantType::PackedFloat64Array;
};
template <>
struct PackedTraits<String> {
  static constexpr VariantType type = VariantType::PackedStringArray;
};
template <>
struct PackedTraits<Vector2> {
  static constexpr VariantType type = VariantType::PackedVector2Array;
};
template <>
struct PackedTraits<Vector3> {
  static constexpr VariantType type = VariantType::PackedVector3Array;
};
template <>
struct PackedTraits<Color> {
  static constexpr VariantType type = VariantType::PackedColorArray;
};

namespace packed_detail {
// The type-erased operations, implemented over the interface.
void make_default(void* self, VariantType t);
void make_copy(void* self, const void* from, VariantType t);
void destroy(void* self, VariantType t);
std::size_t size(const void* self, VariantType t);
// Resizes (new elements zero or empty); detaches a shared buffer. Throws
// AllocationFailure, the array as it was, when the engine refuses.
void resize(void* self, std::size_t n, VariantType t);
// Element 0 for reading / writing (writing detaches); reading gives null
// when empty; writing is asked of a non-empty array only (null throws).
const void* data(const void* self, VariantType t);
void* data_mut(void* self, VariantType t);
bool equal(const void* a, const void* b, VariantType t);
}  // namespace packed_detail

template <typename T>
class PackedArray {
 public:
  using value_type = T;
  static constexpr VariantType kType = PackedTraits<T>::type;

  PackedArray() { packed_detail::make_default(opaque_, kType); }
  PackedArray(std::initializer_list<T> init) : PackedArray() { assign(std::span<const T>(init.begin(), init.size())); }
  explicit PackedArray(std::span<const T> values) : PackedArray() { assign(values); }
  explicit PackedArray(const std::vector<T>& values) : PackedArray(std::span<const T>(values)) {}
  PackedArray(const PackedArray& o) { packed_detail::make_copy(opaque_, o.opaque_, kType); }
  PackedArray(PackedArray&& o) noexcept : PackedArray() { swap(o); }
  PackedArray& operator=(const PackedArray& o) {
    if (this != &o) {
      PackedArray tmp(o);
      swap(tmp);
    }
    return *this;
  }
  PackedArray& operator=(PackedArray&& o) noexcept {
    if (this != &o) swap(o);
    return *this;
  }
  ~PackedArray() { packed_detail::destroy(opaque_, kType); }

  // The element count (one engine call: hoist it out of loops, or use span).
  std::size_t size() const { return packed_detail::size(opaque_, kType); }
  bool is_empty() const { return size() == 0; }

  // Read access to all elements at once; empty for an empty array.
  std::span<const T> span() const {
    const std::size_t n = size();
    if (n == 0) return {};
    return {static_cast<const T*>(packed_detail::data(opaque_, kType)), n};
  }
  const T* ptr() const { return span().data(); }
  // One element; i must be below size().
  T operator[](std::size_t i) const { return span()[i]; }
  // Iteration over the elements in place (the array must not change).
  const T* begin() const { return span().data(); }
  const T* end() const {
    const std::span<const T> s = span();
    return s.data() + s.size();
  }

  // Write access (detaches from any copy first); null when empty.
  T* ptrw() { return size() == 0 ? nullptr : static_cast<T*>(packed_detail::data_mut(opaque_, kType)); }
  std::span<T> spanw() {
    const std::size_t n = size();
    if (n == 0) return {};
    return {static_cast<T*>(packed_detail::data_mut(opaque_, kType)), n};
  }
  void set(std::size_t i, const T& v) { spanw()[i] = v; }
  // New elements are zero (empty texts). Throws AllocationFailure, the
  // array unchanged, when the engine cannot allocate.
  void resize(std::size_t n) { packed_detail::resize(opaque_, n, kType); }
  void clear() { resize(0); }
  // Appends one element (sizes the array again: build large arrays with
  // assign). The value is copied first: it may live in this array.
  void push_back(const T& v) {
    T copy = v;
    const std::size_t n = size();
    resize(n + 1);
    spanw()[n] = std::move(copy);
  }
  // Replaces the contents with `values`: one resize, one bulk copy. When
  // the engine cannot allocate, the array keeps its old contents.
  void assign(std::span<const T> values) {
    resize(values.size());
    if (values.empty()) return;
    T* w = static_cast<T*>(packed_detail::data_mut(opaque_, kType));
    if constexpr (std::is_trivially_copyable_v<T>) {
      std::copy(values.begin(), values.end(), w);
    } else {
      for (std::size_t i = 0; i < values.size(); ++i) w[i] = values[i];
    }
  }

  friend bool operator==(const PackedArray& a, const PackedArray& b) {
    return packed_detail::equal(a.opaque_, b.opaque_, kType);
  }

  void swap(PackedArray& o) noexcept { std::swap(opaque_, o.opaque_); }

  void* raw() noexcept { return opaque_; }
  const void* raw() const noexcept { return opaque_; }

 private:
  alignas(8) unsigned char opaque_[16];
};

using PackedByteArray = PackedArray<uint8_t>;
using PackedInt32Array = PackedArray<int32_t>;
using PackedFloat32Array = PackedArray<float>;
using PackedFloat64Array = PackedArray<double>;
using PackedStringArray = PackedArray<String>;
using PackedVector2Array = PackedArray<Vector2>;
using PackedVector3Array = PackedArray<Vector3>;
using PackedColorArray = PackedArray<Color>;

static_assert(sizeof(PackedFloat32Array) == 16);

}  // namespace engine
