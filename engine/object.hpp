// Engine objects. Every class of the library derives from RefCounted and is
// kept alive by `Ref` handles (and by Variants holding it); the object is
// deleted when the last handle goes.
//
// A class that is registered with the class registry declares itself with
// ZELK_ENGINE_CLASS(Name, Base), which gives it its registered name.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <utility>

#include "engine/thread.hpp"

namespace engine {

class Object {
 public:
  static constexpr std::string_view kClassName = "Object";

  Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  virtual ~Object() = default;

  // The registered class name of the most derived class.
  virtual std::string_view get_class() const { return kClassName; }

  // Reference counting (used by Ref; main thread only).
  void reference() noexcept { refs_.fetch_add(1, std::memory_order_relaxed); }
  // Returns true when this was the last reference.
  bool unreference() noexcept { return refs_.fetch_sub(1, std::memory_order_acq_rel) == 1; }
  uint32_t reference_count() const noexcept { return refs_.load(std::memory_order_relaxed); }

  // Call binding: a read-only call binds the object shared, a mutating call
  // exclusively. A conflicting bind fails and leaves the object as it was.
  bool bind_shared() noexcept;
  bool bind_exclusive() noexcept;
  void release_shared() noexcept { bind_.fetch_sub(1, std::memory_order_release); }
  void release_exclusive() noexcept { bind_.store(0, std::memory_order_release); }

 private:
  std::atomic<uint32_t> refs_{0};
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

// Intrusive strong handle; null by default.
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

  // Address of the raw pointer, for the engine's typed call slots.
  T* const* address() const noexcept { return &p_; }

  friend bool operator==(const Ref& a, const Ref& b) noexcept { return a.p_ == b.p_; }

 private:
  void acquire() {
    if (p_) {
      require_main_thread();
      p_->reference();
    }
  }
  void release() noexcept {
    if (T* p = std::exchange(p_, nullptr); p && p->unreference()) delete p;
  }

  T* p_ = nullptr;
};

template <typename T, typename... A>
Ref<T> make_ref(A&&... args) {
  require_main_thread();
  return Ref<T>(new T(std::forward<A>(args)...));
}

}  // namespace engine
