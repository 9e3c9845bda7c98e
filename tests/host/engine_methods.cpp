// The engine methods the library reaches through method binds
// (classdb_get_method_bind + object_method_bind_ptrcall), and the singletons.
#include <array>
#include <cstdio>
#include <functional>

#include <fmt/format.h>

#include "tests/host/classes.hpp"
#include "tests/host/services.hpp"
#include "tests/host/text.hpp"

namespace host::detail {
namespace {

// Matches class, name and hash against a constant table and hands out the address of the matching
// row as the method bind. A later ptrcall brings that address back: it is checked against the
// table's bounds, the instance is checked unless the row is static, and the row's function then
// unpacks the raw argument pointers and writes the result. The multimesh rows ignore the instance,
// which the library gets from global_get_singleton.
struct EngineMethod {
  std::string_view cls, name;
  int64_t hash;
  bool is_static;
  void (*call)(Object* self, const void* const* args, void* r_ret);
};

// Writes the result in the width the caller reads: one byte for a bool, eight for an integer. A
// null r_ret drops the value, but the call has run by then, since its result is the argument here.
template <typename T>
void put(void* r_ret, T value) {
  if (r_ret) *static_cast<T*>(r_ret) = value;
}

// Shared by three RefCounted methods, so the hash alone does not pick a row.
constexpr int64_t kRefHash = 2240911060;

const std::array<EngineMethod, 10> kMethods = {{
    {"RefCounted", "init_ref", kRefHash, false,
     [](Object* o, const void* const*, void* r) { put<uint8_t>(r, init_ref(o)); }},
    {"RefCounted", "reference", kRefHash, false,
     [](Object* o, const void* const*, void* r) { put<uint8_t>(r, reference(o)); }},
    {"RefCounted", "unreference", kRefHash, false,
     [](Object* o, const void* const*, void* r) { put<uint8_t>(r, unreference(o)); }},
    {"RefCounted", "get_reference_count", 3905245786, false,
     [](Object* o, const void* const*, void* r) { put<int64_t>(r, o->refcount); }},
    {"RenderingServer", "multimesh_allocate_data", 283685892, false,
     [](Object*, const void* const* a, void*) { multimesh_allocate_data(a); }},
    {"RenderingServer", "multimesh_set_buffer", 2960552364, false,
     [](Object*, const void* const* a, void*) { multimesh_set_buffer(a); }},
    {"RenderingServer", "multimesh_set_visible_instances", 3411492887, false,
     [](Object*, const void* const* a, void*) { multimesh_set_visible_instances(a); }},
    {"FileAccess", "get_file_as_bytes", 659035735, true,
     [](Object*, const void* const* a, void* r) { file_get_as_bytes(a, r); }},
    {"FileAccess", "get_file_as_string", 1703090593, true,
     [](Object*, const void* const* a, void* r) { file_get_as_string(a, r); }},
    {"Image", "create_from_data", 299398494, true,
     [](Object*, const void* const* a, void* r) { image_create_from_data(a, r); }},
}};

const void* classdb_get_method_bind(const void* cls, const void* method, gde::GDExtensionInt hash) {
  // All three must match: "reference" with the hash of get_reference_count gives null, just as an
  // unknown name does.
  for (const EngineMethod& m : kMethods)
    if (m.cls == name_of(cls) && m.name == name_of(method) && m.hash == hash) return &m;
  return nullptr;
}

void object_method_bind_ptrcall(const void* bind, void* instance, const void* const* args,
                                void* r_ret) {
  const auto* m = static_cast<const EngineMethod*>(bind);
  const std::less<const EngineMethod*> before;
  // std::less orders pointers that do not point into one array, where a plain < promises nothing.
  // A pointer outside the rows is reported before m is read.
  if (before(m, kMethods.data()) || !before(m, kMethods.data() + kMethods.size())) {
    error("object_method_bind_ptrcall: not a method bind of this engine");
    return;
  }
  // In a fixed buffer: as in the engine, calling a method asks for no
  // memory (the library releases references where memory may have run out).
  char where[128];
  // A string_view need not end in a null character, so the lengths are passed along; longer text
  // is cut at 127 characters.
  std::snprintf(where, sizeof where, "%.*s.%.*s", static_cast<int>(m->cls.size()), m->cls.data(),
                static_cast<int>(m->name.size()), m->name.data());
  Object* self = nullptr;
  // Static rows such as Image.create_from_data get a null self, which their functions do not read.
  if (!m->is_static) {
    self = live_object(instance, where);
    if (!self) return;
    // A live object can still be of the wrong class: get_reference_count on a plain Object stops
    // here, with r_ret left unwritten.
    if (!derives(self->cls, find_class(m->cls))) {
      error(fmt::format("{}: called on an object of class {}", where, self->cls->name()));
      return;
    }
  }
  m->call(self, args, r_ret);
}

void* global_get_singleton(const void* name) {
  if (name_of(name) == "RenderingServer") return rendering_server();
  error(fmt::format("global_get_singleton: no singleton named \"{}\"", name_of(name)));
  return nullptr;
}

}  // namespace

void serve_engine_methods(Table& t) {
  serve<gde::GDExtensionInterfaceClassdbGetMethodBind, &classdb_get_method_bind>(
      t, "classdb_get_method_bind");
  serve<gde::GDExtensionInterfaceObjectMethodBindPtrcall, &object_method_bind_ptrcall>(
      t, "object_method_bind_ptrcall");
  serve<gde::GDExtensionInterfaceGlobalGetSingleton, &global_get_singleton>(t,
                                                                            "global_get_singleton");
}

}  // namespace host::detail
