// Force-included into the fuzzing build only. clang 14, the compiler that
// ships libFuzzer here, cannot compile the standard library's <expected>
// (it needs newer concepts support), so this supplies the small part of
// std::expected that the code uses. With a library that has it, this does
// nothing.
#pragma once

#include <version>

#if !defined(__cpp_lib_expected)

#include <type_traits>
#include <utility>
#include <variant>

namespace std {

// Each result is a variant with the value at index 0 and the error at index 1, so the active index
// alone tells success from failure. Failing code returns an unexpected, which marks its content as
// an error, and expected's converting constructors copy or move that content into index 1. The
// void form holds a monostate at index 0, having no value to store. Reading the side that is not
// held throws std::bad_variant_access, where the standard type leaves some of these reads
// undefined.
template <class E>
class unexpected {
 public:
  // Without the constraint this template would beat the copy constructor for a non-const
  // unexpected and try to build E from the whole wrapper.
  template <class Err = E>
    requires(!is_same_v<remove_cvref_t<Err>, unexpected> && is_constructible_v<E, Err>)
  constexpr explicit unexpected(Err&& e) : e_(std::forward<Err>(e)) {}
  constexpr const E& error() const& noexcept { return e_; }
  constexpr E& error() & noexcept { return e_; }
  constexpr E&& error() && noexcept { return std::move(e_); }

 private:
  E e_;
};
template <class E>
unexpected(E) -> unexpected<E>;

template <class T>
struct is_unexpected_compat : false_type {};
template <class E>
struct is_unexpected_compat<unexpected<E>> : true_type {};

template <class T, class E>
class expected {
 public:
  using value_type = T;
  using error_type = E;

  constexpr expected()
    requires is_default_constructible_v<T>
      : v_(in_place_index<0>) {}
  // An unexpected is kept out so that it reaches the error constructors even when T could be built
  // from one. Naming the index keeps T and E apart when they are the same type, as in
  // expected<string, string>.
  template <class U = T>
    requires(!is_same_v<remove_cvref_t<U>, expected> && !is_unexpected_compat<remove_cvref_t<U>>::value &&
             is_constructible_v<T, U>)
  constexpr expected(U&& u) : v_(in_place_index<0>, std::forward<U>(u)) {}
  // G may differ from E: unexpected("bad") deduces const char*, which here builds a std::string
  // error.
  template <class G>
  constexpr expected(const unexpected<G>& u) : v_(in_place_index<1>, u.error()) {}
  template <class G>
  constexpr expected(unexpected<G>&& u) : v_(in_place_index<1>, std::move(u.error())) {}

  constexpr bool has_value() const noexcept { return v_.index() == 0; }
  constexpr explicit operator bool() const noexcept { return has_value(); }
  constexpr T& operator*() & { return std::get<0>(v_); }
  constexpr const T& operator*() const& { return std::get<0>(v_); }
  constexpr T&& operator*() && { return std::get<0>(std::move(v_)); }
  constexpr T* operator->() { return &std::get<0>(v_); }
  constexpr const T* operator->() const { return &std::get<0>(v_); }
  constexpr T& value() & { return std::get<0>(v_); }
  constexpr const T& value() const& { return std::get<0>(v_); }
  constexpr T&& value() && { return std::get<0>(std::move(v_)); }
  constexpr E& error() & { return std::get<1>(v_); }
  constexpr const E& error() const& { return std::get<1>(v_); }
  constexpr E&& error() && { return std::get<1>(std::move(v_)); }
  template <class U>
  constexpr T value_or(U&& u) const& {
    // The first star gives this expected, the second its value, which is copied out.
    return has_value() ? **this : static_cast<T>(std::forward<U>(u));
  }

 private:
  variant<T, E> v_;
};

template <class E>
class expected<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  constexpr expected() noexcept : v_(in_place_index<0>) {}
  template <class G>
  constexpr expected(const unexpected<G>& u) : v_(in_place_index<1>, u.error()) {}
  template <class G>
  constexpr expected(unexpected<G>&& u) : v_(in_place_index<1>, std::move(u.error())) {}

  constexpr bool has_value() const noexcept { return v_.index() == 0; }
  constexpr explicit operator bool() const noexcept { return has_value(); }
  constexpr E& error() & { return std::get<1>(v_); }
  constexpr const E& error() const& { return std::get<1>(v_); }
  constexpr E&& error() && { return std::get<1>(std::move(v_)); }

 private:
  variant<monostate, E> v_;
};

}  // namespace std

#endif
