// The interface as the host's tests use it: every function looked up through
// the getter (as the library would), and small owners of values made and
// destroyed only through those functions.
#pragma once

#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

#include "engine/gdextension.hpp"
#include "tests/host/type_tags.hpp"

namespace hosttest {

namespace gde = engine::gde;
using namespace host::tags;

#define HOSTTEST_FUNCTIONS(X)                                                     \
  X(GetGodotVersion2, get_godot_version2)                                         \
  X(MemAlloc2, mem_alloc2)                                                        \
  X(MemFree2, mem_free2)                                                          \
  X(PrintError, print_error)                                                      \
  X(PrintWarning, print_warning)                                                  \
  X(VariantGetPtrUtilityFunction, variant_get_ptr_utility_function)               \
  X(VariantNewCopy, variant_new_copy)                                             \
  X(VariantNewNil, variant_new_nil)                                               \
  X(VariantDestroy, variant_destroy)                                              \
  X(VariantGetType, variant_get_type)                                             \
  X(VariantHash, variant_hash)                                                    \
  X(VariantStringify, variant_stringify)                                          \
  X(VariantEvaluate, variant_evaluate)                                            \
  X(VariantBooleanize, variant_booleanize)                                        \
  X(VariantCanConvertStrict, variant_can_convert_strict)                          \
  X(VariantConstruct, variant_construct)                                          \
  X(GetVariantFromTypeConstructor, get_variant_from_type_constructor)             \
  X(GetVariantToTypeConstructor, get_variant_to_type_constructor)                 \
  X(VariantGetPtrInternalGetter, variant_get_ptr_internal_getter)                 \
  X(VariantGetPtrConstructor, variant_get_ptr_constructor)                        \
  X(VariantGetPtrDestructor, variant_get_ptr_destructor)                          \
  X(VariantGetPtrOperatorEvaluator, variant_get_ptr_operator_evaluator)           \
  X(VariantGetPtrKeyedSetter, variant_get_ptr_keyed_setter)                       \
  X(VariantGetPtrKeyedGetter, variant_get_ptr_keyed_getter)                       \
  X(VariantGetPtrKeyedChecker, variant_get_ptr_keyed_checker)                     \
  X(VariantCall, variant_call)                                                    \
  X(StringNewWithUtf8CharsAndLen2, string_new_with_utf8_chars_and_len2)           \
  X(StringToUtf8Chars, string_to_utf8_chars)                                      \
  X(StringNameNewWithUtf8CharsAndLen, string_name_new_with_utf8_chars_and_len)    \
  X(ArrayOperatorIndex, array_operator_index)                                     \
  X(ArrayOperatorIndexConst, array_operator_index_const)                          \
  X(DictionaryOperatorIndex, dictionary_operator_index)                           \
  X(ClassdbConstructObject2, classdb_construct_object2)                           \
  X(ObjectSetInstance, object_set_instance)                                       \
  X(ObjectSetInstanceBinding, object_set_instance_binding)                        \
  X(ObjectGetInstanceBinding, object_get_instance_binding)                        \
  X(ObjectFreeInstanceBinding, object_free_instance_binding)                      \
  X(ObjectDestroy, object_destroy)                                                \
  X(ObjectCastTo, object_cast_to)                                                 \
  X(ClassdbGetClassTag, classdb_get_class_tag)                                    \
  X(ObjectGetInstanceId, object_get_instance_id)                                  \
  X(RefGetObject, ref_get_object)                                                 \
  X(RefSetObject, ref_set_object)                                                 \
  X(ClassdbGetMethodBind, classdb_get_method_bind)                                \
  X(ObjectMethodBindPtrcall, object_method_bind_ptrcall)                          \
  X(GlobalGetSingleton, global_get_singleton)                                     \
  X(ClassdbRegisterExtensionClass5, classdb_register_extension_class5)            \
  X(ClassdbRegisterExtensionClassMethod, classdb_register_extension_class_method) \
  X(ClassdbUnregisterExtensionClass, classdb_unregister_extension_class)          \
  X(RegisterMainLoopCallbacks, register_main_loop_callbacks)

struct Api {
#define HOSTTEST_FIELD(T, name) gde::GDExtensionInterface##T name = nullptr;
  HOSTTEST_FUNCTIONS(HOSTTEST_FIELD)
#undef HOSTTEST_FIELD
  gde::GDExtensionInterfacePackedArrayOperatorIndex packed_index(std::string_view kind) const;
  gde::GDExtensionInterfacePackedArrayOperatorIndexConst packed_index_const(
      std::string_view kind) const;
};

// Every function, looked up once through host::getter.
const Api& api();

// A StringName in its typed slot.
class Name {
 public:
  explicit Name(std::string_view s);
  ~Name();
  Name(const Name&) = delete;
  Name& operator=(const Name&) = delete;
  const void* p() const { return b_; }

 private:
  alignas(8) unsigned char b_[8];
};

// A String in its typed slot.
class Str {
 public:
  explicit Str(std::string_view utf8 = {});
  ~Str();
  Str(const Str&) = delete;
  Str& operator=(const Str&) = delete;
  void* p() { return b_; }
  const void* p() const { return b_; }
  std::string utf8() const;

 private:
  alignas(8) unsigned char b_[8];
};

// A Variant owned by the test.
class Var {
 public:
  Var();
  ~Var();
  Var(const Var& o);
  // Moves the 24 bytes, as the library may.
  Var(Var&& o) noexcept;
  Var& operator=(Var&& o) noexcept;
  Var& operator=(const Var&) = delete;

  void* p() { return b_; }
  const void* p() const { return b_; }
  Type type() const;

  // A Variant made from a typed value through the from-type constructor.
  static Var from(Type t, const void* value);
  // The typed value into uninitialized storage, through the to-type constructor.
  void to(Type t, void* value) const;

 private:
  alignas(8) unsigned char b_[24];
};

Var nil();
Var boolean(bool b);
Var integer(int64_t i);
Var real(double d);
Var string(std::string_view utf8);
Var name(std::string_view utf8);
Var object(void* obj);
Var vector2(float x, float y);
Var vector2i(int32_t x, int32_t y);
Var vector3(float x, float y, float z);
Var color(float r, float g, float b, float a);
// A new empty value of the type (variant_construct without arguments).
Var make(Type t);
Var array(std::initializer_list<const Var*> items);

// The payload inside a Variant (variant_get_ptr_internal_getter).
void* internal(Var& v);
// Dictionary keyed setter and getter on a Dictionary Variant; get_key gives
// nil for a missing key.
void set_key(Var& dict, const Var& key, const Var& value);
Var get_key(Var& dict, const Var& key);

int64_t as_int(const Var& v);
double as_float(const Var& v);
bool as_bool(const Var& v);
std::string as_string(const Var& v);  // a String Variant's text
void* as_object(const Var& v);
// variant_stringify
std::string text(const Var& v);
bool equal(const Var& a, const Var& b);

// variant_construct with one argument (or none when arg is null).
Var construct(Type t, const Var* arg, gde::GDExtensionCallError* error = nullptr);
// variant_call by name.
Var call(Var& self, std::string_view method, std::initializer_list<const Var*> args = {},
         gde::GDExtensionCallError* error = nullptr);

}  // namespace hosttest
