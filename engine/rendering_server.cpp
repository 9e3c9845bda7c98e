/*
 * Forwards multimesh calls to the engine's RenderingServer singleton. Each public method lays out
 * pointers to its arguments, and `call` finds the method bind and the server object, then makes
 * the pointer call. The class keeps no state, and a call that finds no interface, bind or server
 * does nothing.
 */
#include "engine/rendering_server.hpp"

#include "engine/api.hpp"
#include "engine/engine_methods.hpp"
#include "engine/errors.hpp"
#include "engine/names.hpp"
#include "engine/thread.hpp"

namespace engine {
namespace {

// The server object, or null (reported once) when the engine has none.
gde::GDExtensionObjectPtr server() {
  // Kept across calls so that a missing server is printed once, while the lookup itself is
  // repeated each time.
  static bool reported = false;
  gde::GDExtensionObjectPtr s = api().global_get_singleton(name("RenderingServer").raw());
  if (!s && !reported) {
    reported = true;
    print_error("the engine has no RenderingServer");
  }
  return s;
}

void call(EngineMethod m, const void* const* args) {
  require_main_thread();
  if (!api_loaded()) return;
  gde::GDExtensionMethodBindPtr bind = engine_method(m);
  // Without a bind the server is not looked up, so that case prints nothing here.
  gde::GDExtensionObjectPtr s = bind ? server() : nullptr;
  if (s) api().object_method_bind_ptrcall(bind, s, args, nullptr);
}

}  // namespace

RenderingServer& RenderingServer::get() {
  static RenderingServer server;
  return server;
}

void RenderingServer::multimesh_allocate_data(RID multimesh, int64_t instances, MultimeshTransformFormat format,
                                              bool color_format, bool custom_data_format, bool use_indirect) {
  // Pointer calls read integers as 64 bits and booleans as one byte, so the 32-bit enum is widened
  // before its address is taken.
  const int64_t f = static_cast<int64_t>(format);
  const uint8_t colors = color_format, custom = custom_data_format, indirect = use_indirect;
  const void* args[] = {&multimesh, &instances, &f, &colors, &custom, &indirect};
  call(EngineMethod::MultimeshAllocateData, args);
}

void RenderingServer::multimesh_set_buffer(RID multimesh, const PackedFloat32Array& buffer) {
  const void* args[] = {&multimesh, buffer.raw()};
  call(EngineMethod::MultimeshSetBuffer, args);
}

void RenderingServer::multimesh_set_visible_instances(RID multimesh, int64_t visible) {
  const void* args[] = {&multimesh, &visible};
  call(EngineMethod::MultimeshSetVisibleInstances, args);
}

}  // namespace engine
