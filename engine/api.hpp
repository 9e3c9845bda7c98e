// The engine's interface functions as the library found them: looked up once
// by name through the engine's getter when the entry runs, then read from
// anywhere in the binding layer through `api()`. Also the per-type functions
// the engine hands out (constructors, destructors, conversions, internal
// pointers, keyed access), fetched once with the table.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "engine/gdextension.hpp"
#include "engine/variant_type.hpp"

namespace engine {

// X(name, type): every interface function the library uses.
#define ZELK_INTERFACE_FUNCTIONS(X)                                                         \
  X(get_godot_version2, GDExtensionInterfaceGetGodotVersion2)                               \
  X(print_error, GDExtensionInterfacePrintError)                                            \
  X(print_warning, GDExtensionInterfacePrintWarning)                                        \
  X(variant_new_copy, GDExtensionInterfaceVariantNewCopy)                                   \
  X(variant_new_nil, GDExtensionInterfaceVariantNewNil)                                     \
  X(variant_destroy, GDExtensionInterfaceVariantDestroy)                                    \
  X(variant_call, GDExtensionInterfaceVariantCall)                                          \
  X(variant_evaluate, GDExtensionInterfaceVariantEvaluate)                                  \
  X(variant_hash, GDExtensionInterfaceVariantHash)                                          \
  X(variant_stringify, GDExtensionInterfaceVariantStringify)                                \
  X(variant_get_type, GDExtensionInterfaceVariantGetType)                                   \
  X(variant_can_convert_strict, GDExtensionInterfaceVariantCanConvertStrict)                \
  X(variant_construct, GDExtensionInterfaceVariantConstruct)                                \
  X(get_variant_from_type_constructor, GDExtensionInterfaceGetVariantFromTypeConstructor)   \
  X(get_variant_to_type_constructor, GDExtensionInterfaceGetVariantToTypeConstructor)       \
  X(variant_get_ptr_internal_getter, GDExtensionInterfaceVariantGetPtrInternalGetter)       \
  X(variant_get_ptr_operator_evaluator, GDExtensionInterfaceVariantGetPtrOperatorEvaluator) \
  X(variant_get_ptr_constructor, GDExtensionInterfaceVariantGetPtrConstructor)              \
  X(variant_get_ptr_destructor, GDExtensionInterfaceVariantGetPtrDestructor)                \
  X(variant_get_ptr_keyed_setter, GDExtensionInterfaceVariantGetPtrKeyedSetter)             \
  X(variant_get_ptr_keyed_getter, GDExtensionInterfaceVariantGetPtrKeyedGetter)             \
  X(variant_get_ptr_keyed_checker, GDExtensionInterfaceVariantGetPtrKeyedChecker)           \
  X(variant_get_ptr_utility_function, GDExtensionInterfaceVariantGetPtrUtilityFunction)     \
  X(string_new_with_utf8_chars_and_len2, GDExtensionInterfaceStringNewWithUtf8CharsAndLen2) \
  X(string_to_utf8_chars, GDExtensionInterfaceStringToUtf8Chars)                            \
  X(string_name_new_with_utf8_chars_and_len,                                                \
    GDExtensionInterfaceStringNameNewWithUtf8CharsAndLen)                                   \
  X(packed_byte_array_operator_index, GDExtensionInterfacePackedArrayOperatorIndex)         \
  X(packed_byte_array_operator_index_const, GDExtensionInterfacePackedArrayOperatorIndexConst) \
  X(packed_int32_array_operator_index, GDExtensionInterfacePackedArrayOperatorIndex)        \
  X(packed_int32_array_operator_index_const, GDExtensionInterfacePackedArrayOperatorIndexConst) \
  X(packed_float32_array_operator_index, GDExtensionInterfacePackedArrayOperatorIndex)      \
  X(packed_float32_array_operator_index_const,                                              \
    GDExtensionInterfacePackedArrayOperatorIndexConst)                                      \
  X(packed_float64_array_operator_index, GDExtensionInterfacePackedArrayOperatorIndex)      \
  X(packed_float64_array_operator_index_const,                                              \
    GDExtensionInterfacePackedArrayOperatorIndexConst)                                      \
  X(packed_string_array_operator_index, GDExtensionInterfacePackedArrayOperatorIndex)       \
  X(packed_string_array_operator_index_const, GDExtensionInterfacePackedArrayOperatorIndexConst) \
  X(packed_vector2_array_operator_index, GDExtensionInterfacePackedArrayOperatorIndex)      \
  X(packed_vector2_array_operator_index_const,                                              \
    GDExtensionInterfacePackedArrayOperatorIndexConst)                                      \
  X(packed_vector3_array_operator_index, GDExtensionInterfacePackedArrayOperatorIndex)      \
  X(packed_vector3_array_operator_index_const,                                              \
    GDExtensionInterfacePackedArrayOperatorIndexConst)                                      \
  X(packed_color_array_operator_index, GDExtensionInterfacePackedArrayOperatorIndex)        \
  X(packed_color_array_operator_index_const, GDExtensionInterfacePackedArrayOperatorIndexConst) \
  X(array_operator_index, GDExtensionInterfaceArrayOperatorIndex)                           \
  X(array_operator_index_const, GDExtensionInterfaceArrayOperatorIndexConst)                \
  X(dictionary_operator_index, GDExtensionInterfaceDictionaryOperatorIndex)                 \
  X(dictionary_operator_index_const, GDExtensionInterfaceDictionaryOperatorIndexConst)      \
  X(object_method_bind_ptrcall, GDExtensionInterfaceObjectMethodBindPtrcall)                \
  X(object_destroy, GDExtensionInterfaceObjectDestroy)                                      \
  X(global_get_singleton, GDExtensionInterfaceGlobalGetSingleton)                           \
  X(object_set_instance, GDExtensionInterfaceObjectSetInstance)                             \
  X(ref_get_object, GDExtensionInterfaceRefGetObject)                                       \
  X(ref_set_object, GDExtensionInterfaceRefSetObject)                                       \
  X(classdb_construct_object2, GDExtensionInterfaceClassdbConstructObject2)                 \
  X(classdb_get_method_bind, GDExtensionInterfaceClassdbGetMethodBind)                      \
  X(classdb_get_class_tag, GDExtensionInterfaceClassdbGetClassTag)                          \
  X(classdb_register_extension_class5, GDExtensionInterfaceClassdbRegisterExtensionClass5)  \
  X(classdb_register_extension_class_method,                                                \
    GDExtensionInterfaceClassdbRegisterExtensionClassMethod)                                \
  X(classdb_unregister_extension_class, GDExtensionInterfaceClassdbUnregisterExtensionClass) \
  X(register_main_loop_callbacks, GDExtensionInterfaceRegisterMainLoopCallbacks)

// The interface of the engine the library was loaded into.
struct Api {
#define ZELK_API_FIELD(name, type) gde::type name = nullptr;
  ZELK_INTERFACE_FUNCTIONS(ZELK_API_FIELD)
#undef ZELK_API_FIELD

  // Per-type functions, indexed by the engine's type number; null where the
  // library does not use the type.
  static constexpr int kTypes = static_cast<int>(VariantType::Max);
  std::array<gde::GDExtensionVariantFromTypeConstructorFunc, kTypes> from_type{};
  std::array<gde::GDExtensionTypeFromVariantConstructorFunc, kTypes> to_type{};
  std::array<gde::GDExtensionVariantGetInternalPtrFunc, kTypes> internal{};
  std::array<gde::GDExtensionPtrConstructor, kTypes> construct_default{};
  std::array<gde::GDExtensionPtrConstructor, kTypes> construct_copy{};
  std::array<gde::GDExtensionPtrDestructor, kTypes> destroy{};
  std::array<gde::GDExtensionPtrOperatorEvaluator, kTypes> equal{};
  gde::GDExtensionPtrKeyedSetter dictionary_set = nullptr;
  gde::GDExtensionPtrKeyedGetter dictionary_get = nullptr;
  gde::GDExtensionPtrKeyedChecker dictionary_has = nullptr;
};

// Looks up every interface function through `getter` and fetches the
// per-type functions into `out`, leaving `api()` alone. False, with `missing`
// naming what the engine lacks, when the engine lacks any.
bool fetch_api(gde::GDExtensionInterfaceGetProcAddress getter, Api& out, std::vector<std::string>& missing);
// Makes `table` the one `api()` answers.
void install_api(const Api& table) noexcept;
// Both: on success the table becomes `api()`; otherwise the previous table
// stays.
bool load_api(gde::GDExtensionInterfaceGetProcAddress getter, std::vector<std::string>& missing);

// True once load_api succeeded (and until unload_api).
bool api_loaded() noexcept;
// The loaded table; only valid while api_loaded().
const Api& api() noexcept;
// Forgets the table (the library is being unloaded).
void unload_api() noexcept;

// The library's token that the engine gave the entry (class registration is
// keyed by it).
gde::GDExtensionClassLibraryPtr library_token() noexcept;
void set_library_token(gde::GDExtensionClassLibraryPtr token) noexcept;

}  // namespace engine
