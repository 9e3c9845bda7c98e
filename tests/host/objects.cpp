/*
 * Keeps the host's objects: their creation, reference counts, instance bindings and destruction,
 * and the interface functions through which a library reaches them. Pointers from outside are
 * checked against a registry of live addresses before they are used. Counting goes through
 * reference and unreference, which tell the class's instance and the bindings; unreference only
 * answers whether the object may die, and its caller then calls destroy_object. Callbacks into the
 * library can come back into this code, so state is updated or copied before they run.
 */
#include "tests/host/objects.hpp"

#include <unordered_set>

#include <fmt/format.h>

#include "tests/host/classes.hpp"
#include "tests/host/variant.hpp"

namespace host::detail {
namespace {

struct Registry {
  std::unordered_set<const void*> live;
  // Starts at 1, so that object_get_instance_id can answer 0 for no object.
  uint64_t next_id = 1;
};

Registry& registry() {
  static auto* r = new Registry;  // outlives every static of a loaded library
  return *r;
}

// Instance bindings are told of every reference change; any of them may keep
// an unreferenced object alive (the engine's rule).
bool tell_bindings(Object* o, bool referenced) {
  bool can_die = true;
  // Works on a copy, since a callback may add or remove bindings and so invalidate an iteration
  // over the object's own list.
  const std::vector<Binding> bindings = o->bindings;
  for (const Binding& b : bindings)
    if (b.callbacks.reference_callback &&
        !b.callbacks.reference_callback(b.token, b.binding, referenced))
      can_die = false;
  return can_die;
}

}  // namespace

// An object made with counted false stays out of the tally, and destroy_object refuses to destroy
// it.
Object* new_object(ClassInfo* cls, bool counted) {
  auto* o = new Object;
  o->cls = cls;
  o->refcounted = cls->refcounted;
  o->id = registry().next_id++;
  o->counted = counted;
  registry().live.insert(o);
  if (counted) ++tally().objects;
  return o;
}

// Looks up the address without reading through it, so p may dangle. An address reused by a newer
// object counts as alive; ObjectRef compares ids to tell the two apart.
bool alive(const void* p) { return p && registry().live.contains(p); }

Object* live_object(const void* p, const char* where) {
  if (!p) {
    error(fmt::format("{}: null object", where));
    return nullptr;
  }
  if (!alive(p)) {
    error(fmt::format("{}: {} is not a live object", where, p));
    return nullptr;
  }
  return static_cast<Object*>(const_cast<void*>(p));
}

// Fails once the count has reached zero, so an object on its way out cannot be picked up again.
bool reference(Object* o) {
  if (!o->refcounted || o->refcount <= 0) return false;
  ++o->refcount;
  if (o->instance && o->cls->info.reference_func) o->cls->info.reference_func(o->instance);
  tell_bindings(o, true);
  return true;
}

// True means the caller must destroy the object. If a binding objects at zero, the answer is false
// and the object lives on with a count of zero.
bool unreference(Object* o) {
  if (!o->refcounted) return false;
  if (o->refcount <= 0) {
    error(fmt::format("unreference: {} object {} has no reference left", o->cls->name(), o->id));
    return false;
  }
  const bool zero = --o->refcount == 0;
  if (o->instance && o->cls->info.unreference_func) o->cls->info.unreference_func(o->instance);
  const bool can_die = tell_bindings(o, false);
  return zero && can_die;
}

// Used where a holder such as a Ref slot or an ObjectRef takes its reference; retain calls
// reference directly and leaves the initial one alone.
bool init_ref(Object* o) {
  if (!reference(o)) return false;
  if (o->initial_ref) {
    // The fresh object's count of one was the initial reference: the first
    // holder takes it over instead of adding its own.
    o->initial_ref = false;
    // Dropped after the new reference was added, so the count goes 1, 2, 1. The other order would
    // pass through zero, and reference would then refuse.
    unreference(o);
  }
  return true;
}

// Does nothing for null, for an object already gone or for one that is not RefCounted.
void release_ref(Object* o) {
  if (o && alive(o) && o->refcounted && unreference(o)) destroy_object(o);
}

// Frees the instance first, then the bindings, and only then the object, which stays in the
// registry until the end so that those callbacks can still name it.
void destroy_object(Object* o) {
  if (o->destroying) {
    error(fmt::format("object_destroy: {} object {} is already being destroyed", o->cls->name(),
                      o->id));
    return;
  }
  if (!o->counted) {
    error(fmt::format("object_destroy: the {} object belongs to the engine", o->cls->name()));
    return;
  }
  // Set before any callback, so a nested destroy from the library's code is reported instead of
  // freeing twice.
  o->destroying = true;
  if (o->instance && o->cls->info.free_instance_func)
    o->cls->info.free_instance_func(o->cls->info.class_userdata, o->instance);
  // Moved out first, so a free callback that asks for these bindings no longer finds them, and
  // none is freed twice.
  const std::vector<Binding> bindings = std::move(o->bindings);
  for (const Binding& b : bindings)
    if (b.callbacks.free_callback) b.callbacks.free_callback(b.token, o, b.binding);
  // Records objects destroyed while someone still held a reference.
  if (o->refcounted && o->refcount > 0) ++tally().destroyed_referenced;
  registry().live.erase(o);
  --tally().objects;
  delete o;
}

// Goes by the object's present class, which object_set_instance may have changed since it was
// made.
int64_t live_objects_of_library(const void* library) {
  int64_t n = 0;
  for (const void* p : registry().live)
    if (static_cast<const Object*>(p)->cls->library == library) ++n;
  return n;
}

// An object of a class derived from cls counts as a use of it too.
bool class_in_use(const ClassInfo* cls) {
  for (const void* p : registry().live)
    if (derives(static_cast<const Object*>(p)->cls, cls)) return true;
  return false;
}

// A null obj empties the slot. On failure the slot keeps its old object and reference.
bool assign_ref(void* slot, void* obj, const char* where) {
  Object* o = nullptr;
  if (obj) {
    o = live_object(obj, where);
    if (!o) return false;
    if (!o->refcounted) {
      error(fmt::format("{}: {} is not RefCounted", where, o->cls->name()));
      return false;
    }
    if (!init_ref(o)) {
      error(fmt::format("{}: {} object {} is being released", where, o->cls->name(), o->id));
      return false;
    }
  }
  // The new reference is taken before the old one is released, so assigning a slot its own object
  // takes the count from 1 to 2 and back instead of destroying it. The slot is already rewritten
  // when the release runs library code.
  release_ref(std::exchange(*static_cast<Object**>(slot), o));
  return true;
}

// ---- ObjectRef ----

ObjectRef::ObjectRef(Object* o) {
  if (!o) return;
  if (!alive(o)) {
    error(fmt::format("Variant: {} is not a live object", static_cast<void*>(o)));
    return;
  }
  // An object that is not RefCounted is only pointed at; live() notices when it is gone.
  if (o->refcounted && !init_ref(o)) {
    error(fmt::format("Variant: {} object {} is being released", o->cls->name(), o->id));
    return;
  }
  p_ = o;
  id_ = o->id;
}

ObjectRef::~ObjectRef() {
  if (Object* o = live()) release_ref(o);
}

// The id guards against reuse of the address: if object 7 is freed and object 9 lands in the same
// place, a reference to 7 answers null.
Object* ObjectRef::live() const { return p_ && alive(p_) && p_->id == id_ ? p_ : nullptr; }

// For a p_ that was filled in directly: records the id that live() needs, without adding a
// reference.
void ObjectRef::adopt() {
  if (!p_) return;
  if (!alive(p_)) {
    error(fmt::format("Variant: {} is not a live object", static_cast<void*>(p_)));
    p_ = nullptr;
    return;
  }
  id_ = p_->id;
}

// ---- interface ----
namespace {

// The first entry for the token wins. The pointer goes into the vector and is void once the list
// changes.
Binding* find_binding(Object* o, void* token) {
  for (Binding& b : o->bindings)
    if (b.token == token) return &b;
  return nullptr;
}

// The new class must derive from the present one, so an object made as an engine class can become
// an extension class built on it, but not an unrelated one.
void object_set_instance(void* obj, const void* class_name, void* instance) {
  Object* o = live_object(obj, "object_set_instance");
  if (!o) return;
  ClassInfo* cls = find_class(name_of(class_name));
  if (!cls || cls->builtin) {
    error(fmt::format("object_set_instance: \"{}\" is not a registered extension class",
                      name_of(class_name)));
    return;
  }
  if (!derives(cls, o->cls)) {
    error(fmt::format("object_set_instance: {} does not derive from the object's class {}",
                      cls->name(), o->cls->name()));
    return;
  }
  o->cls = cls;
  o->instance = instance;
}

void object_set_instance_binding(void* obj, void* token, void* binding,
                                 const gde::GDExtensionInstanceBindingCallbacks* callbacks) {
  Object* o = live_object(obj, "object_set_instance_binding");
  if (!o) return;
  if (find_binding(o, token)) {
    error(fmt::format(
        "object_set_instance_binding: {} object {} already has a binding for this token",
        o->cls->name(), o->id));
    return;
  }
  // Null callbacks are stored as an empty set, which the later notices skip.
  o->bindings.push_back(
      {token, binding, callbacks ? *callbacks : gde::GDExtensionInstanceBindingCallbacks{}});
}

// As the engine does: with callbacks, a stored binding that is null (none
// yet, or one made null) is made anew and a new entry appended, whatever the
// creation returns. So asking with callbacks about an object whose creation
// answers null grows its list by one entry per question, each entry's free
// and reference callbacks called as long as the object lives.
void* object_get_instance_binding(void* obj, void* token,
                                  const gde::GDExtensionInstanceBindingCallbacks* callbacks) {
  Object* o = live_object(obj, "object_get_instance_binding");
  if (!o) return nullptr;
  const Binding* stored = find_binding(o, token);
  if (stored && stored->binding) return stored->binding;
  // Without callbacks this is a plain lookup, and a missing binding is no error.
  if (!callbacks) return nullptr;
  if (!callbacks->create_callback) {
    error("object_get_instance_binding: callbacks without a create_callback");
    return nullptr;
  }
  void* binding = callbacks->create_callback(token, o);
  o->bindings.push_back({token, binding, *callbacks});
  return binding;
}

void object_free_instance_binding(void* obj, void* token) {
  Object* o = live_object(obj, "object_free_instance_binding");
  if (!o) return;
  Binding* b = find_binding(o, token);
  if (!b) {
    error(fmt::format("object_free_instance_binding: {} object {} has no binding for this token",
                      o->cls->name(), o->id));
    return;
  }
  // Copied because erasing invalidates b. The entry leaves the list before its callback runs, so
  // the callback cannot find it again.
  const Binding gone = *b;
  o->bindings.erase(o->bindings.begin() + (b - o->bindings.data()));
  if (gone.callbacks.free_callback) gone.callbacks.free_callback(gone.token, o, gone.binding);
}

void object_destroy(void* obj) {
  if (Object* o = live_object(obj, "object_destroy")) destroy_object(o);
}

void* object_cast_to(const void* obj, void* tag) {
  // Null is quietly no match, unlike a dead object or an unknown tag, which are reported.
  if (!obj) return nullptr;
  Object* o = live_object(obj, "object_cast_to");
  if (!o) return nullptr;
  const ClassInfo* cls = class_from_tag(tag);
  if (!cls) {
    error("object_cast_to: unknown class tag");
    return nullptr;
  }
  return derives(o->cls, cls) ? o : nullptr;
}

gde::GDObjectInstanceID object_get_instance_id(const void* obj) {
  Object* o = live_object(obj, "object_get_instance_id");
  return o ? o->id : 0;
}

// Hands out the pointer without adding a reference; an empty Ref answers null with no error.
void* ref_get_object(const void* ref) {
  if (!ref) {
    error("ref_get_object: null Ref");
    return nullptr;
  }
  return *static_cast<Object* const*>(ref);
}

void ref_set_object(void* ref, void* obj) {
  if (!ref) {
    error("ref_set_object: null Ref");
    return;
  }
  assign_ref(ref, obj, "ref_set_object");
}

}  // namespace

void serve_objects(Table& t) {
  serve<gde::GDExtensionInterfaceObjectSetInstance, &object_set_instance>(t, "object_set_instance");
  serve<gde::GDExtensionInterfaceObjectSetInstanceBinding, &object_set_instance_binding>(
      t, "object_set_instance_binding");
  serve<gde::GDExtensionInterfaceObjectGetInstanceBinding, &object_get_instance_binding>(
      t, "object_get_instance_binding");
  serve<gde::GDExtensionInterfaceObjectFreeInstanceBinding, &object_free_instance_binding>(
      t, "object_free_instance_binding");
  serve<gde::GDExtensionInterfaceObjectDestroy, &object_destroy>(t, "object_destroy");
  serve<gde::GDExtensionInterfaceObjectCastTo, &object_cast_to>(t, "object_cast_to");
  serve<gde::GDExtensionInterfaceObjectGetInstanceId, &object_get_instance_id>(
      t, "object_get_instance_id");
  serve<gde::GDExtensionInterfaceRefGetObject, &ref_get_object>(t, "ref_get_object");
  serve<gde::GDExtensionInterfaceRefSetObject, &ref_set_object>(t, "ref_set_object");
}

}  // namespace host::detail

// ---- the test API ----
namespace host {

using namespace host::detail;

// Adds a reference of the test's own, to be given back with release.
void retain(void* obj) {
  require_main_thread();
  Object* o = live_object(obj, "retain");
  if (!o) return;
  if (!o->refcounted)
    error(fmt::format("retain: {} is not RefCounted", o->cls->name()));
  else if (!reference(o))
    error(fmt::format("retain: {} object {} is being released", o->cls->name(), o->id));
}

void release(void* obj) {
  require_main_thread();
  Object* o = live_object(obj, "release");
  if (!o) return;
  // An object that is not RefCounted has no count to drop and is destroyed at once.
  if (!o->refcounted || unreference(o)) destroy_object(o);
}

int64_t reference_count(const void* obj) {
  require_main_thread();
  const Object* o = live_object(obj, "reference_count");
  return o && o->refcounted ? o->refcount : 0;
}

// Counts entries, not tokens: one token can have several after repeated null creations.
int64_t binding_count(const void* obj) {
  require_main_thread();
  const Object* o = live_object(obj, "binding_count");
  return o ? static_cast<int64_t>(o->bindings.size()) : 0;
}

// Empty for null or a dead object, without reporting an error.
std::string class_of(const void* obj) {
  require_main_thread();
  return alive(obj) ? static_cast<const Object*>(obj)->cls->name() : std::string();
}

bool is_alive(const void* obj) {
  require_main_thread();
  return alive(obj);
}

}  // namespace host
