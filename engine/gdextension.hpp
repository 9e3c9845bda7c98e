// The part of the engine's C extension interface that the library uses,
// declared here from the engine's description of its ABI (Godot 4.6): the
// handle and scalar types, the enums with their values, the structs with
// their fields in the engine's order, and the signatures of the interface
// functions that the entry looks up by name through the engine's getter.
//
// Nothing here has behaviour; `engine/api.hpp` holds the looked-up table.
#pragma once

#include <cstddef>
#include <cstdint>

namespace engine::gde {

extern "C" {

// ---- handles and scalars ----
using GDExtensionVariantPtr = void*;
using GDExtensionConstVariantPtr = const void*;
using GDExtensionUninitializedVariantPtr = void*;
using GDExtensionStringNamePtr = void*;
using GDExtensionConstStringNamePtr = const void*;
using GDExtensionUninitializedStringNamePtr = void*;
using GDExtensionStringPtr = void*;
using GDExtensionConstStringPtr = const void*;
using GDExtensionUninitializedStringPtr = void*;
using GDExtensionObjectPtr = void*;
using GDExtensionConstObjectPtr = const void*;
using GDExtensionTypePtr = void*;
using GDExtensionConstTypePtr = const void*;
using GDExtensionUninitializedTypePtr = void*;
using GDExtensionMethodBindPtr = const void*;
using GDExtensionRefPtr = void*;
using GDExtensionConstRefPtr = const void*;
using GDExtensionClassInstancePtr = void*;
using GDExtensionClassLibraryPtr = void*;
using GDExtensionInt = int64_t;
using GDExtensionBool = uint8_t;
using GDObjectInstanceID = uint64_t;

// ---- enums ----
enum GDExtensionVariantType : int32_t {
  // These tags cross the boundary in both directions: the library passes them to the lookup
  // functions and receives them from the type query, so a changed number would select another
  // type's conversion or destructor. They run from 0 to 38 without a gap, which allows tables
  // indexed by type.
  GDEXTENSION_VARIANT_TYPE_NIL = 0,
  GDEXTENSION_VARIANT_TYPE_BOOL = 1,
  // A Variant holds integers in 64 bits, so a value headed for an int32_t has to be checked or
  // narrowed on the C++ side.
  GDEXTENSION_VARIANT_TYPE_INT = 2,
  // A Variant holds this as a double even where the C++ parameter is a float. A float 0.1f passed
  // out therefore arrives as about 0.10000000149, not as the double 0.1.
  GDEXTENSION_VARIANT_TYPE_FLOAT = 3,
  // Not interchangeable with STRING_NAME (21): the two are different engine types with their own
  // constructors and destructors, so storage built as one must not be read or destroyed as the
  // other.
  GDEXTENSION_VARIANT_TYPE_STRING = 4,
  GDEXTENSION_VARIANT_TYPE_VECTOR2 = 5,
  GDEXTENSION_VARIANT_TYPE_VECTOR2I = 6,
  GDEXTENSION_VARIANT_TYPE_RECT2 = 7,
  GDEXTENSION_VARIANT_TYPE_RECT2I = 8,
  GDEXTENSION_VARIANT_TYPE_VECTOR3 = 9,
  GDEXTENSION_VARIANT_TYPE_VECTOR3I = 10,
  GDEXTENSION_VARIANT_TYPE_TRANSFORM2D = 11,
  GDEXTENSION_VARIANT_TYPE_VECTOR4 = 12,
  GDEXTENSION_VARIANT_TYPE_VECTOR4I = 13,
  GDEXTENSION_VARIANT_TYPE_PLANE = 14,
  GDEXTENSION_VARIANT_TYPE_QUATERNION = 15,
  GDEXTENSION_VARIANT_TYPE_AABB = 16,
  GDEXTENSION_VARIANT_TYPE_BASIS = 17,
  GDEXTENSION_VARIANT_TYPE_TRANSFORM3D = 18,
  GDEXTENSION_VARIANT_TYPE_PROJECTION = 19,
  GDEXTENSION_VARIANT_TYPE_COLOR = 20,
  GDEXTENSION_VARIANT_TYPE_STRING_NAME = 21,
  GDEXTENSION_VARIANT_TYPE_NODE_PATH = 22,
  // An identifier of a server's resource, not a pointer to an object. Copying or dropping one
  // neither extends nor ends the resource's life.
  GDEXTENSION_VARIANT_TYPE_RID = 23,
  // One tag for objects of all classes, so the tag alone cannot tell an Image from a Node. The
  // class of a declared argument travels separately, in class_name of its GDExtensionPropertyInfo.
  GDEXTENSION_VARIANT_TYPE_OBJECT = 24,
  GDEXTENSION_VARIANT_TYPE_CALLABLE = 25,
  GDEXTENSION_VARIANT_TYPE_SIGNAL = 26,
  // Dictionaries and arrays are shared by reference: a copied Variant refers to the same
  // container, and a change made through one copy shows in the other.
  GDEXTENSION_VARIANT_TYPE_DICTIONARY = 27,
  GDEXTENSION_VARIANT_TYPE_ARRAY = 28,
  GDEXTENSION_VARIANT_TYPE_PACKED_BYTE_ARRAY = 29,
  GDEXTENSION_VARIANT_TYPE_PACKED_INT32_ARRAY = 30,
  GDEXTENSION_VARIANT_TYPE_PACKED_INT64_ARRAY = 31,
  // Elements are 32 bits wide although a single FLOAT is a double, so the element pointer must be
  // read as float. Stepping through it as double would take two elements for one.
  GDEXTENSION_VARIANT_TYPE_PACKED_FLOAT32_ARRAY = 32,
  GDEXTENSION_VARIANT_TYPE_PACKED_FLOAT64_ARRAY = 33,
  GDEXTENSION_VARIANT_TYPE_PACKED_STRING_ARRAY = 34,
  GDEXTENSION_VARIANT_TYPE_PACKED_VECTOR2_ARRAY = 35,
  GDEXTENSION_VARIANT_TYPE_PACKED_VECTOR3_ARRAY = 36,
  GDEXTENSION_VARIANT_TYPE_PACKED_COLOR_ARRAY = 37,
  // Follows the colour array, so the packed vector types are not one contiguous range: a test from
  // 35 to 38 would let colours (37) through.
  GDEXTENSION_VARIANT_TYPE_PACKED_VECTOR4_ARRAY = 38,
  // A count and not a type: a table with this many entries ends at index 38, and passing 39 as a
  // type is out of range.
  GDEXTENSION_VARIANT_TYPE_VARIANT_MAX = 39,
};

enum GDExtensionVariantOperator : int32_t {
  // Operators are looked up together with the types of both operands, so an evaluator obtained for
  // two strings cannot be used for a string and a string name.
  GDEXTENSION_VARIANT_OP_EQUAL = 0,
  GDEXTENSION_VARIANT_OP_NOT_EQUAL = 1,
};

enum GDExtensionCallErrorType : int32_t {
  // Zero, so a zero-initialised GDExtensionCallError already reads as success and a call entry has
  // to write to it on failure alone.
  GDEXTENSION_CALL_OK = 0,
  GDEXTENSION_CALL_ERROR_INVALID_METHOD = 1,
  // Uses both other fields of GDExtensionCallError: the position of the argument and the Variant
  // type that was wanted there.
  GDEXTENSION_CALL_ERROR_INVALID_ARGUMENT = 2,
  // Here and in the next value, expected carries a number of arguments instead of a type.
  GDEXTENSION_CALL_ERROR_TOO_MANY_ARGUMENTS = 3,
  GDEXTENSION_CALL_ERROR_TOO_FEW_ARGUMENTS = 4,
  GDEXTENSION_CALL_ERROR_INSTANCE_IS_NULL = 5,
  // Reported when a method without the const flag is called on a value that is read-only.
  GDEXTENSION_CALL_ERROR_METHOD_NOT_CONST = 6,
};

enum GDExtensionInitializationLevel : int32_t {
  // Levels are entered in rising order and left in falling order, so what is set up at one level
  // may rely on the lower levels during both its set-up and its tear-down.
  GDEXTENSION_INITIALIZATION_CORE = 0,
  GDEXTENSION_INITIALIZATION_SERVERS = 1,
  // The level at which the library looks up its engine methods; the server classes among them,
  // such as RenderingServer, belong to the level before.
  GDEXTENSION_INITIALIZATION_SCENE = 2,
  GDEXTENSION_INITIALIZATION_EDITOR = 3,
  // The number of levels, not a level: valid ones are 0 to 3.
  GDEXTENSION_MAX_INITIALIZATION_LEVEL = 4,
};

enum GDExtensionClassMethodFlags : uint32_t {
  // Flags are separate bits joined with a bitwise or. A normal const method is 1 | 4 = 5, and a
  // normal static one is 1 | 32 = 33.
  GDEXTENSION_METHOD_FLAG_NORMAL = 1,
  GDEXTENSION_METHOD_FLAG_EDITOR = 2,
  // Promises that the call leaves its instance unchanged, which lets the engine allow it on
  // read-only values; a method that does change state must not carry it.
  GDEXTENSION_METHOD_FLAG_CONST = 4,
  GDEXTENSION_METHOD_FLAG_VIRTUAL = 8,
  // The caller may pass more arguments than are declared, so the callback has to go by the count
  // it is given and not by argument_count.
  GDEXTENSION_METHOD_FLAG_VARARG = 16,
  // Called without an object, so the callback must not use its instance pointer.
  GDEXTENSION_METHOD_FLAG_STATIC = 32,
};

enum GDExtensionClassMethodArgumentMetadata : int32_t {
  // Metadata refines a Variant type with the C++ width behind it; it does not change the encoding.
  // In a pointer call an INT_IS_INT32 argument still occupies an int64_t, and a REAL_IS_FLOAT one
  // a double.
  GDEXTENSION_METHOD_ARGUMENT_METADATA_NONE = 0,
  // The numbers skip from 0 to 3 and from 4 to 9 because they are the engine's; closing the gaps
  // would announce other widths.
  GDEXTENSION_METHOD_ARGUMENT_METADATA_INT_IS_INT32 = 3,
  GDEXTENSION_METHOD_ARGUMENT_METADATA_INT_IS_INT64 = 4,
  GDEXTENSION_METHOD_ARGUMENT_METADATA_REAL_IS_FLOAT = 9,
  GDEXTENSION_METHOD_ARGUMENT_METADATA_REAL_IS_DOUBLE = 10,
};

// ---- structs (fields in the engine's order) ----
struct GDExtensionCallError {
  // Decides how the other two fields are to be read, and whether they mean anything at all.
  GDExtensionCallErrorType error;
  // Zero-based position of the offending argument, so 1 points at the second one.
  int32_t argument;
  // Its unit depends on error. For an invalid argument it is a GDExtensionVariantType, such as 4
  // for a string; for a wrong count it is the number of arguments. A call with three arguments to
  // a method taking two gives error 3 and expected 2.
  int32_t expected;
};

struct GDExtensionGodotVersion2 {
  // Filled in by the engine through a pointer, so a missing or reordered field would make it write
  // past the struct or into the wrong member.
  uint32_t major;
  uint32_t minor;
  uint32_t patch;
  // The three numbers packed one byte each, which makes versions comparable as integers: 4.6 with
  // patch 0 is 0x040600, or 263680.
  uint32_t hex;
  // The text pointers belong to the engine, so the library must not free them.
  const char* status;
  const char* build;
  const char* hash;
  // On a 64-bit target the four 32-bit numbers take 16 bytes and the three pointers 24, which puts
  // this at offset 40 with no padding.
  uint64_t timestamp;
  const char* string;
};

using GDExtensionInitializeCallback = void (*)(void* p_userdata, GDExtensionInitializationLevel p_level);
using GDExtensionDeinitializeCallback = void (*)(void* p_userdata,
                                                 GDExtensionInitializationLevel p_level);

struct GDExtensionInitialization {
  // The entry function fills this struct before it returns. The engine starts with this level for
  // the library, so a library that asks for the scene level gets no call for core or servers.
  GDExtensionInitializationLevel minimum_initialization_level;
  // Handed back unchanged as the first argument of both callbacks; whatever it points to must live
  // until the last deinitialize call.
  void* userdata;
  // Runs once per level, so it has to look at p_level. Work done without that test would be
  // repeated at the next level.
  GDExtensionInitializeCallback initialize;
  // Gets the levels in the opposite order, the editor's before the scene's.
  GDExtensionDeinitializeCallback deinitialize;
};

using GDExtensionMainLoopStartupCallback = void (*)();
using GDExtensionMainLoopShutdownCallback = void (*)();
using GDExtensionMainLoopFrameCallback = void (*)();

struct GDExtensionMainLoopCallbacks {
  // These three take no userdata, so the state they need has to be reachable through globals or
  // statics.
  GDExtensionMainLoopStartupCallback startup_func;
  GDExtensionMainLoopShutdownCallback shutdown_func;
  // Runs on each iteration of the main loop, so slow work here delays the whole frame.
  GDExtensionMainLoopFrameCallback frame_func;
};

struct GDExtensionPropertyInfo {
  // On a 64-bit target four bytes of padding follow this field, name lies at offset 8 and the
  // struct takes 48 bytes, which is the stride of an arguments_info array.
  GDExtensionVariantType type;
  // Points to a StringName and not to characters. The object it points to must stay alive while
  // the engine reads this description.
  GDExtensionStringNamePtr name;
  // Narrows an OBJECT to a class; for other types it normally points to an empty StringName.
  GDExtensionStringNamePtr class_name;
  // Tells how to read hint_string, whose format differs from one hint to the next.
  uint32_t hint;
  GDExtensionStringPtr hint_string;
  // A bit set that says, among other things, whether the value is stored and shown in the editor:
  // storage is 2 and editor 4, so the usual default is 6.
  uint32_t usage;
};

using GDExtensionClassMethodCall = void (*)(void* method_userdata, GDExtensionClassInstancePtr p_instance,
                                            const GDExtensionConstVariantPtr* p_args,
                                            GDExtensionInt p_argument_count,
                                            GDExtensionVariantPtr r_return,
                                            GDExtensionCallError* r_error);
using GDExtensionClassMethodPtrCall = void (*)(void* method_userdata,
                                               GDExtensionClassInstancePtr p_instance,
                                               const GDExtensionConstTypePtr* p_args,
                                               GDExtensionTypePtr r_ret);

struct GDExtensionClassMethodInfo {
  GDExtensionStringNamePtr name;
  // Comes back as the first argument of both call entries, which is how one pair of functions can
  // serve many methods. It must stay valid until the class is unregistered.
  void* method_userdata;
  // Takes Variants and an argument count and can report a call error, so it is the entry that has
  // to check types and fill in defaults.
  GDExtensionClassMethodCall call_func;
  // Takes pointers to plain typed values, with no count and no error output. The caller has
  // already matched the signature, and a failure in here can reach the caller only through the
  // return value.
  GDExtensionClassMethodPtrCall ptrcall_func;
  uint32_t method_flags;
  // When zero the method returns nothing, and the two return fields after it describe no value.
  GDExtensionBool has_return_value;
  GDExtensionPropertyInfo* return_value_info;
  GDExtensionClassMethodArgumentMetadata return_value_metadata;
  uint32_t argument_count;
  // An array of argument_count entries, in the order of the parameters.
  GDExtensionPropertyInfo* arguments_info;
  // Runs parallel to arguments_info, so both need argument_count entries: entry 2 of each
  // describes the third argument.
  GDExtensionClassMethodArgumentMetadata* arguments_metadata;
  // Defaults belong to the last arguments. With three arguments and one default, the default is
  // for the third, and a call must pass at least two.
  uint32_t default_argument_count;
  // An array of pointers to Variants, not an array of Variants.
  GDExtensionVariantPtr* default_arguments;
};

using GDExtensionClassSet = GDExtensionBool (*)(GDExtensionClassInstancePtr, GDExtensionConstStringNamePtr,
                                                GDExtensionConstVariantPtr);
using GDExtensionClassGet = GDExtensionBool (*)(GDExtensionClassInstancePtr, GDExtensionConstStringNamePtr,
                                                GDExtensionVariantPtr);
using GDExtensionClassGetPropertyList = const GDExtensionPropertyInfo* (*)(GDExtensionClassInstancePtr,
                                                                          uint32_t*);
using GDExtensionClassFreePropertyList2 = void (*)(GDExtensionClassInstancePtr,
                                                   const GDExtensionPropertyInfo*, uint32_t);
using GDExtensionClassPropertyCanRevert = GDExtensionBool (*)(GDExtensionClassInstancePtr,
                                                              GDExtensionConstStringNamePtr);
using GDExtensionClassPropertyGetRevert = GDExtensionBool (*)(GDExtensionClassInstancePtr,
                                                              GDExtensionConstStringNamePtr,
                                                              GDExtensionVariantPtr);
using GDExtensionClassValidateProperty = GDExtensionBool (*)(GDExtensionClassInstancePtr,
                                                             GDExtensionPropertyInfo*);
using GDExtensionClassNotification2 = void (*)(GDExtensionClassInstancePtr, int32_t, GDExtensionBool);
using GDExtensionClassToString = void (*)(GDExtensionClassInstancePtr, GDExtensionBool*,
                                          GDExtensionStringPtr);
using GDExtensionClassReference = void (*)(GDExtensionClassInstancePtr);
using GDExtensionClassUnreference = void (*)(GDExtensionClassInstancePtr);
using GDExtensionClassCreateInstance2 = GDExtensionObjectPtr (*)(void* p_class_userdata,
                                                                 GDExtensionBool p_notify_postinitialize);
using GDExtensionClassFreeInstance = void (*)(void* p_class_userdata, GDExtensionClassInstancePtr p_instance);
using GDExtensionClassRecreateInstance = GDExtensionClassInstancePtr (*)(void* p_class_userdata,
                                                                         GDExtensionObjectPtr p_object);
using GDExtensionClassCallVirtual = void (*)(GDExtensionClassInstancePtr, const GDExtensionConstTypePtr*,
                                             GDExtensionTypePtr);
using GDExtensionClassGetVirtual2 = GDExtensionClassCallVirtual (*)(void*, GDExtensionConstStringNamePtr,
                                                                    uint32_t);
using GDExtensionClassGetVirtualCallData2 = void* (*)(void*, GDExtensionConstStringNamePtr, uint32_t);
using GDExtensionClassCallVirtualWithData = void (*)(GDExtensionClassInstancePtr,
                                                     GDExtensionConstStringNamePtr, void*,
                                                     const GDExtensionConstTypePtr*, GDExtensionTypePtr);

struct GDExtensionClassCreationInfo4 {
  // The four flags take a byte each; on a 64-bit target four bytes of padding follow them, and the
  // 19 pointers bring the struct to 160 bytes. Zero-initialise it before filling it in, because a
  // stray value in a callback field would be called as a function.
  GDExtensionBool is_virtual;
  // An abstract class is registered but cannot be instantiated, though other classes may derive
  // from it.
  GDExtensionBool is_abstract;
  // Governs whether scripts and the editor see the class.
  GDExtensionBool is_exposed;
  // A runtime class does not run its own code in the editor, which works with placeholders for it.
  GDExtensionBool is_runtime;
  GDExtensionConstStringPtr icon_path;
  // Returns whether it handled the property; on zero the engine goes on looking elsewhere.
  GDExtensionClassSet set_func;
  GDExtensionClassGet get_func;
  GDExtensionClassGetPropertyList get_property_list_func;
  // The partner of get_property_list_func: the list returned there has to stay valid until this is
  // called with it, and it is released here by the side that allocated it.
  GDExtensionClassFreePropertyList2 free_property_list_func;
  GDExtensionClassPropertyCanRevert property_can_revert_func;
  // Gives the value to revert to, and matters for properties that property_can_revert_func
  // accepts.
  GDExtensionClassPropertyGetRevert property_get_revert_func;
  GDExtensionClassValidateProperty validate_property_func;
  GDExtensionClassNotification2 notification_func;
  // Has a separate validity output, so an empty text can be told from no text.
  GDExtensionClassToString to_string_func;
  GDExtensionClassReference reference_func;
  GDExtensionClassUnreference unreference_func;
  // Returns the engine object and not the C++ instance. The callback has to construct the object
  // of the base class and attach the instance to it before returning.
  GDExtensionClassCreateInstance2 create_instance_func;
  // Receives the instance that was attached to the object, and is where its memory is given back.
  GDExtensionClassFreeInstance free_instance_func;
  // The reverse of creation: the engine object exists already and is passed in, and the new C++
  // instance is returned. It serves extension reloading.
  GDExtensionClassRecreateInstance recreate_instance_func;
  // Finds the implementation of a virtual method by name and signature hash; null means that the
  // class does not override it.
  GDExtensionClassGetVirtual2 get_virtual_func;
  // An alternative to get_virtual_func that works together with the next field: what it returns
  // for a method is passed to call_virtual_with_data_func at each call.
  GDExtensionClassGetVirtualCallData2 get_virtual_call_data_func;
  GDExtensionClassCallVirtualWithData call_virtual_with_data_func;
  // The first argument of the create, free and recreate callbacks and of both virtual lookups. It
  // must outlive the registration, since objects may be made or freed at any time until then.
  void* class_userdata;
};
using GDExtensionClassCreationInfo5 = GDExtensionClassCreationInfo4;

using GDExtensionInstanceBindingCreateCallback = void* (*)(void* p_token, void* p_instance);
using GDExtensionInstanceBindingFreeCallback = void (*)(void* p_token, void* p_instance, void* p_binding);
using GDExtensionInstanceBindingReferenceCallback = GDExtensionBool (*)(void* p_token, void* p_binding,
                                                                        GDExtensionBool p_reference);

struct GDExtensionInstanceBindingCallbacks {
  // Runs when a binding is requested for an object that has none under the given token; the
  // pointer it returns becomes that binding.
  GDExtensionInstanceBindingCreateCallback create_callback;
  // Runs when the object goes away, so the binding must not be used after it.
  GDExtensionInstanceBindingFreeCallback free_callback;
  // Follows changes of a reference count, with p_reference zero for a release. Returning zero on a
  // release keeps alive an object whose count has reached zero, so a binding with no interest in
  // this has to return one.
  GDExtensionInstanceBindingReferenceCallback reference_callback;
};

// ---- function types handed out by the interface ----
using GDExtensionVariantFromTypeConstructorFunc = void (*)(GDExtensionUninitializedVariantPtr,
                                                           GDExtensionTypePtr);
using GDExtensionTypeFromVariantConstructorFunc = void (*)(GDExtensionUninitializedTypePtr,
                                                           GDExtensionVariantPtr);
using GDExtensionVariantGetInternalPtrFunc = void* (*)(GDExtensionVariantPtr);
using GDExtensionPtrOperatorEvaluator = void (*)(GDExtensionConstTypePtr p_left,
                                                 GDExtensionConstTypePtr p_right,
                                                 GDExtensionTypePtr r_result);
using GDExtensionPtrConstructor = void (*)(GDExtensionUninitializedTypePtr p_base,
                                           const GDExtensionConstTypePtr* p_args);
using GDExtensionPtrDestructor = void (*)(GDExtensionTypePtr p_base);
using GDExtensionPtrKeyedSetter = void (*)(GDExtensionTypePtr p_base, GDExtensionConstTypePtr p_key,
                                           GDExtensionConstTypePtr p_value);
using GDExtensionPtrKeyedGetter = void (*)(GDExtensionConstTypePtr p_base, GDExtensionConstTypePtr p_key,
                                           GDExtensionTypePtr r_value);
using GDExtensionPtrKeyedChecker = uint32_t (*)(GDExtensionConstVariantPtr p_base,
                                                GDExtensionConstVariantPtr p_key);
using GDExtensionPtrUtilityFunction = void (*)(GDExtensionTypePtr r_return,
                                               const GDExtensionConstTypePtr* p_args,
                                               int32_t p_argument_count);

// ---- the interface functions ----
using GDExtensionInterfaceFunctionPtr = void (*)();
using GDExtensionInterfaceGetProcAddress = GDExtensionInterfaceFunctionPtr (*)(const char* p_function_name);
using GDExtensionInitializationFunction = GDExtensionBool (*)(GDExtensionInterfaceGetProcAddress,
                                                              GDExtensionClassLibraryPtr,
                                                              GDExtensionInitialization*);

using GDExtensionInterfaceGetGodotVersion2 = void (*)(GDExtensionGodotVersion2* r_godot_version);
using GDExtensionInterfaceMemAlloc2 = void* (*)(size_t p_bytes, GDExtensionBool p_pad_align);
using GDExtensionInterfaceMemFree2 = void (*)(void* p_ptr, GDExtensionBool p_pad_align);
using GDExtensionInterfacePrintError = void (*)(const char* p_description, const char* p_function,
                                                const char* p_file, int32_t p_line,
                                                GDExtensionBool p_editor_notify);
using GDExtensionInterfacePrintWarning = GDExtensionInterfacePrintError;
using GDExtensionInterfaceVariantNewCopy = void (*)(GDExtensionUninitializedVariantPtr r_dest,
                                                    GDExtensionConstVariantPtr p_src);
using GDExtensionInterfaceVariantNewNil = void (*)(GDExtensionUninitializedVariantPtr r_dest);
using GDExtensionInterfaceVariantDestroy = void (*)(GDExtensionVariantPtr p_self);
using GDExtensionInterfaceVariantCall = void (*)(GDExtensionVariantPtr p_self,
                                                 GDExtensionConstStringNamePtr p_method,
                                                 const GDExtensionConstVariantPtr* p_args,
                                                 GDExtensionInt p_argument_count,
                                                 GDExtensionUninitializedVariantPtr r_return,
                                                 GDExtensionCallError* r_error);
using GDExtensionInterfaceVariantEvaluate = void (*)(GDExtensionVariantOperator p_op,
                                                     GDExtensionConstVariantPtr p_a,
                                                     GDExtensionConstVariantPtr p_b,
                                                     GDExtensionUninitializedVariantPtr r_return,
                                                     GDExtensionBool* r_valid);
using GDExtensionInterfaceVariantHash = GDExtensionInt (*)(GDExtensionConstVariantPtr p_self);
using GDExtensionInterfaceVariantStringify = void (*)(GDExtensionConstVariantPtr p_self,
                                                      GDExtensionStringPtr r_ret);
using GDExtensionInterfaceVariantGetType = GDExtensionVariantType (*)(GDExtensionConstVariantPtr p_self);
using GDExtensionInterfaceVariantBooleanize = GDExtensionBool (*)(GDExtensionConstVariantPtr p_self);
using GDExtensionInterfaceVariantCanConvertStrict = GDExtensionBool (*)(GDExtensionVariantType p_from,
                                                                        GDExtensionVariantType p_to);
using GDExtensionInterfaceGetVariantFromTypeConstructor =
    GDExtensionVariantFromTypeConstructorFunc (*)(GDExtensionVariantType p_type);
using GDExtensionInterfaceGetVariantToTypeConstructor =
    GDExtensionTypeFromVariantConstructorFunc (*)(GDExtensionVariantType p_type);
using GDExtensionInterfaceVariantGetPtrInternalGetter =
    GDExtensionVariantGetInternalPtrFunc (*)(GDExtensionVariantType p_type);
using GDExtensionInterfaceVariantGetPtrOperatorEvaluator = GDExtensionPtrOperatorEvaluator (*)(
    GDExtensionVariantOperator p_operator, GDExtensionVariantType p_type_a, GDExtensionVariantType p_type_b);
using GDExtensionInterfaceVariantGetPtrConstructor =
    GDExtensionPtrConstructor (*)(GDExtensionVariantType p_type, int32_t p_constructor);
using GDExtensionInterfaceVariantGetPtrDestructor = GDExtensionPtrDestructor (*)(GDExtensionVariantType p_type);
using GDExtensionInterfaceVariantConstruct = void (*)(GDExtensionVariantType p_type,
                                                      GDExtensionUninitializedVariantPtr r_base,
                                                      const GDExtensionConstVariantPtr* p_args,
                                                      int32_t p_argument_count,
                                                      GDExtensionCallError* r_error);
using GDExtensionInterfaceVariantGetPtrKeyedSetter = GDExtensionPtrKeyedSetter (*)(GDExtensionVariantType);
using GDExtensionInterfaceVariantGetPtrKeyedGetter = GDExtensionPtrKeyedGetter (*)(GDExtensionVariantType);
using GDExtensionInterfaceVariantGetPtrKeyedChecker = GDExtensionPtrKeyedChecker (*)(GDExtensionVariantType);
using GDExtensionInterfaceVariantGetPtrUtilityFunction =
    GDExtensionPtrUtilityFunction (*)(GDExtensionConstStringNamePtr p_function, GDExtensionInt p_hash);
using GDExtensionInterfaceStringNewWithUtf8CharsAndLen2 = GDExtensionInt (*)(
    GDExtensionUninitializedStringPtr r_dest, const char* p_contents, GDExtensionInt p_size);
using GDExtensionInterfaceStringToUtf8Chars = GDExtensionInt (*)(GDExtensionConstStringPtr p_self,
                                                                 char* r_text,
                                                                 GDExtensionInt p_max_write_length);
using GDExtensionInterfaceStringNameNewWithUtf8CharsAndLen = void (*)(
    GDExtensionUninitializedStringNamePtr r_dest, const char* p_contents, GDExtensionInt p_size);
// The packed-array element accessors all share one shape: a pointer to the
// element of index p_index (the element type differs per array type).
using GDExtensionInterfacePackedArrayOperatorIndex = void* (*)(GDExtensionTypePtr p_self,
                                                               GDExtensionInt p_index);
using GDExtensionInterfacePackedArrayOperatorIndexConst = const void* (*)(GDExtensionConstTypePtr p_self,
                                                                          GDExtensionInt p_index);
using GDExtensionInterfaceArrayOperatorIndex = GDExtensionVariantPtr (*)(GDExtensionTypePtr p_self,
                                                                         GDExtensionInt p_index);
using GDExtensionInterfaceArrayOperatorIndexConst = GDExtensionVariantPtr (*)(GDExtensionConstTypePtr p_self,
                                                                              GDExtensionInt p_index);
using GDExtensionInterfaceDictionaryOperatorIndex = GDExtensionVariantPtr (*)(GDExtensionTypePtr p_self,
                                                                              GDExtensionConstVariantPtr p_key);
using GDExtensionInterfaceDictionaryOperatorIndexConst = GDExtensionVariantPtr (*)(
    GDExtensionConstTypePtr p_self, GDExtensionConstVariantPtr p_key);
using GDExtensionInterfaceObjectMethodBindPtrcall = void (*)(GDExtensionMethodBindPtr p_method_bind,
                                                             GDExtensionObjectPtr p_instance,
                                                             const GDExtensionConstTypePtr* p_args,
                                                             GDExtensionTypePtr r_ret);
using GDExtensionInterfaceObjectDestroy = void (*)(GDExtensionObjectPtr p_o);
using GDExtensionInterfaceGlobalGetSingleton = GDExtensionObjectPtr (*)(GDExtensionConstStringNamePtr p_name);
using GDExtensionInterfaceObjectGetInstanceBinding = void* (*)(GDExtensionObjectPtr p_o, void* p_token,
                                                               const GDExtensionInstanceBindingCallbacks*);
using GDExtensionInterfaceObjectSetInstanceBinding = void (*)(GDExtensionObjectPtr p_o, void* p_token,
                                                              void* p_binding,
                                                              const GDExtensionInstanceBindingCallbacks*);
using GDExtensionInterfaceObjectFreeInstanceBinding = void (*)(GDExtensionObjectPtr p_o, void* p_token);
using GDExtensionInterfaceObjectSetInstance = void (*)(GDExtensionObjectPtr p_o,
                                                       GDExtensionConstStringNamePtr p_classname,
                                                       GDExtensionClassInstancePtr p_instance);
using GDExtensionInterfaceObjectCastTo = GDExtensionObjectPtr (*)(GDExtensionConstObjectPtr p_object,
                                                                  void* p_class_tag);
using GDExtensionInterfaceObjectGetInstanceId = GDObjectInstanceID (*)(GDExtensionConstObjectPtr p_object);
using GDExtensionInterfaceRefGetObject = GDExtensionObjectPtr (*)(GDExtensionConstRefPtr p_ref);
using GDExtensionInterfaceRefSetObject = void (*)(GDExtensionRefPtr p_ref, GDExtensionObjectPtr p_object);
using GDExtensionInterfaceClassdbConstructObject2 = GDExtensionObjectPtr (*)(
    GDExtensionConstStringNamePtr p_classname);
using GDExtensionInterfaceClassdbGetMethodBind = GDExtensionMethodBindPtr (*)(
    GDExtensionConstStringNamePtr p_classname, GDExtensionConstStringNamePtr p_methodname,
    GDExtensionInt p_hash);
using GDExtensionInterfaceClassdbGetClassTag = void* (*)(GDExtensionConstStringNamePtr p_classname);
using GDExtensionInterfaceClassdbRegisterExtensionClass5 = void (*)(
    GDExtensionClassLibraryPtr p_library, GDExtensionConstStringNamePtr p_class_name,
    GDExtensionConstStringNamePtr p_parent_class_name, const GDExtensionClassCreationInfo5* p_extension_funcs);
using GDExtensionInterfaceClassdbRegisterExtensionClassMethod = void (*)(
    GDExtensionClassLibraryPtr p_library, GDExtensionConstStringNamePtr p_class_name,
    const GDExtensionClassMethodInfo* p_method_info);
using GDExtensionInterfaceClassdbUnregisterExtensionClass = void (*)(GDExtensionClassLibraryPtr p_library,
                                                                    GDExtensionConstStringNamePtr p_class_name);
using GDExtensionInterfaceRegisterMainLoopCallbacks = void (*)(GDExtensionClassLibraryPtr p_library,
                                                               const GDExtensionMainLoopCallbacks* p_callbacks);

}  // extern "C"

}  // namespace engine::gde
