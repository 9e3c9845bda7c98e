#include "engine/engine_methods.hpp"

#include <array>

#include <fmt/format.h>

#include "engine/api.hpp"
#include "engine/errors.hpp"
#include "engine/names.hpp"
#include "engine/thread.hpp"

namespace engine {
namespace {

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
  bool looked = false;
};
std::array<Slot, kKnown.size()> g_slots;

}  // namespace

gde::GDExtensionMethodBindPtr engine_method(EngineMethod m) {
  require_main_thread();
  Slot& s = g_slots[static_cast<std::size_t>(m)];
  if (!s.looked && api_loaded()) {
    const Known& k = kKnown[static_cast<std::size_t>(m)];
    s.bind = api().classdb_get_method_bind(name(k.cls).raw(), name(k.method).raw(), k.hash);
    s.looked = true;
    if (!s.bind)
      print_error(fmt::format("the engine has no method {}.{} with hash {}", k.cls, k.method, k.hash));
  }
  return s.bind;
}

void release_engine_methods() { g_slots = {}; }

}  // namespace engine
