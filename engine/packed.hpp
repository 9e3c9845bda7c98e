// Packed arrays: contiguous arrays of one element type, copied on write.
// Copies share their data until one of them is written, as in the engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "engine/math_types.hpp"
#include "engine/string.hpp"
#include "engine/thread.hpp"

namespace engine {

template <typename T>
class PackedArray {
 public:
  using value_type = T;

  PackedArray() = default;
  PackedArray(std::initializer_list<T> init)
      : data_((require_main_thread(), std::make_shared<std::vector<T>>(init))) {}
  explicit PackedArray(std::vector<T> v)
      : data_((require_main_thread(), std::make_shared<std::vector<T>>(std::move(v)))) {}
  PackedArray(const PackedArray& o) : data_((require_main_thread(), o.data_)) {}
  PackedArray(PackedArray&&) noexcept = default;
  PackedArray& operator=(const PackedArray& o) {
    require_main_thread();
    data_ = o.data_;
    return *this;
  }
  PackedArray& operator=(PackedArray&&) noexcept = default;

  std::size_t size() const { return data_ ? data_->size() : 0; }
  bool is_empty() const { return size() == 0; }

  // Read access; index must be below size().
  const T& operator[](std::size_t i) const { return (*data_)[i]; }
  const T* ptr() const { return data_ ? data_->data() : nullptr; }
  const T* begin() const { return ptr(); }
  const T* end() const { return ptr() + size(); }

  // Write access: detaches from any copy first.
  T* ptrw() {
    detach();
    return data_->data();
  }
  void set(std::size_t i, const T& v) {
    detach();
    (*data_)[i] = v;
  }
  void push_back(const T& v) {
    detach();
    data_->push_back(v);
  }
  // New elements are value-initialised (zero).
  void resize(std::size_t n) {
    detach();
    data_->resize(n);
  }
  void clear() {
    require_main_thread();
    data_.reset();
  }

  // True when this array and `o` share one buffer (a copy not yet written).
  bool shares_with(const PackedArray& o) const { return data_ && data_ == o.data_; }

  friend bool operator==(const PackedArray& a, const PackedArray& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!(a[i] == b[i])) return false;
    return true;
  }

 private:
  void detach() {
    require_main_thread();
    if (!data_)
      data_ = std::make_shared<std::vector<T>>();
    else if (data_.use_count() > 1)
      data_ = std::make_shared<std::vector<T>>(*data_);
  }

  std::shared_ptr<std::vector<T>> data_;
};

using PackedByteArray = PackedArray<uint8_t>;
using PackedInt32Array = PackedArray<int32_t>;
using PackedFloat32Array = PackedArray<float>;
using PackedFloat64Array = PackedArray<double>;
using PackedStringArray = PackedArray<String>;
using PackedVector2Array = PackedArray<Vector2>;
using PackedVector3Array = PackedArray<Vector3>;
using PackedColorArray = PackedArray<Color>;

}  // namespace engine
