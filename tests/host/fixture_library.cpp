// A tiny library for the host's loader tests, loaded with dlopen as the
// engine loads one: its entry refuses engines older than 4.6, it prints each
// level it initialises and deinitialises, registers one class at the scene
// level and unregisters it again (unless the engine hides the function), and
// prints "frame" on each main loop frame.
#include <cstring>
#include <string>

#include "engine/gdextension.hpp"

using namespace engine::gde;

namespace {

// Works through the engine's C interface alone. The entry stores the getter and the library token
// in two globals, checks the version, registers the frame callback and hands over the level
// callbacks; everything later reaches the engine through those globals. Names, strings and
// Variants live in raw stack buffers, so the code that builds one also destroys it by hand.
GDExtensionInterfaceGetProcAddress g_get = nullptr;
GDExtensionClassLibraryPtr g_library = nullptr;

// Asks the getter anew on each call and caches nothing, so a name hidden after loading is null
// from the next call on.
template <typename F>
F get(const char* name) {
  return reinterpret_cast<F>(g_get(name));
}

// slot is uninitialized storage of 8 bytes; each name made here needs one drop_name.
void make_name(void* slot, const char* text) {
  get<GDExtensionInterfaceStringNameNewWithUtf8CharsAndLen>(
      "string_name_new_with_utf8_chars_and_len")(slot, text,
                                                 static_cast<GDExtensionInt>(std::strlen(text)));
}

void drop_name(void* slot) {
  get<GDExtensionInterfaceVariantGetPtrDestructor>("variant_get_ptr_destructor")(
      GDEXTENSION_VARIANT_TYPE_STRING_NAME)(slot);
}

void say(const std::string& text) {
  // Opaque storage in the interface's sizes: 8 bytes for a name or a String, 24 for a Variant.
  alignas(8) unsigned char name[8], str[8], variant[24];
  make_name(name, "print");
  auto print = get<GDExtensionInterfaceVariantGetPtrUtilityFunction>(
      "variant_get_ptr_utility_function")(name, 2648703342);
  drop_name(name);
  get<GDExtensionInterfaceStringNewWithUtf8CharsAndLen2>("string_new_with_utf8_chars_and_len2")(
      str, text.data(), static_cast<GDExtensionInt>(text.size()));
  // The Variant holds the text on its own, so str can be destroyed before print runs; the Variant
  // itself must last until after the call.
  get<GDExtensionInterfaceGetVariantFromTypeConstructor>("get_variant_from_type_constructor")(
      GDEXTENSION_VARIANT_TYPE_STRING)(variant, str);
  get<GDExtensionInterfaceVariantGetPtrDestructor>("variant_get_ptr_destructor")(
      GDEXTENSION_VARIANT_TYPE_STRING)(str);
  const void* args[1] = {variant};
  print(nullptr, args, 1);
  get<GDExtensionInterfaceVariantDestroy>("variant_destroy")(variant);
}

// Only the address matters, as a non-null instance pointer. All objects share it and it holds no
// state, so free_instance has nothing to free.
int g_instance;

void* create_instance(void*, GDExtensionBool) {
  alignas(8) unsigned char base[8], cls[8];
  make_name(base, "RefCounted");
  make_name(cls, "FixtureThing");
  void* obj = get<GDExtensionInterfaceClassdbConstructObject2>("classdb_construct_object2")(base);
  // Ties the new RefCounted object to the extension class; without this step it would stay a plain
  // RefCounted.
  get<GDExtensionInterfaceObjectSetInstance>("object_set_instance")(obj, cls, &g_instance);
  drop_name(base);
  drop_name(cls);
  return obj;
}

void free_instance(void*, void*) {}

void initialize(void*, GDExtensionInitializationLevel level) {
  say("initialize " + std::to_string(level));
  if (level != GDEXTENSION_INITIALIZATION_SCENE) return;
  alignas(8) unsigned char cls[8], parent[8];
  make_name(cls, "FixtureThing");
  make_name(parent, "RefCounted");
  // Zeroed, so the callbacks not set below are null.
  GDExtensionClassCreationInfo5 info{};
  info.create_instance_func = &create_instance;
  info.free_instance_func = &free_instance;
  get<GDExtensionInterfaceClassdbRegisterExtensionClass5>("classdb_register_extension_class5")(
      g_library, cls, parent, &info);
  drop_name(cls);
  drop_name(parent);
}

void deinitialize(void*, GDExtensionInitializationLevel level) {
  say("deinitialize " + std::to_string(level));
  auto unregister = get<GDExtensionInterfaceClassdbUnregisterExtensionClass>(
      "classdb_unregister_extension_class");
  if (level != GDEXTENSION_INITIALIZATION_SCENE || !unregister) return;
  alignas(8) unsigned char cls[8];
  make_name(cls, "FixtureThing");
  unregister(g_library, cls);
  drop_name(cls);
}

void frame() { say("frame"); }

}  // namespace

extern "C" __attribute__((visibility("default"))) GDExtensionBool zelk_library_init(
    GDExtensionInterfaceGetProcAddress get_proc, GDExtensionClassLibraryPtr library,
    GDExtensionInitialization* init) {
  // Must come before the first get, which calls through g_get.
  g_get = get_proc;
  g_library = library;
  auto version = get<GDExtensionInterfaceGetGodotVersion2>("get_godot_version2");
  // Answering 0 refuses the engine, here before anything has been registered.
  if (!version) return 0;
  GDExtensionGodotVersion2 v{};
  version(&v);
  // The minor number counts only under major 4: 4.5 and 3.9 are refused, 4.6 and 5.0 pass.
  if (v.major < 4 || (v.major == 4 && v.minor < 6)) return 0;
  // Static, so the record outlives this call. The order is startup, shutdown, frame.
  static const GDExtensionMainLoopCallbacks callbacks{nullptr, nullptr, &frame};
  get<GDExtensionInterfaceRegisterMainLoopCallbacks>("register_main_loop_callbacks")(library,
                                                                                     &callbacks);
  init->minimum_initialization_level = GDEXTENSION_INITIALIZATION_CORE;
  init->userdata = nullptr;
  init->initialize = &initialize;
  init->deinitialize = &deinitialize;
  return 1;
}
