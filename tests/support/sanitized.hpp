// Whether this test executable runs under AddressSanitizer or
// ThreadSanitizer: their run-times reserve far more address space than a
// limited child may have and add memory of their own, so the tests that
// measure or limit a process's memory skip or loosen their bounds there.
#pragma once

namespace test_support {

// GCC says so with its macros, clang through __has_feature.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

}  // namespace test_support
