// The rendering server as far as the library uses it: multimeshes whose
// instance data the library writes. It keeps what each multimesh holds and
// records every accepted call; a call the engine would refuse (an unknown
// handle, a buffer whose size does not match, a count out of range) prints an
// error and changes nothing.
#include <unordered_map>

#include <fmt/format.h>

#include "tests/host/classes.hpp"
#include "tests/host/services.hpp"
#include "tests/host/variant.hpp"

namespace host::detail {
namespace {

// The engine's own bound on instance counts keeps the buffer addressable.
constexpr int64_t kMaxInstances = int64_t{1} << 26;

// State for the whole process: it outlives a single test, so multimeshes and recorded calls stay
// until something removes them. Handles start at 1, so 0 never names a multimesh.
struct Server {
  std::unordered_map<uint64_t, Multimesh> multimeshes;
  std::vector<RenderCall> calls;
  uint64_t next_id = 1;
  Object* object = nullptr;
};

Server& server() {
  static auto* s = new Server;
  return *s;
}

// The pointer leads into the map. Adding multimeshes later does not move existing entries, so it
// stays valid.
Multimesh* find(uint64_t rid, const char* where) {
  auto& m = server().multimeshes;
  const auto it = m.find(rid);
  if (it != m.end()) return &it->second;
  error(fmt::format("{}: no multimesh with handle {}", where, rid));
  return nullptr;
}

// Each slot holds the address of a typed value, and T must be exactly that type, since nothing is
// converted or checked. Booleans are read as uint8_t.
template <typename T>
T arg(const void* const* args, int i) {
  return *static_cast<const T*>(args[i]);
}

}  // namespace

Object* rendering_server() {
  Server& s = server();
  // Made uncounted, so its first use inside a test does not disturb the live object counter.
  if (!s.object) s.object = new_object(find_class("RenderingServer"), false);
  return s.object;
}

void multimesh_allocate_data(const void* const* args) {
  constexpr const char* kWhere = "multimesh_allocate_data";
  const auto rid = arg<uint64_t>(args, 0);
  const auto instances = arg<int64_t>(args, 1);
  const auto format = arg<int64_t>(args, 2);
  Multimesh* m = find(rid, kWhere);
  if (!m) return;
  // Both checks come before the first assignment, so a refused call leaves the earlier allocation
  // whole.
  if (instances < 0 || instances > kMaxInstances) {
    error(fmt::format("{}: instance count {} out of range", kWhere, instances));
    return;
  }
  if (format != 0 && format != 1) {
    error(fmt::format("{}: transform format {} is neither 0 (2-D) nor 1 (3-D)", kWhere, format));
    return;
  }
  m->instances = instances;
  m->format = format;
  m->colors = arg<uint8_t>(args, 3) != 0;
  m->custom_data = arg<uint8_t>(args, 4) != 0;
  m->indirect = arg<uint8_t>(args, 5) != 0;
  // A visible count from an earlier allocation could exceed the new instance count, so it is
  // dropped here.
  m->visible = -1;
  // stride() reads format, colors and custom_data, so these must be set first. Three 3-D instances
  // with both extras give 3 * 20 = 60 zeros.
  m->buffer.assign(static_cast<std::size_t>(instances * m->stride()), 0.0f);
  server().calls.push_back({RenderCall::Kind::Allocate, rid, instances});
}

void multimesh_set_buffer(const void* const* args) {
  const auto rid = arg<uint64_t>(args, 0);
  const auto& buffer = *static_cast<const PackedFloat32*>(args[1]);
  Multimesh* m = find(rid, "multimesh_set_buffer");
  if (!m) return;
  // The size must match exactly: two plain 3-D instances want 2 * 12 = 24 floats, and 23 or 25 are
  // refused.
  const auto want = static_cast<std::size_t>(m->instances * m->stride());
  if (buffer.size() != want) {
    error(fmt::format("multimesh_set_buffer: {} floats given, {} expected", buffer.size(), want));
    return;
  }
  m->buffer = buffer.read();
  server().calls.push_back({RenderCall::Kind::SetBuffer, rid, static_cast<int64_t>(want)});
}

void multimesh_set_visible_instances(const void* const* args) {
  const auto rid = arg<uint64_t>(args, 0);
  const auto visible = arg<int64_t>(args, 1);
  Multimesh* m = find(rid, "multimesh_set_visible_instances");
  if (!m) return;
  // Both ends are allowed: with two instances, -1 to 2 pass and 3 is refused.
  if (visible < -1 || visible > m->instances) {
    error(fmt::format("multimesh_set_visible_instances: {} out of range -1..{}", visible,
                      m->instances));
    return;
  }
  m->visible = visible;
  server().calls.push_back({RenderCall::Kind::SetVisible, rid, visible});
}

}  // namespace host::detail

namespace host {

// Counted in floats, not bytes: a 3-D instance with colors and custom data takes 12 + 4 + 4 = 20,
// a plain 2-D one 8.
int64_t Multimesh::stride() const {
  return (format == 1 ? 12 : 8) + (colors ? 4 : 0) + (custom_data ? 4 : 0);
}

uint64_t multimesh_create() {
  detail::require_main_thread();
  auto& s = detail::server();
  const uint64_t rid = s.next_id++;
  s.multimeshes.emplace(rid, Multimesh{});
  return rid;
}

// Unlike find, an unknown handle gives null without an error line. The pointer shows the live
// entry, so later accepted calls change what it reads.
const Multimesh* multimesh(uint64_t rid) {
  detail::require_main_thread();
  auto& m = detail::server().multimeshes;
  const auto it = m.find(rid);
  return it == m.end() ? nullptr : &it->second;
}

// This is the live list, not a copy: later accepted calls append to it and clear_calls empties it
// under the caller.
const std::vector<RenderCall>& render_calls() {
  detail::require_main_thread();
  return detail::server().calls;
}

// Only the record of calls is emptied; the multimeshes keep their contents and handles go on
// counting up.
void clear_calls() {
  detail::require_main_thread();
  detail::server().calls.clear();
}

}  // namespace host
