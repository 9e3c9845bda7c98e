/*
 * Ties each library instance to its engine object and keeps a mutex-guarded map from engine object
 * to instance. attach and adopt enter the pair in the map, then store the owner and hand the
 * instance to the engine; the destructor takes the pair out again. Look-ups consult only this map,
 * while reference counting goes through engine method calls that need the API loaded.
 */
#include "engine/object.hpp"

#include <mutex>
#include <unordered_map>

#include <fmt/format.h>

#include "engine/allocation.hpp"
#include "engine/api.hpp"
#include "engine/engine_methods.hpp"
#include "engine/names.hpp"

namespace engine {
namespace {

// The library's instances by their engine objects. Guarded, since an
// instance may be dropped while the library leaves the engine; an instance
// that outlives the set (the engine destroying objects after the library's
// statics went) has nothing to leave.
constinit bool g_instances_gone = false;

struct Instances {
  std::mutex mutex;
  std::unordered_map<gde::GDExtensionObjectPtr, Object*> by_owner;
  // The flag is a plain constant-initialized bool, so it can still be read after this set is
  // destroyed.
  ~Instances() { g_instances_gone = true; }
};

Instances& instances() {
  static Instances i;
  return i;
}

void enter(gde::GDExtensionObjectPtr owner, Object* instance) {
  Instances& i = instances();
  std::lock_guard lock(i.mutex);
  i.by_owner.insert_or_assign(owner, instance);
}

// `fallback` is returned only when the method bind can't be had; otherwise the byte written by the
// engine decides.
bool call_bool(EngineMethod m, gde::GDExtensionObjectPtr o, bool fallback) {
  gde::GDExtensionMethodBindPtr bind = engine_method(m);
  if (!bind) return fallback;
  uint8_t result = 0;
  api().object_method_bind_ptrcall(bind, o, nullptr, &result);
  return result != 0;
}

}  // namespace

Object::~Object() {
  if (!owner_ || g_instances_gone) return;
  Instances& i = instances();
  std::lock_guard lock(i.mutex);
  // adopt can give the same owner to a newer instance, so an older one must not erase an entry
  // that no longer points to it.
  if (auto it = i.by_owner.find(owner_); it != i.by_owner.end() && it->second == this) i.by_owner.erase(it);
}

bool Object::bind_shared() noexcept {
  int32_t cur = bind_.load(std::memory_order_relaxed);
  while (cur >= 0) {
    // A failed exchange reloads `cur`, so the sign is tested again: 2 becomes 3, but -1 ends the
    // loop.
    if (bind_.compare_exchange_weak(cur, cur + 1, std::memory_order_acquire)) return true;
  }
  return false;
}

bool Object::bind_exclusive() noexcept {
  int32_t expected = 0;
  // Succeeds only from 0, so even one shared bind refuses it. The strong form matters because,
  // without a retry, a spurious failure would look like a conflict.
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
  const Api& a = api();
  gde::GDExtensionObjectPtr owner = a.classdb_construct_object2(name(RefCounted::kClassName).raw());
  if (!owner) throw AllocationFailure(fmt::format("the engine could not make an object of {}", class_name));
  try {
    enter(owner, instance);
  } catch (...) {
    // Not yet an instance of the class: the engine frees the bare object.
    a.object_destroy(owner);
    throw;
  }
  // Set only after enter succeeded: if that throws, the instance keeps a null owner and its
  // destructor leaves the map alone.
  instance->owner_ = owner;
  a.object_set_instance(owner, name(class_name).raw(), instance);
  return owner;
}

void adopt(Object* instance, gde::GDExtensionObjectPtr owner, std::string_view class_name) {
  require_main_thread();
  enter(owner, instance);
  instance->owner_ = owner;
  api().object_set_instance(owner, name(class_name).raw(), instance);
}

Object* instance_of_object(gde::GDExtensionObjectPtr o) noexcept {
  if (!o || g_instances_gone) return nullptr;
  Instances& i = instances();
  std::lock_guard lock(i.mutex);
  const auto it = i.by_owner.find(o);
  return it == i.by_owner.end() ? nullptr : it->second;
}

}  // namespace engine
