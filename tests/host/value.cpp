// host::Value: a Variant owned by a test, with makers and readers for the
// few value kinds tests build by hand.
#include "tests/host/objects.hpp"
#include "tests/host/variant.hpp"

namespace host {
namespace {

using detail::Variant;

// Valid because a constructor of Value has put a Variant into the bytes before anything reads
// them.
Variant& held(void* bytes) { return *static_cast<Variant*>(bytes); }
const Variant& held(const void* bytes) { return *static_cast<const Variant*>(bytes); }

// The new Value already holds a nil Variant, so the result is assigned over it, not constructed.
Value made(Variant v) {
  Value out;
  held(out.ptr()) = std::move(v);
  return out;
}

}  // namespace

// The byte array in Value has to fit a Variant exactly, since held() treats it as one.
static_assert(sizeof(Value) == sizeof(Variant));

Value::Value() {
  detail::require_main_thread();
  new (bytes_) Variant();
}

Value::~Value() { held(bytes_).~Variant(); }

Value::Value(const Value& o) {
  detail::require_main_thread();
  new (bytes_) Variant(held(o.bytes_));
}

Value& Value::operator=(const Value& o) {
  held(bytes_) = held(o.bytes_);
  return *this;
}

Value Value::boolean(bool b) { return made(Variant::of_bool(b)); }
Value Value::integer(int64_t i) { return made(Variant(i)); }
Value Value::real(double d) { return made(Variant(d)); }
Value Value::string(std::string_view utf8) {
  return made(Variant(detail::String::from_utf8(utf8)));
}
Value Value::string_name(std::string_view utf8) { return made(Variant(detail::StringName(utf8))); }
Value Value::object(void* obj) {
  return made(Variant(detail::ObjectRef(static_cast<detail::Object*>(obj))));
}

// Moves the content out but does not destroy the source slot, which stays the caller's job. A
// pointer that valid_variant refuses gives nil.
Value Value::take(void* variant) {
  Value out;
  if (detail::valid_variant(variant, "Value::take")) {
    held(out.bytes_) = std::move(held(variant));
  }
  return out;
}

gde::GDExtensionVariantType Value::type() const { return held(bytes_).type(); }

// A value that does not convert reads as false, just as to_int gives 0 and to_float 0.0, so a test
// that must tell the cases apart checks type() first.
bool Value::to_bool() const {
  Variant c;
  return detail::convert(held(bytes_), detail::kBool, c) && c.as<uint8_t>() != 0;
}

int64_t Value::to_int() const {
  Variant c;
  return detail::convert(held(bytes_), detail::kInt, c) ? c.as<int64_t>() : 0;
}

double Value::to_float() const {
  Variant c;
  return detail::convert(held(bytes_), detail::kFloat, c) ? c.as<double>() : 0.0;
}

// Texts are returned bare; other kinds go through stringify, whose code points are encoded here.
std::string Value::to_utf8() const {
  const Variant& v = held(bytes_);
  if (const auto* s = v.get_if<detail::String>()) return s->utf8();
  if (const auto* n = v.get_if<detail::StringName>()) return std::string(n->view());
  return detail::encode_utf8(detail::stringify(v));
}

// Null for a value of another type as well as for an Object Variant without a live object.
void* Value::to_object() const {
  const auto* r = held(bytes_).get_if<detail::ObjectRef>();
  return r ? r->live() : nullptr;
}

}  // namespace host
