#include "engine/res.hpp"

#include "engine/api.hpp"
#include "engine/engine_methods.hpp"
#include "engine/thread.hpp"

namespace engine {
namespace {

constexpr std::string_view kPrefix = "res://";

}  // namespace

PackedByteArray read_res_bytes(std::string_view path) {
  require_main_thread();
  PackedByteArray out;
  if (!path.starts_with(kPrefix) || !api_loaded()) return out;
  gde::GDExtensionMethodBindPtr bind = engine_method(EngineMethod::FileAccessGetFileAsBytes);
  if (!bind) return out;
  // Named, not a temporary, because args points into it until the call returns.
  const String p(path);
  const void* args[] = {p.raw()};
  // The method is static, so there is no object to pass; the engine writes its answer into the
  // already constructed `out`.
  api().object_method_bind_ptrcall(bind, nullptr, args, out.raw());
  return out;
}

std::string read_res_text(std::string_view path) {
  require_main_thread();
  if (!path.starts_with(kPrefix) || !api_loaded()) return {};
  gde::GDExtensionMethodBindPtr bind = engine_method(EngineMethod::FileAccessGetFileAsString);
  if (!bind) return {};
  const String p(path);
  String out;
  const void* args[] = {p.raw()};
  api().object_method_bind_ptrcall(bind, nullptr, args, out.raw());
  return out.utf8();
}

}  // namespace engine
