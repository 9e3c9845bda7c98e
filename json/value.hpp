// A generic JSON value: null, boolean, number (kept as an unsigned 64-bit
// integer, a negative 64-bit integer or a 64-bit float), text, array, and an
// object whose members keep insertion order. Used for HTTP bodies, game
// messages, MessagePack payloads, the decoded-state view and the scripts'
// view of a document.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include <tsl/ordered_map.h>

#include "json/reader.hpp"

namespace json {

class Value;
using Array = std::vector<Value>;
// Hashes a key by its text, so that a member is looked up by a view of it
// without making a string (a lookup must not need memory).
struct KeyHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view key) const noexcept { return std::hash<std::string_view>{}(key); }
};
// Insertion-ordered object; assigning an existing key keeps its place.
using Object = tsl::ordered_map<std::string, Value, KeyHash, std::equal_to<>>;

class Value {
 public:
  enum class Kind : uint8_t { Null, Bool, UInt, Int, Float, String, Array, Object };

  Value() noexcept = default;
  Value(std::nullptr_t) noexcept {}
  Value(bool b) noexcept : kind_(Kind::Bool), b_(b) {}
  // Integers: non-negative values are kept as UInt, negative ones as Int.
  Value(int v) noexcept : Value(static_cast<int64_t>(v)) {}
  Value(int64_t v) noexcept;
  Value(uint64_t v) noexcept : kind_(Kind::UInt), u_(v) {}
  Value(unsigned v) noexcept : Value(static_cast<uint64_t>(v)) {}
  Value(double v) noexcept : kind_(Kind::Float), d_(v) {}
  Value(std::string s);
  Value(std::string_view s) : Value(std::string(s)) {}
  Value(const char* s) : Value(std::string(s)) {}
  Value(Array a);
  Value(Object o);

  Value(const Value& other);
  Value(Value&& other) noexcept;
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value();

  Kind kind() const noexcept { return kind_; }
  bool is_null() const noexcept { return kind_ == Kind::Null; }
  bool is_bool() const noexcept { return kind_ == Kind::Bool; }
  bool is_number() const noexcept {
    return kind_ == Kind::UInt || kind_ == Kind::Int || kind_ == Kind::Float;
  }
  bool is_string() const noexcept { return kind_ == Kind::String; }
  bool is_array() const noexcept { return kind_ == Kind::Array; }
  bool is_object() const noexcept { return kind_ == Kind::Object; }

  // Accessors; calling one of the wrong kind is a programming error
  // (checked: returns a neutral value rather than touching the wrong member).
  bool as_bool() const noexcept { return kind_ == Kind::Bool && b_; }
  uint64_t as_uint() const noexcept { return kind_ == Kind::UInt ? u_ : 0; }
  int64_t as_int() const noexcept { return kind_ == Kind::Int ? i_ : 0; }
  // Any number as a double (integers converted, rounding to nearest).
  double as_double() const noexcept;
  const std::string& as_string() const noexcept;
  const Array& as_array() const noexcept;
  // A value of another kind becomes an empty array or object first, which
  // takes memory.
  Array& as_array();
  const Object& as_object() const noexcept;
  Object& as_object();

  // Member lookup on an object; nullptr when absent or not an object.
  const Value* find(std::string_view key) const noexcept;

  // Deep equality; numbers compare by kind and value (UInt 1 != Float 1.0).
  friend bool operator==(const Value& a, const Value& b) noexcept;

 private:
  void destroy() noexcept;
  void copy_from(const Value& other);
  void move_from(Value&& other) noexcept;

  Kind kind_ = Kind::Null;
  union {
    bool b_;
    uint64_t u_;
    int64_t i_;
    double d_;
    std::string* s_;
    Array* a_;
    Object* o_;
  };
};

// Parses one JSON text (RFC 8259) into a value. Errors carry the reader's
// message followed by " at line L column C".
std::expected<Value, std::string> parse(std::string_view text);

// Compact JSON text: no spaces; floats in the shortest form that reads back
// to the same double, always with a fraction or an exponent; object members
// in insertion order; texts (keys too) escaped as `escapes` says: only the
// control characters by default, everything a terminal may obey with
// Escapes::kTerminal.
std::string write(const Value& v, Escapes escapes = Escapes::kControls);
void write_to(std::string& out, const Value& v, Escapes escapes = Escapes::kControls);

}  // namespace json
