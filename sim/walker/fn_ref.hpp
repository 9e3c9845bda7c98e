// A non-owning reference to a callable, for callbacks that are only called
// during the call they are passed to (height fields, item visitors). It never
// allocates; the referenced callable must outlive every call through it.
#pragma once

#include <concepts>
#include <type_traits>
#include <utility>

namespace walker {

template <class Sig>
class FnRef;

template <class R, class... Args>
class FnRef<R(Args...)> {
 public:
  template <class F>
    requires(!std::same_as<std::remove_cvref_t<F>, FnRef> && std::is_invocable_r_v<R, const F&, Args...>)
  FnRef(const F& f) noexcept  // NOLINT: implicit on purpose, like a function pointer
      : obj_(static_cast<const void*>(&f)), call_([](const void* o, Args... args) -> R {
          return (*static_cast<const F*>(o))(std::forward<Args>(args)...);
        }) {}

  R operator()(Args... args) const { return call_(obj_, std::forward<Args>(args)...); }

 private:
  const void* obj_;
  R (*call_)(const void*, Args...);
};

// The ground height at (x, z).
using HeightFn = FnRef<double(double, double)>;

}  // namespace walker
