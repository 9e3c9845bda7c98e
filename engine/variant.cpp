#include "engine/variant.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <functional>

#include <tsl/ordered_map.h>

namespace engine {
namespace {

// Containers nested deeper than this compare by identity (a container that
// holds itself must not recurse forever).
constexpr int kMaxCompareDepth = 64;

struct KeyHash {
  std::size_t operator()(const Variant& v) const { return v.hash(); }
};
struct KeyEq {
  bool operator()(const Variant& a, const Variant& b) const { return a == b; }
};

bool float_equal(double a, double b) { return a == b || (a != a && b != b); }

std::size_t mix(std::size_t h, std::size_t v) {
  return h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

std::size_t hash_float(double d) {
  if (d != d) return 0x7ff8;
  if (d == 0) d = 0;  // -0 hashes as 0
  return std::hash<uint64_t>()(std::bit_cast<uint64_t>(d));
}

bool equal(const Variant& a, const Variant& b, int depth);

template <typename T>
bool packed_equal(const PackedArray<T>& a, const PackedArray<T>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if constexpr (std::is_floating_point_v<T>) {
      if (!float_equal(a[i], b[i])) return false;
    } else if (!(a[i] == b[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace

struct Dictionary::Impl {
  tsl::ordered_map<Variant, Variant, KeyHash, KeyEq> map;
};

struct Array::Impl {
  std::vector<Variant> items;
};

namespace {

bool equal(const Variant& a, const Variant& b, int depth) {
  if (a.type() != b.type()) return false;
  return std::visit(
      [&](const auto& x) -> bool {
        using T = std::decay_t<decltype(x)>;
        const T& y = *b.get_if<T>();
        if constexpr (std::is_same_v<T, std::monostate>) {
          return true;
        } else if constexpr (std::is_same_v<T, double>) {
          return float_equal(x, y);
        } else if constexpr (std::is_same_v<T, Dictionary>) {
          if (x.shares_with(y)) return true;
          if (depth >= kMaxCompareDepth || x.size() != y.size()) return false;
          for (std::size_t i = 0; i < x.size(); ++i) {
            if (!equal(x.key_at(i), y.key_at(i), depth + 1)) return false;
            if (!equal(x.value_at(i), y.value_at(i), depth + 1)) return false;
          }
          return true;
        } else if constexpr (std::is_same_v<T, Array>) {
          if (x.shares_with(y)) return true;
          if (depth >= kMaxCompareDepth || x.size() != y.size()) return false;
          for (std::size_t i = 0; i < x.size(); ++i)
            if (!equal(x[i], y[i], depth + 1)) return false;
          return true;
        } else if constexpr (std::is_same_v<T, PackedFloat32Array> ||
                             std::is_same_v<T, PackedFloat64Array>) {
          return packed_equal(x, y);
        } else {
          return x == y;
        }
      },
      a.storage());
}

template <typename T>
bool array_to_packed(const Array& a, VariantType elem, Variant& out) {
  PackedArray<T> p;
  p.resize(a.size());
  T* w = p.ptrw();
  for (std::size_t i = 0; i < a.size(); ++i) {
    Variant e;
    if (!a[i].convert_strict(elem, e)) return false;
    if constexpr (std::is_same_v<T, uint8_t> || std::is_same_v<T, int32_t>) {
      // Packed integer arrays keep the low bits, as the engine stores them.
      w[i] = static_cast<T>(*e.get_if<int64_t>());
    } else if constexpr (std::is_same_v<T, float>) {
      w[i] = to_float32(*e.get_if<double>());
    } else {
      w[i] = *e.get_if<T>();
    }
  }
  out = Variant(std::move(p));
  return true;
}

template <typename T>
struct IsPacked : std::false_type {};
template <typename E>
struct IsPacked<PackedArray<E>> : std::true_type {};

template <typename T>
Array packed_to_array(const PackedArray<T>& p) {
  Array a;
  a.resize(p.size());
  for (std::size_t i = 0; i < p.size(); ++i) a[i] = Variant(p[i]);
  return a;
}

}  // namespace

std::string_view type_name(VariantType t) {
  static constexpr std::array<std::string_view, kVariantTypeCount> kNames = {
      "Nil",
      "bool",
      "int",
      "float",
      "String",
      "Vector2",
      "Vector2i",
      "Rect2",
      "Vector3",
      "Color",
      "StringName",
      "RID",
      "Object",
      "Dictionary",
      "Array",
      "PackedByteArray",
      "PackedInt32Array",
      "PackedFloat32Array",
      "PackedFloat64Array",
      "PackedStringArray",
      "PackedVector2Array",
      "PackedVector3Array",
      "PackedColorArray",
  };
  auto i = static_cast<std::size_t>(t);
  return i < kNames.size() ? kNames[i] : std::string_view("?");
}

// ---- Dictionary ----

Dictionary::Dictionary() : impl_((require_main_thread(), std::make_shared<Impl>())) {}
Dictionary::Dictionary(const Dictionary& o) : impl_((require_main_thread(), o.impl_)) {}
Dictionary& Dictionary::operator=(const Dictionary& o) {
  require_main_thread();
  impl_ = o.impl_;
  return *this;
}
Dictionary::~Dictionary() = default;

std::size_t Dictionary::size() const {
  require_main_thread();
  return impl_ ? impl_->map.size() : 0;
}

bool Dictionary::has(const Variant& key) const {
  require_main_thread();
  return impl_ && impl_->map.count(key) != 0;
}

Variant Dictionary::get(const Variant& key) const { return get(key, Variant()); }

Variant Dictionary::get(const Variant& key, const Variant& fallback) const {
  require_main_thread();
  if (!impl_) return fallback;
  auto it = impl_->map.find(key);
  return it == impl_->map.end() ? fallback : it->second;
}

void Dictionary::set(const Variant& key, Variant value) {
  (*this)[key] = std::move(value);
}

Variant& Dictionary::operator[](const Variant& key) {
  require_main_thread();
  if (!impl_) impl_ = std::make_shared<Impl>();
  return impl_->map[key];
}

bool Dictionary::erase(const Variant& key) {
  require_main_thread();
  return impl_ && impl_->map.erase(key) != 0;
}

void Dictionary::clear() {
  require_main_thread();
  if (impl_) impl_->map.clear();
}

const Variant& Dictionary::key_at(std::size_t i) const {
  require_main_thread();
  return impl_->map.nth(i)->first;
}

const Variant& Dictionary::value_at(std::size_t i) const {
  require_main_thread();
  return impl_->map.nth(i)->second;
}

Dictionary Dictionary::duplicate() const {
  require_main_thread();
  Dictionary d;
  if (impl_) d.impl_->map = impl_->map;
  return d;
}

// ---- Array ----

Array::Array() : impl_((require_main_thread(), std::make_shared<Impl>())) {}
Array::Array(const Array& o) : impl_((require_main_thread(), o.impl_)) {}
Array& Array::operator=(const Array& o) {
  require_main_thread();
  impl_ = o.impl_;
  return *this;
}
Array::~Array() = default;

std::size_t Array::size() const {
  require_main_thread();
  return impl_ ? impl_->items.size() : 0;
}

const Variant& Array::operator[](std::size_t i) const {
  require_main_thread();
  return impl_->items[i];
}

Variant& Array::operator[](std::size_t i) {
  require_main_thread();
  return impl_->items[i];
}

void Array::push_back(Variant v) {
  require_main_thread();
  if (!impl_) impl_ = std::make_shared<Impl>();
  impl_->items.push_back(std::move(v));
}

void Array::resize(std::size_t n) {
  require_main_thread();
  if (!impl_) impl_ = std::make_shared<Impl>();
  impl_->items.resize(n);
}

void Array::clear() {
  require_main_thread();
  if (impl_) impl_->items.clear();
}

Array Array::duplicate() const {
  require_main_thread();
  Array a;
  if (impl_) a.impl_->items = impl_->items;
  return a;
}

// ---- Variant ----

const void* Variant::payload() const noexcept {
  return std::visit(
      [](const auto& x) -> const void* {
        if constexpr (std::is_same_v<std::decay_t<decltype(x)>, std::monostate>)
          return nullptr;
        else
          return &x;
      },
      v_);
}

void* Variant::payload() noexcept {
  return const_cast<void*>(static_cast<const Variant*>(this)->payload());
}

Variant Variant::default_of(VariantType t) {
  require_main_thread();
  Variant v;
  switch (t) {
    case VariantType::Nil: break;
    case VariantType::Bool: v.v_ = false; break;
    case VariantType::Int: v.v_ = int64_t{0}; break;
    case VariantType::Float: v.v_ = 0.0; break;
    case VariantType::String: v.v_ = String(); break;
    case VariantType::Vector2: v.v_ = Vector2{}; break;
    case VariantType::Vector2i: v.v_ = Vector2i{}; break;
    case VariantType::Rect2: v.v_ = Rect2{}; break;
    case VariantType::Vector3: v.v_ = Vector3{}; break;
    case VariantType::Color: v.v_ = Color{}; break;
    case VariantType::StringName: v.v_ = StringName(); break;
    case VariantType::RID: v.v_ = RID{}; break;
    case VariantType::Object: v.v_ = Ref<Object>(); break;
    case VariantType::Dictionary: v.v_ = Dictionary(); break;
    case VariantType::Array: v.v_ = Array(); break;
    case VariantType::PackedByteArray: v.v_ = PackedByteArray(); break;
    case VariantType::PackedInt32Array: v.v_ = PackedInt32Array(); break;
    case VariantType::PackedFloat32Array: v.v_ = PackedFloat32Array(); break;
    case VariantType::PackedFloat64Array: v.v_ = PackedFloat64Array(); break;
    case VariantType::PackedStringArray: v.v_ = PackedStringArray(); break;
    case VariantType::PackedVector2Array: v.v_ = PackedVector2Array(); break;
    case VariantType::PackedVector3Array: v.v_ = PackedVector3Array(); break;
    case VariantType::PackedColorArray: v.v_ = PackedColorArray(); break;
  }
  return v;
}

namespace {
bool is_packed(VariantType t) {
  return t >= VariantType::PackedByteArray && t <= VariantType::PackedColorArray;
}
bool is_scalar(VariantType t) {
  return t == VariantType::Bool || t == VariantType::Int || t == VariantType::Float;
}
}  // namespace

bool Variant::can_convert_strict(VariantType from, VariantType to) noexcept {
  if (from == to) return true;
  if (is_scalar(from) && is_scalar(to)) return true;
  auto pair = [&](VariantType a, VariantType b) {
    return (from == a && to == b) || (from == b && to == a);
  };
  if (pair(VariantType::String, VariantType::StringName)) return true;
  if (pair(VariantType::Vector2, VariantType::Vector2i)) return true;
  if (from == VariantType::Nil && to == VariantType::Object) return true;
  if (is_packed(from) && to == VariantType::Array) return true;
  if (from == VariantType::Array && is_packed(to)) return true;
  return false;
}

bool Variant::convert_strict(VariantType to, Variant& out) const {
  require_main_thread();
  const VariantType from = type();
  if (from == to) {
    out = *this;
    return true;
  }
  if (!can_convert_strict(from, to)) return false;
  if (is_scalar(from)) {
    double d = 0;
    int64_t i = 0;
    bool b = false;
    if (auto* p = get_if<bool>()) {
      b = *p;
      i = b ? 1 : 0;
      d = b ? 1.0 : 0.0;
    } else if (auto* p = get_if<int64_t>()) {
      i = *p;
      d = static_cast<double>(*p);
      b = *p != 0;
    } else {
      d = *get_if<double>();
      b = d != 0;  // NaN is true, as in the engine
      // Truncation toward zero; NaN and out-of-range values saturate instead
      // of being undefined.
      if (d != d)
        i = 0;
      else if (d >= 9223372036854775807.0)
        i = INT64_MAX;
      else if (d <= -9223372036854775808.0)
        i = INT64_MIN;
      else
        i = static_cast<int64_t>(d);
    }
    if (to == VariantType::Bool) out = Variant(b);
    else if (to == VariantType::Int) out = Variant(i);
    else out = Variant(d);
    return true;
  }
  switch (to) {
    case VariantType::String: out = Variant(String(get_if<StringName>()->utf8())); return true;
    case VariantType::StringName:
      out = Variant(StringName(get_if<String>()->utf8()));
      return true;
    case VariantType::Vector2: {
      auto v = *get_if<Vector2i>();
      out = Variant(Vector2{static_cast<float>(v.x), static_cast<float>(v.y)});
      return true;
    }
    case VariantType::Vector2i: {
      auto v = *get_if<Vector2>();
      auto conv = [](float f) -> int32_t {
        if (f != f) return 0;
        if (f >= 2147483647.0f) return INT32_MAX;
        if (f <= -2147483648.0f) return INT32_MIN;
        return static_cast<int32_t>(f);
      };
      out = Variant(Vector2i{conv(v.x), conv(v.y)});
      return true;
    }
    case VariantType::Object: out = Variant(); out.v_ = Ref<Object>(); return true;
    case VariantType::Array:
      return std::visit(
          [&](const auto& x) -> bool {
            using T = std::decay_t<decltype(x)>;
            if constexpr (IsPacked<T>::value) {
              out = Variant(packed_to_array(x));
              return true;
            } else {
              return false;
            }
          },
          v_);
    case VariantType::PackedByteArray:
      return array_to_packed<uint8_t>(*get_if<Array>(), VariantType::Int, out);
    case VariantType::PackedInt32Array:
      return array_to_packed<int32_t>(*get_if<Array>(), VariantType::Int, out);
    case VariantType::PackedFloat32Array:
      return array_to_packed<float>(*get_if<Array>(), VariantType::Float, out);
    case VariantType::PackedFloat64Array:
      return array_to_packed<double>(*get_if<Array>(), VariantType::Float, out);
    case VariantType::PackedStringArray:
      return array_to_packed<String>(*get_if<Array>(), VariantType::String, out);
    case VariantType::PackedVector2Array:
      return array_to_packed<Vector2>(*get_if<Array>(), VariantType::Vector2, out);
    case VariantType::PackedVector3Array:
      return array_to_packed<Vector3>(*get_if<Array>(), VariantType::Vector3, out);
    case VariantType::PackedColorArray:
      return array_to_packed<Color>(*get_if<Array>(), VariantType::Color, out);
    default: return false;
  }
}

bool operator==(const Variant& a, const Variant& b) { return equal(a, b, 0); }

std::size_t Variant::hash() const {
  std::size_t h = v_.index();
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, int64_t>) {
          h = mix(h, std::hash<int64_t>()(static_cast<int64_t>(x)));
        } else if constexpr (std::is_same_v<T, double>) {
          h = mix(h, hash_float(x));
        } else if constexpr (std::is_same_v<T, String> || std::is_same_v<T, StringName>) {
          h = mix(h, std::hash<std::string>()(x.utf8()));
        } else if constexpr (std::is_same_v<T, Vector2> || std::is_same_v<T, Vector3>) {
          h = mix(h, hash_float(x.x));
          h = mix(h, hash_float(x.y));
        } else if constexpr (std::is_same_v<T, Vector2i>) {
          h = mix(h, std::hash<int64_t>()(x.x));
          h = mix(h, std::hash<int64_t>()(x.y));
        } else if constexpr (std::is_same_v<T, RID>) {
          h = mix(h, std::hash<uint64_t>()(x.id));
        } else if constexpr (std::is_same_v<T, Ref<Object>>) {
          h = mix(h, std::hash<const void*>()(x.get()));
        } else if constexpr (requires { x.size(); }) {
          // Containers: equal contents must hash alike; the size is enough.
          h = mix(h, x.size());
        }
      },
      v_);
  return h;
}

}  // namespace engine
