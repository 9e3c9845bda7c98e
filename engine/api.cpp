/*
 * Fills a table of engine function pointers and publishes one copy of it for the whole library.
 * fetch_api works in two stages: the named functions come first, then the per-type ones, which are
 * obtained by calling functions found in the first stage, so a gap there ends the work early.
 * install_api copies a finished table into the global and then raises the loaded flag; unload_api
 * lowers the flag and empties the table, but leaves the library token as it is.
 */
#include "engine/api.hpp"

#include <atomic>

namespace engine {
namespace {

Api g_api;
// Raised with release order after the table is copied and read with acquire order, so a thread
// that sees true through api_loaded() also sees the copied pointers. `api()` itself does not look
// at it.
std::atomic<bool> g_loaded{false};
gde::GDExtensionClassLibraryPtr g_token = nullptr;

gde::GDExtensionVariantType gt(VariantType t) { return static_cast<gde::GDExtensionVariantType>(t); }

// Types with a constructor and destructor of their own (the others are
// plain bytes).
constexpr VariantType kHeldTypes[] = {
    VariantType::String,           VariantType::StringName,         VariantType::Dictionary,
    VariantType::Array,            VariantType::PackedByteArray,    VariantType::PackedInt32Array,
    VariantType::PackedFloat32Array, VariantType::PackedFloat64Array, VariantType::PackedStringArray,
    VariantType::PackedVector2Array, VariantType::PackedVector3Array, VariantType::PackedColorArray,
};

// Types compared with the engine's own equality.
constexpr VariantType kComparedTypes[] = {
    VariantType::String,           VariantType::StringName,         VariantType::PackedByteArray,
    VariantType::PackedInt32Array, VariantType::PackedFloat32Array, VariantType::PackedFloat64Array,
    VariantType::PackedStringArray, VariantType::PackedVector2Array, VariantType::PackedVector3Array,
    VariantType::PackedColorArray,
};

}  // namespace

bool fetch_api(gde::GDExtensionInterfaceGetProcAddress getter, Api& a, std::vector<std::string>& missing) {
  missing.clear();
  if (getter == nullptr) {
    missing.emplace_back("the interface getter");
    return false;
  }
  // Slots of types outside the lists below must end up null, whatever the caller's table held
  // before. A null getter returns above this, with the table untouched.
  a = Api{};
// The field's name is also the string the engine is asked for, so renaming a field changes the
// lookup. A miss does not stop the run: all the missing names are collected for one report.
#define ZELK_API_LOOKUP(name, type)                                   \
  a.name = reinterpret_cast<gde::type>(getter(#name));                \
  if (a.name == nullptr) missing.emplace_back(#name);
  ZELK_INTERFACE_FUNCTIONS(ZELK_API_LOOKUP)
#undef ZELK_API_LOOKUP
  if (!missing.empty()) return false;

  // The per-type functions: an engine that lacks one for a type the library
  // exchanges cannot be used either.
  for (VariantType t : kUsedTypes) {
    const auto i = static_cast<std::size_t>(t);
    // Nil has no value to convert, so its slots stay null without counting as missing.
    if (t == VariantType::Nil) continue;
    a.from_type[i] = a.get_variant_from_type_constructor(gt(t));
    a.to_type[i] = a.get_variant_to_type_constructor(gt(t));
    a.internal[i] = a.variant_get_ptr_internal_getter(gt(t));
    if (!a.from_type[i] || !a.to_type[i] || !a.internal[i])
      missing.push_back(std::string("conversions of ") + std::string(type_name(t)));
  }
  for (VariantType t : kHeldTypes) {
    const auto i = static_cast<std::size_t>(t);
    // The last argument picks the engine's constructor by its index: 0 takes no arguments, 1
    // copies a value of the same type.
    a.construct_default[i] = a.variant_get_ptr_constructor(gt(t), 0);
    a.construct_copy[i] = a.variant_get_ptr_constructor(gt(t), 1);
    a.destroy[i] = a.variant_get_ptr_destructor(gt(t));
    if (!a.construct_default[i] || !a.construct_copy[i] || !a.destroy[i])
      missing.push_back(std::string("constructors of ") + std::string(type_name(t)));
  }
  for (VariantType t : kComparedTypes) {
    const auto i = static_cast<std::size_t>(t);
    a.equal[i] = a.variant_get_ptr_operator_evaluator(gde::GDEXTENSION_VARIANT_OP_EQUAL, gt(t), gt(t));
    if (!a.equal[i]) missing.push_back(std::string("equality of ") + std::string(type_name(t)));
  }
  a.dictionary_set = a.variant_get_ptr_keyed_setter(gde::GDEXTENSION_VARIANT_TYPE_DICTIONARY);
  a.dictionary_get = a.variant_get_ptr_keyed_getter(gde::GDEXTENSION_VARIANT_TYPE_DICTIONARY);
  a.dictionary_has = a.variant_get_ptr_keyed_checker(gde::GDEXTENSION_VARIANT_TYPE_DICTIONARY);
  if (!a.dictionary_set || !a.dictionary_get || !a.dictionary_has)
    missing.emplace_back("keyed access of Dictionary");
  return missing.empty();
}

void install_api(const Api& table) noexcept {
  g_api = table;
  g_loaded.store(true, std::memory_order_release);
}

bool load_api(gde::GDExtensionInterfaceGetProcAddress getter, std::vector<std::string>& missing) {
  Api a;
  // The lookups go into a local table, so a half-filled one never reaches `api()`.
  if (!fetch_api(getter, a, missing)) return false;
  install_api(a);
  return true;
}

bool api_loaded() noexcept { return g_loaded.load(std::memory_order_acquire); }

const Api& api() noexcept { return g_api; }

void unload_api() noexcept {
  g_loaded.store(false, std::memory_order_release);
  // From here on the pointers are null; code that may run after unloading has to ask api_loaded()
  // first, as ClassDB::unregister_class does.
  g_api = Api{};
}

gde::GDExtensionClassLibraryPtr library_token() noexcept { return g_token; }
void set_library_token(gde::GDExtensionClassLibraryPtr token) noexcept { g_token = token; }

}  // namespace engine
