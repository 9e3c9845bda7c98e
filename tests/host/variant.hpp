// The host's values in the engine's layout: the plain value types, the
// handles of the shared containers and packed arrays, and Variant (24 bytes:
// the type at offset 0, the payload at offset 8). Every payload is a plain
// value or a handle to heap storage, never a pointer into the Variant itself,
// so a Variant may be moved by copying its bytes (as the library does).
#pragma once

#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "tests/host/core.hpp"
#include "tests/host/text.hpp"

namespace host::detail {

struct Vector2 {
  float x = 0, y = 0;
};
struct Vector2i {
  int32_t x = 0, y = 0;
};
struct Rect2 {
  float x = 0, y = 0, w = 0, h = 0;  // position, then size
};
struct Vector3 {
  float x = 0, y = 0, z = 0;
};
struct Color {
  float r = 0, g = 0, b = 0, a = 1;
};
struct Rid {
  uint64_t id = 0;
};

struct Object;

// An object held by a Variant: a reference when the object is RefCounted
// (taken the way init_ref takes one), a plain pointer otherwise. Beside the
// pointer it keeps the object's instance id, as the engine's Variant does, so
// that a Variant whose object was destroyed (and whose address may have been
// reused) is known for what it is.
class ObjectRef {
 public:
  ObjectRef() noexcept = default;
  explicit ObjectRef(Object* o);
  ObjectRef(const ObjectRef& o) : ObjectRef(o.live()) {}
  ObjectRef(ObjectRef&& o) noexcept
      : p_(std::exchange(o.p_, nullptr)), id_(std::exchange(o.id_, 0)) {}
  ObjectRef& operator=(ObjectRef o) noexcept {
    std::swap(p_, o.p_);
    std::swap(id_, o.id_);
    return *this;
  }
  ~ObjectRef();

  Object* get() const noexcept { return p_; }
  // The object, or null when none or when it was destroyed meanwhile.
  Object* live() const;
  // After code wrote a pointer into the payload as into a Ref slot (holding
  // its reference): takes that reference over.
  void adopt();

 private:
  Object* p_ = nullptr;
  uint64_t id_ = 0;
};
static_assert(sizeof(ObjectRef) == 16);

class Variant;

// Dictionary and Array: handles to refcounted heap containers; a copy shares
// the container. A default handle makes a new empty container.
class Dictionary {
 public:
  struct Node;
  Dictionary();
  Dictionary(const Dictionary& o) noexcept;
  Dictionary(Dictionary&& o) noexcept : node_(std::exchange(o.node_, nullptr)) {}
  Dictionary& operator=(Dictionary o) noexcept {
    std::swap(node_, o.node_);
    return *this;
  }
  ~Dictionary();
  Node& node() const { return *node_; }

 private:
  Node* node_;
};
static_assert(sizeof(Dictionary) == 8);

class Array {
 public:
  struct Node;
  Array();
  Array(const Array& o) noexcept;
  Array(Array&& o) noexcept : node_(std::exchange(o.node_, nullptr)) {}
  Array& operator=(Array o) noexcept {
    std::swap(node_, o.node_);
    return *this;
  }
  ~Array();
  Node& node() const { return *node_; }
  std::vector<Variant>& items() const;

 private:
  Node* node_;
};
static_assert(sizeof(Array) == 8);

// A packed array: a handle to a refcounted buffer (null for empty) and eight
// unused bytes. A copy shares the buffer; a write detaches it first when it
// is shared (copy on write).
template <typename T>
class Packed {
 public:
  using Element = T;
  Packed() noexcept = default;
  explicit Packed(std::vector<T> items) {
    if (!items.empty()) node_ = make(std::move(items));
  }
  Packed(const Packed& o) noexcept : node_(o.node_) {
    if (node_) ++node_->refs;
  }
  Packed(Packed&& o) noexcept : node_(std::exchange(o.node_, nullptr)) {}
  Packed& operator=(Packed o) noexcept {
    std::swap(node_, o.node_);
    return *this;
  }
  ~Packed() { drop(); }

  const std::vector<T>& read() const {
    static const std::vector<T> kEmpty;
    return node_ ? node_->items : kEmpty;
  }
  std::size_t size() const { return node_ ? node_->items.size() : 0; }
  // The elements for writing, detached from every other copy.
  std::vector<T>& write() {
    if (!node_) {
      node_ = make({});
    } else if (node_->refs > 1) {
      Node* own = make(node_->items);
      drop();
      node_ = own;
    }
    return node_->items;
  }
  bool shares_with(const Packed& o) const { return node_ && node_ == o.node_; }

 private:
  struct Node {
    int64_t refs = 1;
    std::vector<T> items;
  };
  static Node* make(std::vector<T> items) {
    ++tally().values;
    return new Node{1, std::move(items)};
  }
  void drop() {
    if (node_ && --node_->refs == 0) {
      delete node_;
      --tally().values;
    }
    node_ = nullptr;
  }

  Node* node_ = nullptr;
  [[maybe_unused]] uint64_t unused_ = 0;
};

using PackedByte = Packed<uint8_t>;
using PackedInt32 = Packed<int32_t>;
using PackedInt64 = Packed<int64_t>;
using PackedFloat32 = Packed<float>;
using PackedFloat64 = Packed<double>;
using PackedString = Packed<String>;
using PackedVector2 = Packed<Vector2>;
using PackedVector3 = Packed<Vector3>;
using PackedColor = Packed<Color>;
static_assert(sizeof(PackedByte) == 16);

// Every type a Variant can hold besides nil, with the C++ type of its payload
// (bool is one byte, 0 or 1, as in the engine's typed slots).
#define HOST_VARIANT_TYPES(X)      \
  X(kBool, uint8_t)                \
  X(kInt, int64_t)                 \
  X(kFloat, double)                \
  X(kString, String)               \
  X(kVector2, Vector2)             \
  X(kVector2i, Vector2i)           \
  X(kRect2, Rect2)                 \
  X(kVector3, Vector3)             \
  X(kColor, Color)                 \
  X(kStringName, StringName)       \
  X(kRid, Rid)                     \
  X(kObject, ObjectRef)            \
  X(kDictionary, Dictionary)       \
  X(kArray, Array)                 \
  X(kPackedByte, PackedByte)       \
  X(kPackedInt32, PackedInt32)     \
  X(kPackedInt64, PackedInt64)     \
  X(kPackedFloat32, PackedFloat32) \
  X(kPackedFloat64, PackedFloat64) \
  X(kPackedString, PackedString)   \
  X(kPackedVector2, PackedVector2) \
  X(kPackedVector3, PackedVector3) \
  X(kPackedColor, PackedColor)

template <typename T>
inline constexpr Type type_of = kNil;
#define HOST_TYPE_OF(K, T) \
  template <>              \
  inline constexpr Type type_of<T> = K;
HOST_VARIANT_TYPES(HOST_TYPE_OF)
#undef HOST_TYPE_OF

// Calls f(std::type_identity<T>{}) with the payload type of t; T is void for
// nil and for a type the host does not hold.
template <typename F>
decltype(auto) dispatch(Type t, F&& f) {
  switch (t) {
#define HOST_CASE(K, T) \
  case K: return f(std::type_identity<T>{});
    HOST_VARIANT_TYPES(HOST_CASE)
#undef HOST_CASE
    default: return f(std::type_identity<void>{});
  }
}

// True for nil and every type above.
bool held_type(Type t);
bool is_packed(Type t);

class Variant {
 public:
  Variant() noexcept = default;
  template <typename T>
  requires(type_of<std::remove_cvref_t<T>> != kNil) explicit Variant(T&& value)
      : type_(type_of<std::remove_cvref_t<T>>) {
    new (data_) std::remove_cvref_t<T>(std::forward<T>(value));
  }
  static Variant of_bool(bool b) { return Variant(uint8_t{b}); }
  // The default value of a type; nil for a type the host does not hold.
  static Variant default_of(Type t);

  Variant(const Variant& o);
  Variant(Variant&& o) noexcept {
    std::memcpy(static_cast<void*>(this), &o, sizeof(Variant));
    o.type_ = kNil;
  }
  Variant& operator=(const Variant& o) {
    if (this != &o) *this = Variant(o);
    return *this;
  }
  Variant& operator=(Variant&& o) noexcept {
    if (this != &o) {
      clear();
      std::memcpy(static_cast<void*>(this), &o, sizeof(Variant));
      o.type_ = kNil;
    }
    return *this;
  }
  ~Variant() { clear(); }
  void clear();

  Type type() const noexcept { return static_cast<Type>(type_); }
  template <typename T>
  T& as() noexcept {
    return *std::launder(reinterpret_cast<T*>(data_));
  }
  template <typename T>
  const T& as() const noexcept {
    return *std::launder(reinterpret_cast<const T*>(data_));
  }
  template <typename T>
  const T* get_if() const noexcept {
    return type() == type_of<T> ? &as<T>() : nullptr;
  }
  void* payload() noexcept { return data_; }
  const void* payload() const noexcept { return data_; }

  // The Variant behind an interface pointer.
  static Variant& at(void* p) { return *static_cast<Variant*>(p); }
  static const Variant& at(const void* p) { return *static_cast<const Variant*>(p); }

 private:
  int32_t type_ = kNil;
  int32_t pad_ = 0;
  alignas(8) unsigned char data_[16] = {};
};
static_assert(sizeof(Variant) == 24 && alignof(Variant) == 8);

// A Variant pointer handed in by the library, checked to hold a type the host
// knows (an uninitialized or foreign Variant is reported under `where`).
bool valid_variant(const void* p, const char* where);

// ---- operations on values (convert.cpp, compare.cpp, stringify.cpp) ----

// The engine's strict conversion table: identity; bool, int and float among
// themselves; String <-> StringName; Vector2 <-> Vector2i; nil -> Object;
// any packed array -> Array; Array -> any packed array.
bool can_convert_strict(Type from, Type to);
// Converts along the table; false when the pair is not in it, or when an
// Array element does not convert to the packed array's element type.
bool convert(const Variant& from, Type to, Variant& out);
// The Variant type of a packed array's elements.
Type element_type(Type packed);

// Key equality: same type and value; floats with NaN equal to NaN and 0 equal
// to -0; containers by content; objects by identity.
bool equal(const Variant& a, const Variant& b);
uint64_t hash(const Variant& v);
bool truthy(const Variant& v);

// The text of a value, as variant_stringify and print give it.
std::u32string stringify(const Variant& v);

}  // namespace host::detail
