/*
 * Holds one JSON value as a tag, kind_, and a union in which strings, arrays and objects are
 * pointers to memory the value owns. The tag decides which union member may be read and what gets
 * freed, so the two must change together. Copies are deep; moves take the pointer and leave the
 * source null.
 */
#include "json/value.hpp"

#include <new>

namespace json {
namespace {
const std::string kEmptyString;
const Array kEmptyArray;
const Object kEmptyObject;
}  // namespace

// Because non-negative numbers become UInt, Value(5) has as_uint() 5 but as_int() 0, and it equals
// Value(5u).
Value::Value(int64_t v) noexcept {
  if (v >= 0) {
    kind_ = Kind::UInt;
    u_ = static_cast<uint64_t>(v);
  } else {
    kind_ = Kind::Int;
    i_ = v;
  }
}

Value::Value(std::string s) : kind_(Kind::String), s_(new std::string(std::move(s))) {}
Value::Value(Array a) : kind_(Kind::Array), a_(new Array(std::move(a))) {}
Value::Value(Object o) : kind_(Kind::Object), o_(new Object(std::move(o))) {}

Value::Value(const Value& other) { copy_from(other); }
Value::Value(Value&& other) noexcept { move_from(std::move(other)); }

// The copy is made before anything is freed: if memory runs out this value is unchanged, and other
// may lie inside this value.
Value& Value::operator=(const Value& other) {
  if (this != &other) {
    Value tmp(other);
    destroy();
    move_from(std::move(tmp));
  }
  return *this;
}

Value& Value::operator=(Value&& other) noexcept {
  if (this != &other) {
    destroy();
    move_from(std::move(other));
  }
  return *this;
}

Value::~Value() { destroy(); }

void Value::destroy() noexcept {
  switch (kind_) {
    case Kind::String: delete s_; break;
    case Kind::Array: delete a_; break;
    case Kind::Object: delete o_; break;
    default: break;
  }
  kind_ = Kind::Null;
}

// Expects to hold nothing yet, or an owned pointer would leak. kind_ is set last, so it still says
// Null if an allocation throws.
void Value::copy_from(const Value& o) {
  switch (o.kind_) {
    case Kind::Null: break;
    case Kind::Bool: b_ = o.b_; break;
    case Kind::UInt: u_ = o.u_; break;
    case Kind::Int: i_ = o.i_; break;
    case Kind::Float: d_ = o.d_; break;
    case Kind::String: s_ = new std::string(*o.s_); break;
    case Kind::Array: a_ = new Array(*o.a_); break;
    case Kind::Object: o_ = new Object(*o.o_); break;
  }
  kind_ = o.kind_;
}

void Value::move_from(Value&& o) noexcept {
  kind_ = o.kind_;
  switch (o.kind_) {
    case Kind::Null: break;
    case Kind::Bool: b_ = o.b_; break;
    case Kind::UInt: u_ = o.u_; break;
    case Kind::Int: i_ = o.i_; break;
    case Kind::Float: d_ = o.d_; break;
    case Kind::String: s_ = o.s_; break;
    case Kind::Array: a_ = o.a_; break;
    case Kind::Object: o_ = o.o_; break;
  }
  // Without this both values would free the same pointer.
  o.kind_ = Kind::Null;
}

double Value::as_double() const noexcept {
  switch (kind_) {
    // Above 2^53 integers may round: 9007199254740993 becomes 9007199254740992.
    case Kind::UInt: return static_cast<double>(u_);
    case Kind::Int: return static_cast<double>(i_);
    case Kind::Float: return d_;
    default: return 0.0;
  }
}

const std::string& Value::as_string() const noexcept { return kind_ == Kind::String ? *s_ : kEmptyString; }
const Array& Value::as_array() const noexcept { return kind_ == Kind::Array ? *a_ : kEmptyArray; }
const Object& Value::as_object() const noexcept { return kind_ == Kind::Object ? *o_ : kEmptyObject; }

Array& Value::as_array() {
  if (kind_ != Kind::Array) *this = Value(Array{});
  return *a_;
}

Object& Value::as_object() {
  if (kind_ != Kind::Object) *this = Value(Object{});
  return *o_;
}

const Value* Value::find(std::string_view key) const noexcept {
  if (kind_ != Kind::Object) return nullptr;
  auto it = o_->find(key);
  return it == o_->end() ? nullptr : &it->second;
}

bool operator==(const Value& a, const Value& b) noexcept {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Value::Kind::Null: return true;
    case Value::Kind::Bool: return a.b_ == b.b_;
    case Value::Kind::UInt: return a.u_ == b.u_;
    case Value::Kind::Int: return a.i_ == b.i_;
    // d != d holds only for NaN, so two NaNs compare equal here; 0.0 and -0.0 do as well.
    case Value::Kind::Float: return a.d_ == b.d_ || (a.d_ != a.d_ && b.d_ != b.d_);
    case Value::Kind::String: return *a.s_ == *b.s_;
    case Value::Kind::Array: return *a.a_ == *b.a_;
    case Value::Kind::Object: {
      if (a.o_->size() != b.o_->size()) return false;
      auto ib = b.o_->begin();
      // Walks both in insertion order, so the same members in another order are unequal; the size
      // test keeps ib within its object.
      for (auto ia = a.o_->begin(); ia != a.o_->end(); ++ia, ++ib)
        if (ia->first != ib->first || !(ia->second == ib->second)) return false;
      return true;
    }
  }
  return false;
}

}  // namespace json
