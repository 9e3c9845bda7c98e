// What every part of the test host shares: the engine's type tags under short
// names, the tallies behind the leak counters, the error output, the
// main-thread rule and the table through which each part hands its interface
// functions to the getter.
#pragma once

#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/gdextension.hpp"
#include "tests/host/type_tags.hpp"

namespace host::detail {

namespace gde = engine::gde;
using namespace host::tags;

inline constexpr uint32_t kUsageNilIsVariant = 131072;

// The engine's name of a type ("int", "String", "PackedByteArray", ...).
std::string_view type_name(Type t);

// ---- tallies (leak counters) ----
struct Tally {
  int64_t objects = 0;               // live objects (the rendering server's own is not counted)
  int64_t values = 0;                // live heap values: texts, names, containers, packed buffers
  int64_t blocks = 0;                // live mem_alloc2 blocks
  int64_t destroyed_referenced = 0;  // objects destroyed with references left
};
Tally& tally();

// ---- output ----
// An error or warning line through the host's own error output (recorded by
// every live capture, else written to stderr).
void error(std::string text);
void warning(std::string text);
// A line printed by the scripts' "print" (recorded, else written to stdout).
void printed(std::string text);

// ---- memory (host::limit_memory) ----
// Whether a buffer of `count` elements of `element_bytes` bytes each can be
// had under the limit a test set; a refusal is counted. The caller answers
// as the engine does when it cannot allocate: an error code, the value kept.
bool can_allocate(uint64_t count, uint64_t element_bytes);
inline constexpr int64_t kErrOutOfMemory = 6;  // the engine's ERR_OUT_OF_MEMORY

// Every served function runs on the engine's main thread: the first thread
// that uses the host. Any other thread is a fault of the caller, reported and
// aborted (carrying on would race on the host's state).
void require_main_thread();

// ---- serving ----
using FunctionPtr = gde::GDExtensionInterfaceFunctionPtr;
using Table = std::vector<std::pair<std::string_view, FunctionPtr>>;

// The engine is built without exceptions: memory it cannot get where it has
// no error to answer ends the process. A served function that the machine
// refuses memory so ends it the same way, saying so, rather than let the
// exception unwind into the library through a C interface.
[[noreturn]] void out_of_memory_in_host() noexcept;

// Wraps a function so that every call first checks the thread.
template <auto F>
struct Guarded;
template <typename R, typename... A, R (*F)(A...)>
struct Guarded<F> {
  static R call(A... a) noexcept {
    require_main_thread();
    try {
      return F(a...);
    } catch (const std::bad_alloc&) {
      out_of_memory_in_host();
    }
  }
};

// The guarded form of F, as the pointer type Sig the interface declares for it.
template <typename Sig, auto F>
Sig guarded() {
  static_assert(std::is_same_v<Sig, decltype(F)>, "signature differs from the interface's");
  return &Guarded<F>::call;
}

template <typename Sig, auto F>
void serve(Table& t, std::string_view name) {
  t.emplace_back(name, reinterpret_cast<FunctionPtr>(guarded<Sig, F>()));
}

// Each part adds its interface functions.
void serve_output(Table& t);
void serve_texts(Table& t);
void serve_variants(Table& t);
void serve_conversions(Table& t);
void serve_comparisons(Table& t);
void serve_stringify(Table& t);
void serve_containers(Table& t);
void serve_packed(Table& t);
void serve_builtin_calls(Table& t);
void serve_objects(Table& t);
void serve_classes(Table& t);
void serve_engine_methods(Table& t);
void serve_loader(Table& t);

}  // namespace host::detail
