/*
 * Gives the tests a table of interface functions and builds value owners and helpers on top of it.
 * api() fills the table on first use, so host::getter must be ready by then. Name, Str and Var
 * hold raw bytes that interface calls construct and destroy; Var::from and Var::to carry typed
 * values into and out of Variants, and the small makers and readers rest on them. Where an
 * interface call constructs a Variant in place, the nil that Var starts with is destroyed first,
 * because the call treats the storage as raw memory.
 */
#include "tests/host/test_api.hpp"

#include <vector>

#include <gtest/gtest.h>

#include "tests/host/host.hpp"

namespace hosttest {

const Api& api() {
  // A local static, so the lookups run once, on the first call, and later calls share the same
  // table.
  static const Api a = [] {
    Api r;
// The name serves as both field and lookup string: X(MemAlloc2, mem_alloc2) sets r.mem_alloc2 from
// getter("mem_alloc2").
#define HOSTTEST_LOOKUP(T, name) \
  r.name = reinterpret_cast<gde::GDExtensionInterface##T>(host::getter(#name));
    HOSTTEST_FUNCTIONS(HOSTTEST_LOOKUP)
#undef HOSTTEST_LOOKUP
    return r;
  }();
  return a;
}

gde::GDExtensionInterfacePackedArrayOperatorIndex Api::packed_index(std::string_view kind) const {
  // The kind is spliced into the name, so "byte" asks for "packed_byte_array_operator_index". The
  // lookup is repeated on each call, not kept in the table.
  const std::string n = "packed_" + std::string(kind) + "_array_operator_index";
  return reinterpret_cast<gde::GDExtensionInterfacePackedArrayOperatorIndex>(
      host::getter(n.c_str()));
}

gde::GDExtensionInterfacePackedArrayOperatorIndexConst Api::packed_index_const(
    std::string_view kind) const {
  const std::string n = "packed_" + std::string(kind) + "_array_operator_index_const";
  return reinterpret_cast<gde::GDExtensionInterfacePackedArrayOperatorIndexConst>(
      host::getter(n.c_str()));
}

Name::Name(std::string_view s) {
  // The length is passed along, so the view needs no terminating zero.
  api().string_name_new_with_utf8_chars_and_len(b_, s.data(),
                                                static_cast<gde::GDExtensionInt>(s.size()));
}
Name::~Name() { api().variant_get_ptr_destructor(gde::GDEXTENSION_VARIANT_TYPE_STRING_NAME)(b_); }

Str::Str(std::string_view utf8) {
  api().string_new_with_utf8_chars_and_len2(b_, utf8.data(),
                                            static_cast<gde::GDExtensionInt>(utf8.size()));
}
Str::~Str() { api().variant_get_ptr_destructor(gde::GDEXTENSION_VARIANT_TYPE_STRING)(b_); }

std::string Str::utf8() const {
  // The first call has no buffer and only measures the text in bytes; the second fills a string of
  // exactly that size.
  const auto n = api().string_to_utf8_chars(b_, nullptr, 0);
  std::string out(static_cast<std::size_t>(n), '\0');
  api().string_to_utf8_chars(b_, out.data(), n);
  return out;
}

Var::Var() { api().variant_new_nil(b_); }
Var::~Var() { api().variant_destroy(b_); }
Var::Var(const Var& o) { api().variant_new_copy(b_, o.b_); }
Var::Var(Var&& o) noexcept {
  std::memcpy(b_, o.b_, sizeof b_);
  // The bytes now belong to this object. The source is overwritten with nil, not destroyed, since
  // destroying it would release the value that was just moved.
  api().variant_new_nil(o.b_);
}
Var& Var::operator=(Var&& o) noexcept {
  // Without this test a self-move would destroy the value and then copy its dead bytes.
  if (this != &o) {
    api().variant_destroy(b_);
    std::memcpy(b_, o.b_, sizeof b_);
    api().variant_new_nil(o.b_);
  }
  return *this;
}

Type Var::type() const { return api().variant_get_type(b_); }

Var Var::from(Type t, const void* value) {
  Var v;
  // The constructor writes into raw storage, so the nil made by Var() has to go first.
  api().variant_destroy(v.b_);
  api().get_variant_from_type_constructor(t)(v.b_, const_cast<void*>(value));
  return v;
}

void Var::to(Type t, void* value) const {
  api().get_variant_to_type_constructor(t)(value, const_cast<unsigned char*>(b_));
}

Var nil() { return Var(); }
Var boolean(bool b) {
  // The typed form of a bool is one byte, so it is widened to uint8_t before its address is
  // passed.
  const uint8_t v = b;
  return Var::from(gde::GDEXTENSION_VARIANT_TYPE_BOOL, &v);
}
Var integer(int64_t i) { return Var::from(gde::GDEXTENSION_VARIANT_TYPE_INT, &i); }
Var real(double d) { return Var::from(gde::GDEXTENSION_VARIANT_TYPE_FLOAT, &d); }
Var string(std::string_view utf8) {
  Str s(utf8);
  return Var::from(gde::GDEXTENSION_VARIANT_TYPE_STRING, s.p());
}
Var name(std::string_view utf8) {
  Name n(utf8);
  return Var::from(gde::GDEXTENSION_VARIANT_TYPE_STRING_NAME, n.p());
}
// The typed form of an object is the pointer itself, hence the address of obj.
Var object(void* obj) { return Var::from(gde::GDEXTENSION_VARIANT_TYPE_OBJECT, &obj); }
Var vector2(float x, float y) {
  const float v[2] = {x, y};
  return Var::from(gde::GDEXTENSION_VARIANT_TYPE_VECTOR2, v);
}
Var vector2i(int32_t x, int32_t y) {
  const int32_t v[2] = {x, y};
  return Var::from(gde::GDEXTENSION_VARIANT_TYPE_VECTOR2I, v);
}
Var vector3(float x, float y, float z) {
  const float v[3] = {x, y, z};
  return Var::from(gde::GDEXTENSION_VARIANT_TYPE_VECTOR3, v);
}
Var color(float r, float g, float b, float a) {
  const float v[4] = {r, g, b, a};
  return Var::from(gde::GDEXTENSION_VARIANT_TYPE_COLOR, v);
}

Var make(Type t) { return construct(t, nullptr); }

Var array(std::initializer_list<const Var*> items) {
  Var a = make(gde::GDEXTENSION_VARIANT_TYPE_ARRAY);
  // Each item is appended through variant_call, changing a in place and keeping the order of the
  // list.
  for (const Var* i : items) call(a, "push_back", {i});
  return a;
}

void* internal(Var& v) { return api().variant_get_ptr_internal_getter(v.type())(v.p()); }

void set_key(Var& dict, const Var& key, const Var& value) {
  // The dictionary goes in as its inner payload, but key and value go in as whole Variants.
  api().variant_get_ptr_keyed_setter(kDictionary)(internal(dict), key.p(), value.p());
}

Var get_key(Var& dict, const Var& key) {
  // out is passed as a live nil, not as raw storage as in construct and call.
  Var out;
  api().variant_get_ptr_keyed_getter(kDictionary)(internal(dict), key.p(), out.p());
  return out;
}

int64_t as_int(const Var& v) {
  int64_t i = 0;
  v.to(gde::GDEXTENSION_VARIANT_TYPE_INT, &i);
  return i;
}
double as_float(const Var& v) {
  double d = 0;
  v.to(gde::GDEXTENSION_VARIANT_TYPE_FLOAT, &d);
  return d;
}
bool as_bool(const Var& v) {
  uint8_t b = 0;
  v.to(gde::GDEXTENSION_VARIANT_TYPE_BOOL, &b);
  return b != 0;
}
std::string as_string(const Var& v) {
  // Left raw because to() constructs a String here; that String is ours and is destroyed by hand
  // below, once its text is copied.
  alignas(8) unsigned char slot[8];
  v.to(gde::GDEXTENSION_VARIANT_TYPE_STRING, slot);
  const auto n = api().string_to_utf8_chars(slot, nullptr, 0);
  std::string out(static_cast<std::size_t>(n), '\0');
  api().string_to_utf8_chars(slot, out.data(), n);
  api().variant_get_ptr_destructor(gde::GDEXTENSION_VARIANT_TYPE_STRING)(slot);
  return out;
}
void* as_object(const Var& v) {
  void* o = nullptr;
  v.to(gde::GDEXTENSION_VARIANT_TYPE_OBJECT, &o);
  return o;
}

std::string text(const Var& v) {
  // variant_stringify assigns to an existing String, which the empty s provides.
  Str s;
  api().variant_stringify(v.p(), s.p());
  return s.utf8();
}

bool equal(const Var& a, const Var& b) {
  Var r;
  api().variant_destroy(r.p());
  gde::GDExtensionBool valid = 0;
  api().variant_evaluate(gde::GDEXTENSION_VARIANT_OP_EQUAL, a.p(), b.p(), r.p(), &valid);
  // Records a test failure when the operator is not valid for the two types, but does not stop the
  // test.
  EXPECT_TRUE(valid);
  return as_bool(r);
}

Var construct(Type t, const Var* arg, gde::GDExtensionCallError* error) {
  Var out;
  api().variant_destroy(out.p());
  // Without an argument the slot is null and the count passed is 0, which asks for the type's
  // default value.
  const void* args[1] = {arg ? arg->p() : nullptr};
  // Zeroed, which is the OK code, so the caller never reads an unset error.
  gde::GDExtensionCallError e{};
  api().variant_construct(t, out.p(), args, arg ? 1 : 0, &e);
  if (error) *error = e;
  return out;
}

Var call(Var& self, std::string_view method, std::initializer_list<const Var*> args,
         gde::GDExtensionCallError* error) {
  Name m(method);
  std::vector<const void*> ptrs;
  // The pointers refer to the caller's Vars, which must stay alive until the call returns.
  for (const Var* a : args) ptrs.push_back(a->p());
  Var out;
  api().variant_destroy(out.p());
  gde::GDExtensionCallError e{};
  api().variant_call(self.p(), m.p(), ptrs.data(), static_cast<gde::GDExtensionInt>(ptrs.size()),
                     out.p(), &e);
  if (error) *error = e;
  return out;
}

}  // namespace hosttest
