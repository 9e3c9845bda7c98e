/*
 * Resolves a fixed table of engine methods to bind pointers and caches each in a slot of the same
 * index, so one EngineMethod value selects both the table row and the cached bind. A bulk pass
 * fills the slots, and a single request first tries any slot still open. Release reopens the slots
 * it may, so a later request would look those up again.
 */
#include "engine/engine_methods.hpp"

#include <array>

#include <fmt/format.h>

#include "engine/api.hpp"
#include "engine/errors.hpp"
#include "engine/names.hpp"
#include "engine/thread.hpp"

namespace engine {
namespace {

// Rows are matched to EngineMethod by position alone: the array's size follows Count, but swapped
// rows would still compile and hand out the wrong bind.
struct Known {
  const char* cls;
  const char* method;
  int64_t hash;
};

// Signature hashes of the engine's methods (the same in 4.6 and 4.7).
constexpr std::array<Known, static_cast<std::size_t>(EngineMethod::Count)> kKnown{{
    {"RefCounted", "init_ref", 2240911060},
    {"RefCounted", "reference", 2240911060},
    {"RefCounted", "unreference", 2240911060},
    {"RefCounted", "get_reference_count", 3905245786},
    {"RenderingServer", "multimesh_allocate_data", 283685892},
    {"RenderingServer", "multimesh_set_buffer", 2960552364},
    {"RenderingServer", "multimesh_set_visible_instances", 3411492887},
    {"Image", "create_from_data", 299398494},
    {"FileAccess", "get_file_as_bytes", 659035735},
    {"FileAccess", "get_file_as_string", 1703090593},
}};

struct Slot {
  gde::GDExtensionMethodBindPtr bind = nullptr;
  // Separates "the engine has none" from "not asked yet", since bind is null in both cases;
  // without it a missing method would be reported at each use.
  bool looked = false;
};
std::array<Slot, kKnown.size()> g_slots;

}  // namespace

namespace {

void look_up(std::size_t m) noexcept {
  Slot& s = g_slots[m];
  if (s.looked || !api_loaded()) return;
  const Known& k = kKnown[m];
  try {
    s.bind = api().classdb_get_method_bind(name(k.cls).raw(), name(k.method).raw(), k.hash);
    // Set after the calls that can throw, so a throw leaves the slot open.
    s.looked = true;
    if (!s.bind) print_error(fmt::format("the engine has no method {}.{} with hash {}", k.cls, k.method, k.hash));
  } catch (...) {
    // Its names could not be had: looked up again at the next use.
  }
}

bool kept_through_release(std::size_t m) noexcept {
  const auto e = static_cast<EngineMethod>(m);
  return e == EngineMethod::RefCountedInitRef || e == EngineMethod::RefCountedReference ||
         e == EngineMethod::RefCountedUnreference || e == EngineMethod::RefCountedGetReferenceCount;
}

}  // namespace

gde::GDExtensionMethodBindPtr engine_method(EngineMethod m) noexcept {
  require_main_thread();
  look_up(static_cast<std::size_t>(m));
  return g_slots[static_cast<std::size_t>(m)].bind;
}

void look_up_engine_methods() noexcept {
  for (std::size_t m = 0; m < g_slots.size(); ++m) look_up(m);
}

void release_engine_methods() noexcept {
  for (std::size_t m = 0; m < g_slots.size(); ++m) {
    if (!kept_through_release(m)) g_slots[m] = Slot{};
  }
}

}  // namespace engine
