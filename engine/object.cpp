#include "engine/object.hpp"

#include "engine/api.hpp"
#include "engine/class_db.hpp"
#include "engine/engine_methods.hpp"
#include "engine/names.hpp"

namespace engine {
namespace {

// The instance is set once by the library itself; the engine never needs to
// make one, and deleting it is the class's free callback's work.
void* binding_create(void*, void*) { return nullptr; }
void binding_free(void*, void*, void*) {}
gde::GDExtensionBool binding_reference(void*, void*, gde::GDExtensionBool) { return 1; }

const gde::GDExtensionInstanceBindingCallbacks kBindingCallbacks{&binding_create, &binding_free,
                                                                 &binding_reference};

bool call_bool(EngineMethod m, gde::GDExtensionObjectPtr o, bool fallback) {
  gde::GDExtensionMethodBindPtr bind = engine_method(m);
  if (!bind) return fallback;
  uint8_t result = 0;
  api().object_method_bind_ptrcall(bind, o, nullptr, &result);
  return result != 0;
}

void bind_instance(Object* instance, gde::GDExtensionObjectPtr owner, std::string_view class_name) {
  const Api& a = api();
  a.object_set_instance(owner, name(class_name).raw(), instance);
  a.object_set_instance_binding(owner, library_token(), instance, &kBindingCallbacks);
}

}  // namespace

bool Object::bind_shared() noexcept {
  int32_t cur = bind_.load(std::memory_order_relaxed);
  while (cur >= 0) {
    if (bind_.compare_exchange_weak(cur, cur + 1, std::memory_order_acquire)) return true;
  }
  return false;
}

bool Object::bind_exclusive() noexcept {
  int32_t expected = 0;
  return bind_.compare_exchange_strong(expected, -1, std::memory_order_acquire);
}

bool object_reference(gde::GDExtensionObjectPtr o) {
  require_main_thread();
  if (!o || !api_loaded()) return false;
  return call_bool(EngineMethod::RefCountedInitRef, o, false);
}

void object_unreference(gde::GDExtensionObjectPtr o) {
  // Handles released while the library leaves the engine find no engine.
  if (!o || !api_loaded()) return;
  require_main_thread();
  if (call_bool(EngineMethod::RefCountedUnreference, o, false)) api().object_destroy(o);
}

int64_t object_reference_count(gde::GDExtensionObjectPtr o) {
  require_main_thread();
  if (!o || !api_loaded()) return 0;
  gde::GDExtensionMethodBindPtr bind = engine_method(EngineMethod::RefCountedGetReferenceCount);
  if (!bind) return 0;
  int64_t count = 0;
  api().object_method_bind_ptrcall(bind, o, nullptr, &count);
  return count;
}

gde::GDExtensionObjectPtr attach(Object* instance, std::string_view class_name) {
  require_main_thread();
  gde::GDExtensionObjectPtr owner = api().classdb_construct_object2(name(RefCounted::kClassName).raw());
  instance->owner_ = owner;
  bind_instance(instance, owner, class_name);
  return owner;
}

void adopt(Object* instance, gde::GDExtensionObjectPtr owner, std::string_view class_name) {
  require_main_thread();
  instance->owner_ = owner;
  bind_instance(instance, owner, class_name);
}

Object* instance_of_class(gde::GDExtensionObjectPtr o, std::string_view class_name) {
  require_main_thread();
  if (!o || !api_loaded()) return nullptr;
  void* tag = ClassDB::class_tag(class_name);
  if (!tag || !api().object_cast_to(o, tag)) return nullptr;
  return static_cast<Object*>(api().object_get_instance_binding(o, library_token(), &kBindingCallbacks));
}

}  // namespace engine
