// Engine objects. Every class of the library derives from RefCounted: each
// instance is bound to an engine object (its owner) of the engine's
// reference-counted base class, and the engine's reference count governs its
// life. `Ref` handles and Variants hold engine references; when the last one
// goes the engine destroys the object, which deletes the instance.
//
// A class that is registered with the engine declares itself with
// ZELK_ENGINE_CLASS(Name, Base), which gives it its registered name.
// Main thread only.
#pragma once

#include <atomic>
#include <concepts>
#include <cstdint>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>

#include "engine/gdextension.hpp"
#include "engine/thread.hpp"

namespace engine {

class Object {
 public:
  static constexpr std::string_view kClassName = "Object";

  Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  // Leaves the library's set of instances.
  virtual ~Object();

  // The registered class name of the most derived class.
  virtual std::string_view get_class() const { return kClassName; }

  // The engine object this instance is bound to.
  gde::GDExtensionObjectPtr owner() const noexcept { return owner_; }

  // Call binding: a read-only call binds the object shared, a mutating call
  // exclusively. A conflicting bind fails and leaves the object as it was.
  bool bind_shared() noexcept;
  bool bind_exclusive() noexcept;
  void release_shared() noexcept { bind_.fetch_sub(1, std::memory_order_release); }
  void release_exclusive() noexcept { bind_.store(0, std::memory_order_release); }

 private:
  friend gde::GDExtensionObjectPtr attach(Object* instance, std::string_view class_name);
  friend void adopt(Object* instance, gde::GDExtensionObjectPtr owner, std::string_view class_name);

  gde::GDExtensionObjectPtr owner_ = nullptr;
  std::atomic<int32_t> bind_{0};  // > 0 shared binds, -1 exclusive
};

class RefCounted : public Object {
 public:
  static constexpr std::string_view kClassName = "RefCounted";
  using Base = Object;
  std::string_view get_class() const override { return kClassName; }
};

#define ZELK_ENGINE_CLASS(Name, BaseClass)                             \
 public:                                                               \
  static constexpr std::string_view kClassName = #Name;                \
  using Base = BaseClass;                                              \
  std::string_view get_class() const override { return kClassName; } \
                                                                       \
 private:

template <typename T>
concept EngineObject = std::derived_from<T, Object>;

// ---- the engine's side of an object ----

// Takes one engine reference on a reference-counted engine object (the first
// reference of a fresh object takes over its initial one). False when the
// engine refused (an object being destroyed).
bool object_reference(gde::GDExtensionObjectPtr o);
// Gives one back; the engine object is destroyed when it was the last.
void object_unreference(gde::GDExtensionObjectPtr o);
// The engine's reference count of an object (0 for null).
int64_t object_reference_count(gde::GDExtensionObjectPtr o);

// Makes the engine object of a new instance (the engine's RefCounted with
// the instance set as an object of `class_name`); the instance is deleted
// when the engine destroys the object. Returns the engine object. When it
// throws (AllocationFailure when the engine makes no object), no engine
// object is left and the instance is still the caller's.
gde::GDExtensionObjectPtr attach(Object* instance, std::string_view class_name);
// Binds a new instance to an existing engine object (the engine's hot reload).
void adopt(Object* instance, gde::GDExtensionObjectPtr owner, std::string_view class_name);

// The library's instance behind engine object `o`, or null when `o` is null
// or not an object the library made. Answered from the library's own set of
// its instances, without asking the engine: the engine's class tags cannot
// tell the library's classes apart (each takes its engine parent's tag), and
// a binding look-up that may create would leave an entry, with callbacks
// into the library, on every foreign object it is asked about. Since `o` is
// only compared, a freed or foreign object is simply not found.
Object* instance_of_object(gde::GDExtensionObjectPtr o) noexcept;
// The same, when the instance is a T (or derives from it); else null.
template <EngineObject T>
T* instance_of(gde::GDExtensionObjectPtr o) {
  return dynamic_cast<T*>(instance_of_object(o));
}

// Intrusive strong handle over the engine's reference count; null by default.
template <typename T>
class Ref {
 public:
  Ref() noexcept = default;
  Ref(std::nullptr_t) noexcept {}
  explicit Ref(T* p) : p_(p) { acquire(); }
  Ref(const Ref& o) : p_(o.p_) { acquire(); }
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  template <typename U>
    requires std::is_convertible_v<U*, T*>
  Ref(const Ref<U>& o) : p_(o.get()) {
    acquire();
  }
  ~Ref() { release(); }

  Ref& operator=(const Ref& o) {
    if (p_ != o.p_) {
      Ref tmp(o);
      std::swap(p_, tmp.p_);
    }
    return *this;
  }
  Ref& operator=(Ref&& o) noexcept {
    if (this != &o) {
      release();
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }

  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  T& operator*() const noexcept { return *p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  bool is_null() const noexcept { return p_ == nullptr; }
  void reset() noexcept { release(); }

  // Handle of a derived class, null when the object is not one.
  template <typename U>
  Ref<U> cast() const {
    return Ref<U>(dynamic_cast<U*>(p_));
  }

  friend bool operator==(const Ref& a, const Ref& b) noexcept { return a.p_ == b.p_; }

 private:
  void acquire() {
    if (p_ && !object_reference(p_->owner())) p_ = nullptr;
  }
  void release() noexcept {
    if (T* p = std::exchange(p_, nullptr)) object_unreference(p->owner());
  }

  T* p_ = nullptr;
};

// A new instance of T with its engine object, held by the returned handle.
template <EngineObject T, typename... A>
Ref<T> make_ref(A&&... args) {
  require_main_thread();
  auto instance = std::make_unique<T>(std::forward<A>(args)...);
  attach(instance.get(), T::kClassName);
  return Ref<T>(instance.release());
}

// A strong handle on an engine object that is not one of the library's
// (an Image made by the engine), holding one engine reference.
class ObjectHandle {
 public:
  ObjectHandle() noexcept = default;
  // Takes a reference on `o` (null stays null).
  explicit ObjectHandle(gde::GDExtensionObjectPtr o) : p_(o) {
    if (p_ && !object_reference(p_)) p_ = nullptr;
  }
  ObjectHandle(const ObjectHandle& o) : ObjectHandle(o.p_) {}
  ObjectHandle(ObjectHandle&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ObjectHandle& operator=(ObjectHandle o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~ObjectHandle() {
    if (p_) object_unreference(p_);
  }

  gde::GDExtensionObjectPtr get() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

 private:
  gde::GDExtensionObjectPtr p_ = nullptr;
};

// An engine object of the engine class named by Tag::kClassName.
template <typename Tag>
class NativeRef : public ObjectHandle {
 public:
  using ObjectHandle::ObjectHandle;
  static constexpr std::string_view kClassName = Tag::kClassName;
};

}  // namespace engine
