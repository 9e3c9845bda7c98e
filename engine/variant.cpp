/*
 * Implements Variant, Dictionary, Array and the type-erased packed-array operations over the
 * engine's function tables, which are indexed by variant type. Operations with an entry of their
 * own call it directly; others, such as size, resize and duplicate, wrap the value in a temporary
 * Variant and call the engine's method by name through `call`. Array sizing ends in
 * `checked_resize`, which turns the engine's answer into an exception. Values live in raw bytes,
 * so an old value is destroyed before the engine constructs a new one over it, and destructors
 * skip the engine once its interface is unloaded.
 */
#include "engine/variant.hpp"

#include <cstring>
#include <initializer_list>
#include <limits>
#include <stdexcept>

#include <fmt/format.h>

#include "engine/allocation.hpp"
#include "engine/api.hpp"
#include "engine/errors.hpp"
#include "engine/names.hpp"

namespace engine {
namespace {

constexpr std::size_t idx(VariantType t) { return static_cast<std::size_t>(t); }
gde::GDExtensionVariantType gt(VariantType t) { return static_cast<gde::GDExtensionVariantType>(t); }

// Raw storage for a Variant that the engine initialises.
struct alignas(8) Held {
  // Uninitialised until the engine writes a Variant here, which must have happened before the
  // destructor runs.
  unsigned char bytes[24];
  ~Held() {
    if (api_loaded()) api().variant_destroy(bytes);
  }
};

// A Variant in `held` sharing the value of type t at `value`.
void hold(Held& held, VariantType t, const void* value) {
  // The cast only fits the engine's signature, which takes a mutable pointer.
  api().from_type[idx(t)](held.bytes, const_cast<void*>(value));
}

// Calls a method of the value held by `self` (a Variant) through the
// engine; the result lands in `out`. False when the call failed (`out`
// untouched, the error shown).
bool call(void* self, std::string_view method, std::initializer_list<const Variant*> args, Variant* out) {
  // Four is the most arguments a call may pass; the callers below use none or one.
  const void* ptrs[4] = {};
  std::size_t n = 0;
  for (const Variant* a : args) ptrs[n++] = a->raw();
  gde::GDExtensionCallError error{};
  Held result;
  api().variant_call(self, name(method).raw(), ptrs, static_cast<gde::GDExtensionInt>(n), result.bytes, &error);
  if (error.error != gde::GDEXTENSION_CALL_OK) {
    print_error(std::string("engine call failed: ") + std::string(method));
    return false;
  }
  // Copied out, because `result` still releases its own Variant at the end of the scope.
  if (out) *out = Variant::copy_of(result.bytes);
  return true;
}

// Gives 0 for anything but an integer, so a size call that failed and left its Variant nil reads
// as 0.
int64_t int_of(const Variant& v) {
  const int64_t* p = v.get_if<int64_t>();
  return p ? *p : 0;
}

// "an Array", "a PackedFloat32Array": what a failed resize was making.
std::string made_of(VariantType t, std::size_t n) {
  const std::string_view type = type_name(t);
  const bool vowel = !type.empty() && std::string_view("AEIOU").find(type.front()) != std::string_view::npos;
  // For a PackedByteArray and n = 1 this gives "a PackedByteArray of 1 element"; for an Array and
  // n = 3, "an Array of 3 elements".
  return fmt::format("{} {} of {} element{}", vowel ? "an" : "a", type, n, n == 1 ? "" : "s");
}

// Resizes the container of type t held by the Variant `held` through the
// engine's own resize. The engine answers an error code and, when it cannot
// allocate, keeps the container as it was: that answer throws
// AllocationFailure.
void checked_resize(void* held, std::size_t n, VariantType t) {
  // A larger count would turn negative in the cast below: 2^63 would become the lowest int64_t. It
  // is refused before the engine is asked.
  if (n > static_cast<std::size_t>(std::numeric_limits<int64_t>::max())) not_made(made_of(t, n), kErrOutOfMemory);
  const Variant count(static_cast<int64_t>(n));
  Variant answer;
  // -1 stands for "no code from the engine": either the call itself failed or, below, its answer
  // was not an integer.
  if (!call(held, "resize", {&count}, &answer)) not_made(made_of(t, n), -1);
  const int64_t* code = answer.get_if<int64_t>();
  if (!code) not_made(made_of(t, n), -1);
  if (*code != 0) not_made(made_of(t, n), *code);
}

// `data_mut` calls the result without a null test, so t has to be one of the listed types. They
// are the ones PackedTraits maps; a new element type needs a case here and in the const twin.
gde::GDExtensionInterfacePackedArrayOperatorIndex index_fn(VariantType t) {
  const Api& a = api();
  switch (t) {
    case VariantType::PackedByteArray: return a.packed_byte_array_operator_index;
    case VariantType::PackedInt32Array: return a.packed_int32_array_operator_index;
    case VariantType::PackedFloat32Array: return a.packed_float32_array_operator_index;
    case VariantType::PackedFloat64Array: return a.packed_float64_array_operator_index;
    case VariantType::PackedStringArray: return a.packed_string_array_operator_index;
    case VariantType::PackedVector2Array: return a.packed_vector2_array_operator_index;
    case VariantType::PackedVector3Array: return a.packed_vector3_array_operator_index;
    case VariantType::PackedColorArray: return a.packed_color_array_operator_index;
    default: return nullptr;
  }
}

// Reads must come through this table: the mutable one detaches a shared buffer, which would cost a
// copy on a mere read.
gde::GDExtensionInterfacePackedArrayOperatorIndexConst index_const_fn(VariantType t) {
  const Api& a = api();
  switch (t) {
    case VariantType::PackedByteArray: return a.packed_byte_array_operator_index_const;
    case VariantType::PackedInt32Array: return a.packed_int32_array_operator_index_const;
    case VariantType::PackedFloat32Array: return a.packed_float32_array_operator_index_const;
    case VariantType::PackedFloat64Array: return a.packed_float64_array_operator_index_const;
    case VariantType::PackedStringArray: return a.packed_string_array_operator_index_const;
    case VariantType::PackedVector2Array: return a.packed_vector2_array_operator_index_const;
    case VariantType::PackedVector3Array: return a.packed_vector3_array_operator_index_const;
    case VariantType::PackedColorArray: return a.packed_color_array_operator_index_const;
    default: return nullptr;
  }
}

// For constructors only: it writes over the storage without releasing anything held there.
template <typename C>
void container_default(C& c, VariantType t) {
  require_main_thread();
  api().construct_default[idx(t)](c.raw(), nullptr);
}

// In the engine, a copied Array or Dictionary refers to the same container, so a write through one
// copy shows in the other. `duplicate` is what separates them.
template <typename C>
void container_copy(C& c, const C& from, VariantType t) {
  require_main_thread();
  const void* args[] = {from.raw()};
  api().construct_copy[idx(t)](c.raw(), args);
}

// Has no main-thread check, unlike construction and copying.
void container_destroy(void* p, VariantType t) {
  if (api_loaded()) api().destroy[idx(t)](p);
}

}  // namespace

std::string_view type_name(VariantType t) noexcept {
  switch (t) {
    case VariantType::Nil: return "Nil";
    case VariantType::Bool: return "bool";
    case VariantType::Int: return "int";
    case VariantType::Float: return "float";
    case VariantType::String: return "String";
    case VariantType::Vector2: return "Vector2";
    case VariantType::Vector2i: return "Vector2i";
    case VariantType::Rect2: return "Rect2";
    case VariantType::Vector3: return "Vector3";
    case VariantType::Color: return "Color";
    case VariantType::StringName: return "StringName";
    case VariantType::RID: return "RID";
    case VariantType::Object: return "Object";
    case VariantType::Dictionary: return "Dictionary";
    case VariantType::Array: return "Array";
    case VariantType::PackedByteArray: return "PackedByteArray";
    case VariantType::PackedInt32Array: return "PackedInt32Array";
    case VariantType::PackedInt64Array: return "PackedInt64Array";
    case VariantType::PackedFloat32Array: return "PackedFloat32Array";
    case VariantType::PackedFloat64Array: return "PackedFloat64Array";
    case VariantType::PackedStringArray: return "PackedStringArray";
    case VariantType::PackedVector2Array: return "PackedVector2Array";
    case VariantType::PackedVector3Array: return "PackedVector3Array";
    case VariantType::PackedColorArray: return "PackedColorArray";
    case VariantType::Max: break;
  }
  // Reached for Max and for any value without a case, so messages always have some text to show.
  return "another type";
}

// ---- packed arrays ----

namespace packed_detail {

void make_default(void* self, VariantType t) {
  require_main_thread();
  api().construct_default[idx(t)](self, nullptr);
}

// `self` must be raw storage: whatever it held before is not released.
void make_copy(void* self, const void* from, VariantType t) {
  require_main_thread();
  const void* args[] = {from};
  api().construct_copy[idx(t)](self, args);
}

void destroy(void* self, VariantType t) { container_destroy(self, t); }

std::size_t size(const void* self, VariantType t) {
  require_main_thread();
  Held held;
  // Wrapping the array shares its buffer, so asking for the size copies no elements.
  hold(held, t, self);
  Variant n;
  call(held.bytes, "size", {}, &n);
  const int64_t v = int_of(n);
  // A negative answer would become a huge unsigned count, so it is taken as empty.
  return v > 0 ? static_cast<std::size_t>(v) : 0;
}

void resize(void* self, std::size_t n, VariantType t) {
  require_main_thread();
  const Api& a = api();
  // The array moves into a Variant that then holds its only reference, so
  // the engine resizes it in place instead of copying it first. It comes
  // back whether or not the engine could resize it.
  Held held;
  hold(held, t, self);
  // Order matters: the Variant must hold its reference before this one is dropped, and `self` must
  // be a valid empty array again before anything can throw.
  a.destroy[idx(t)](self);
  a.construct_default[idx(t)](self, nullptr);
  struct Back {
    const Api& a;
    void* self;
    Held& held;
    VariantType t;
    ~Back() {
      a.destroy[idx(t)](self);
      const void* args[] = {a.internal[idx(t)](held.bytes)};
      a.construct_copy[idx(t)](self, args);
    }
  } back{a, self, held, t};
  checked_resize(held.bytes, n, t);
}

const void* data(const void* self, VariantType t) {
  require_main_thread();
  // Uses the const accessor, so the pointer may lead into a buffer that other copies share.
  return index_const_fn(t)(self, 0);
}

void* data_mut(void* self, VariantType t) {
  require_main_thread();
  // The mutable accessor first gives the array a buffer of its own, so a pointer taken earlier
  // through `data` may no longer belong to this array.
  void* p = index_fn(t)(self, 0);
  // Asked of a non-empty array only: nothing may be written through null.
  if (!p) throw std::logic_error(fmt::format("the engine gave no element 0 of a {} to write", type_name(t)));
  return p;
}

bool equal(const void* a, const void* b, VariantType t) {
  require_main_thread();
  uint8_t same = 0;
  api().equal[idx(t)](a, b, &same);
  return same != 0;
}

}  // namespace packed_detail

// ---- Dictionary ----

Dictionary::Dictionary() { container_default(*this, VariantType::Dictionary); }
Dictionary::Dictionary(const Dictionary& o) { container_copy(*this, o, VariantType::Dictionary); }
// Starts as an empty dictionary and swaps, which leaves the source valid and empty.
Dictionary::Dictionary(Dictionary&& o) noexcept : Dictionary() { std::swap(opaque_, o.opaque_); }
Dictionary& Dictionary::operator=(const Dictionary& o) {
  if (this != &o) {
    // Takes a second reference to the other container, not a copy of its entries; tmp then drops
    // the reference held before.
    Dictionary tmp(o);
    std::swap(opaque_, tmp.opaque_);
  }
  return *this;
}
Dictionary& Dictionary::operator=(Dictionary&& o) noexcept {
  if (this != &o) std::swap(opaque_, o.opaque_);
  return *this;
}
Dictionary::~Dictionary() { container_destroy(opaque_, VariantType::Dictionary); }

std::size_t Dictionary::size() const {
  require_main_thread();
  Held held;
  // The interface is used by method name here, so the dictionary is wrapped in a Variant that
  // refers to the same container.
  hold(held, VariantType::Dictionary, opaque_);
  Variant n;
  call(held.bytes, "size", {}, &n);
  const int64_t v = int_of(n);
  return v > 0 ? static_cast<std::size_t>(v) : 0;
}

bool Dictionary::has(const Variant& key) const {
  require_main_thread();
  return api().dictionary_has(opaque_, key.raw()) != 0;
}

// A missing key and a key whose value is nil both give nil; `has` or `find` tells them apart.
Variant Dictionary::get(const Variant& key) const { return get(key, Variant()); }

Variant Dictionary::get(const Variant& key, const Variant& fallback) const {
  // Absence is settled here, which also makes the main-thread check for the call below.
  if (!has(key)) return fallback;
  Variant out;
  api().dictionary_get(opaque_, key.raw(), out.raw());
  return out;
}

// The result points into the dictionary's own storage. It is not the caller's to release, and
// should be copied before the dictionary is changed.
const Variant* Dictionary::find(const Variant& key) const {
  if (!has(key)) return nullptr;
  return static_cast<const Variant*>(api().dictionary_operator_index_const(opaque_, key.raw()));
}

void Dictionary::set(const Variant& key, const Variant& value) {
  require_main_thread();
  api().dictionary_set(opaque_, key.raw(), value.raw());
}

// Makes the entry when the key is missing; `find` and `get` look without inserting. The reference
// is into the dictionary's storage.
Variant& Dictionary::operator[](const Variant& key) {
  require_main_thread();
  auto* v = static_cast<Variant*>(api().dictionary_operator_index(opaque_, key.raw()));
  if (!v) throw AllocationFailure("the engine could not make a Dictionary entry");
  return *v;
}

bool Dictionary::erase(const Variant& key) {
  require_main_thread();
  Held held;
  // The Variant refers to this same container, so what is erased through it is gone from this
  // dictionary and from its copies.
  hold(held, VariantType::Dictionary, opaque_);
  Variant out;
  call(held.bytes, "erase", {&key}, &out);
  const bool* b = out.get_if<bool>();
  // False when the engine reports no such key, and also when the call failed and `out` stayed nil.
  return b && *b;
}

void Dictionary::clear() {
  require_main_thread();
  Held held;
  hold(held, VariantType::Dictionary, opaque_);
  // No result is wanted; a failed call is printed by `call` and leaves no other sign.
  call(held.bytes, "clear", {}, nullptr);
}

Array Dictionary::keys() const {
  require_main_thread();
  Held held;
  hold(held, VariantType::Dictionary, opaque_);
  Variant out;
  call(held.bytes, "keys", {}, &out);
  const Array* a = out.get_if<Array>();
  // A failed call gives an empty array, which looks the same as an empty dictionary.
  return a ? *a : Array();
}

// Builds the full key array on each call. Walking 100 entries this way makes 100 arrays of 100
// keys, so loops should take `keys` once. An index past the end throws std::out_of_range.
Variant Dictionary::key_at(std::size_t i) const { return keys()[i]; }

// Costs a full key array as `key_at` does, plus a lookup of that key.
Variant Dictionary::value_at(std::size_t i) const { return get(key_at(i)); }

Dictionary Dictionary::duplicate() const {
  require_main_thread();
  Held held;
  hold(held, VariantType::Dictionary, opaque_);
  Variant out;
  // Without arguments the engine copies one level only: nested arrays and dictionaries stay shared
  // with the original.
  call(held.bytes, "duplicate", {}, &out);
  const Dictionary* d = out.get_if<Dictionary>();
  return d ? *d : Dictionary();
}

// ---- Array ----

Array::Array() { container_default(*this, VariantType::Array); }
Array::Array(const Array& o) { container_copy(*this, o, VariantType::Array); }
// Swaps with a fresh empty array, so the source stays usable.
Array::Array(Array&& o) noexcept : Array() { std::swap(opaque_, o.opaque_); }
Array& Array::operator=(const Array& o) {
  if (this != &o) {
    // Afterwards both refer to one container; the old one is dropped with tmp.
    Array tmp(o);
    std::swap(opaque_, tmp.opaque_);
  }
  return *this;
}
Array& Array::operator=(Array&& o) noexcept {
  if (this != &o) std::swap(opaque_, o.opaque_);
  return *this;
}
Array::~Array() { container_destroy(opaque_, VariantType::Array); }

std::size_t Array::size() const {
  require_main_thread();
  Held held;
  hold(held, VariantType::Array, opaque_);
  Variant n;
  call(held.bytes, "size", {}, &n);
  const int64_t v = int_of(n);
  return v > 0 ? static_cast<std::size_t>(v) : 0;
}

const Variant& Array::operator[](std::size_t i) const {
  require_main_thread();
  const void* v = api().array_operator_index_const(opaque_, static_cast<gde::GDExtensionInt>(i));
  // The engine answers null for an index outside the array, which becomes an exception here
  // instead of a null reference.
  if (!v) throw std::out_of_range(fmt::format("Array index {} out of range", i));
  return *static_cast<const Variant*>(v);
}

// The reference points at the element in place and may dangle once the array is resized.
Variant& Array::operator[](std::size_t i) {
  require_main_thread();
  void* v = api().array_operator_index(opaque_, static_cast<gde::GDExtensionInt>(i));
  if (!v) throw std::out_of_range(fmt::format("Array index {} out of range", i));
  return *static_cast<Variant*>(v);
}

void Array::push_back(const Variant& v) {
  // Through the engine's resize, whose answer tells whether it had the
  // memory (its push_back tells nothing). The value is copied first: it
  // may be an element of this very array, which the resize may move.
  Variant copy(v);
  // The old count is also the new element's index: with 3 elements the array grows to 4 and slot 3
  // receives the value.
  const std::size_t n = size();
  resize(n + 1);
  (*this)[n] = std::move(copy);
}

void Array::resize(std::size_t n) {
  require_main_thread();
  Held held;
  // Unlike a packed array, this needs no moving out and back: the Variant refers to the same
  // container, so the resize reaches this array and its copies directly.
  hold(held, VariantType::Array, opaque_);
  checked_resize(held.bytes, n, VariantType::Array);
}

// Also empties the copies that share this container, and can throw as `resize` does.
void Array::clear() { resize(0); }

Array Array::duplicate() const {
  require_main_thread();
  Held held;
  hold(held, VariantType::Array, opaque_);
  Variant out;
  // One level deep, as for Dictionary; containers among the elements stay shared.
  call(held.bytes, "duplicate", {}, &out);
  const Array* a = out.get_if<Array>();
  return a ? *a : Array();
}

// ---- Variant ----

Variant::Variant() {
  require_main_thread();
  api().variant_new_nil(opaque_);
}

Variant::Variant(const Variant& o) {
  require_main_thread();
  api().variant_new_copy(opaque_, o.opaque_);
}

// The engine's Variants hold no pointers into themselves, so the bytes move.
Variant::Variant(Variant&& o) noexcept {
  std::memcpy(opaque_, o.opaque_, sizeof opaque_);
  // The source becomes nil, so its destructor does not release the value that has moved here.
  api().variant_new_nil(o.opaque_);
}

Variant& Variant::operator=(const Variant& o) {
  if (this != &o) {
    // The copy comes first, so `o` may even be a value held inside the container this Variant is
    // about to release.
    Variant tmp(o);
    std::swap(opaque_, tmp.opaque_);
  }
  return *this;
}

Variant& Variant::operator=(Variant&& o) noexcept {
  // The previous value is not released here; it passes to `o`.
  if (this != &o) std::swap(opaque_, o.opaque_);
  return *this;
}

Variant::~Variant() {
  // Variants that outlive the interface, such as statics, are dropped without a call.
  if (api_loaded()) api().variant_destroy(opaque_);
}

// `p` must point at a live engine Variant, which stays the caller's to release.
Variant Variant::copy_of(const void* p) {
  Variant v;
  // The engine's copy constructs into raw storage, so the nil value made above is ended first.
  api().variant_destroy(v.opaque_);
  api().variant_new_copy(v.opaque_, p);
  return v;
}

// Needs a live Variant, since the old value is destroyed first. For the same reason `value` must
// not point into this Variant or at something only it keeps alive.
void Variant::set_typed(VariantType t, void* value) {
  require_main_thread();
  api().variant_destroy(opaque_);
  api().from_type[idx(t)](opaque_, value);
}

void Variant::set_object(gde::GDExtensionObjectPtr o) {
  // For objects the engine's converter takes the address of the object pointer, not the pointer
  // itself.
  set_typed(VariantType::Object, &o);
}

// Like the constructors below, it starts from nil so that `set_typed` has a live value to destroy.
// The second parameter is not used.
Variant::Variant(int64_t i, int) : Variant() { set_typed(VariantType::Int, &i); }
Variant::Variant(bool b) : Variant() { set_typed(VariantType::Bool, &b); }
Variant::Variant(double d) : Variant() { set_typed(VariantType::Float, &d); }
// The cast only fits the signature of `set_typed`, which takes a mutable pointer for the engine's
// converter.
Variant::Variant(const String& s) : Variant() { set_typed(VariantType::String, const_cast<void*>(s.raw())); }
Variant::Variant(const StringName& s) : Variant() {
  set_typed(VariantType::StringName, const_cast<void*>(s.raw()));
}
Variant::Variant(Vector2 v) : Variant() { set_typed(VariantType::Vector2, &v); }
Variant::Variant(Vector2i v) : Variant() { set_typed(VariantType::Vector2i, &v); }
Variant::Variant(Rect2 v) : Variant() { set_typed(VariantType::Rect2, &v); }
Variant::Variant(Vector3 v) : Variant() { set_typed(VariantType::Vector3, &v); }
Variant::Variant(Color v) : Variant() { set_typed(VariantType::Color, &v); }
Variant::Variant(RID v) : Variant() { set_typed(VariantType::RID, &v); }
Variant::Variant(const Dictionary& d) : Variant() {
  set_typed(VariantType::Dictionary, const_cast<void*>(d.raw()));
}
Variant::Variant(const Array& a) : Variant() { set_typed(VariantType::Array, const_cast<void*>(a.raw())); }

VariantType Variant::type() const {
  require_main_thread();
  return static_cast<VariantType>(api().variant_get_type(opaque_));
}

// Gives the address of the value inside this Variant, not a copy. The Variant must hold type t;
// this is not checked here.
const void* Variant::internal(VariantType t) const {
  return api().internal[idx(t)](const_cast<unsigned char*>(opaque_));
}

void* Variant::internal(VariantType t) { return api().internal[idx(t)](opaque_); }

gde::GDExtensionObjectPtr Variant::object() const {
  // Any other type, nil included, gives null, so the converter below is only asked about objects.
  if (type() != VariantType::Object) return nullptr;
  gde::GDExtensionObjectPtr o = nullptr;
  api().to_type[idx(VariantType::Object)](&o, const_cast<unsigned char*>(opaque_));
  return o;
}

Variant Variant::default_of(VariantType t) {
  Variant v;
  // The new Variant is nil already, so nothing needs constructing.
  if (t == VariantType::Nil) return v;
  api().variant_destroy(v.opaque_);
  gde::GDExtensionCallError error{};
  // With no arguments the engine runs the type's default constructor: Int gives 0, String an empty
  // text.
  api().variant_construct(gt(t), v.opaque_, nullptr, 0, &error);
  return v;
}

// Writes `out` only on success; when false is returned it still has its old value.
bool Variant::convert_strict(VariantType to, Variant& out) const {
  const VariantType from = type();
  if (from == to) {
    out = *this;
    return true;
  }
  const Api& a = api();
  // The strict test admits fewer conversions than the engine's general one, and a pair it refuses
  // is not attempted.
  if (!a.variant_can_convert_strict(gt(from), gt(to))) return false;
  // Built aside and moved to `out` only after the engine reports success.
  Variant tmp;
  a.variant_destroy(tmp.opaque_);
  gde::GDExtensionCallError error{};
  const void* args[] = {opaque_};
  a.variant_construct(gt(to), tmp.opaque_, args, 1, &error);
  if (error.error != gde::GDEXTENSION_CALL_OK) return false;
  out = std::move(tmp);
  return true;
}

bool operator==(const Variant& a, const Variant& b) {
  // Stricter than the engine's own ==, which finds the int 1 and the float 1.0 equal: here
  // different types are never equal.
  if (a.type() != b.type()) return false;
  Variant result;
  api().variant_destroy(result.opaque_);
  gde::GDExtensionBool valid = 0;
  api().variant_evaluate(gde::GDEXTENSION_VARIANT_OP_EQUAL, a.opaque_, b.opaque_, result.opaque_, &valid);
  const bool* same = result.get_if<bool>();
  // The answer counts only if the engine knew the operator for this pair and gave a bool.
  return valid && same && *same;
}

// Cuts or widens the engine's hash to std::size_t. Hash and == both look at the contents, as a
// hashed container needs.
std::size_t Variant::hash() const {
  require_main_thread();
  return static_cast<std::size_t>(api().variant_hash(opaque_));
}

std::string Variant::stringify() const {
  require_main_thread();
  String text;
  // The engine writes into a String that must already be constructed; its text is then converted
  // to UTF-8.
  api().variant_stringify(opaque_, text.raw());
  return text.utf8();
}

}  // namespace engine
