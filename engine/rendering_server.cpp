#include "engine/rendering_server.hpp"

#include <fmt/format.h>

#include "engine/errors.hpp"
#include "engine/thread.hpp"

namespace engine {

int64_t RenderingServer::Multimesh::stride() const {
  return (format == MultimeshTransformFormat::Transform3D ? 12 : 8) + (colors ? 4 : 0) +
         (custom_data ? 4 : 0);
}

RenderingServer& RenderingServer::get() {
  require_main_thread();
  static RenderingServer server;
  return server;
}

RenderingServer::Multimesh* RenderingServer::find(RID rid, const char* what) {
  require_main_thread();
  auto it = multimeshes_.find(rid.id);
  if (it == multimeshes_.end()) {
    print_error(fmt::format("{}: no multimesh with handle {}", what, rid.id));
    return nullptr;
  }
  return &it->second;
}

RID RenderingServer::multimesh_create() {
  require_main_thread();
  const RID rid{next_id_++};
  multimeshes_.emplace(rid.id, Multimesh{});
  return rid;
}

void RenderingServer::multimesh_allocate_data(RID multimesh, int64_t instances,
                                              MultimeshTransformFormat format, bool color_format,
                                              bool custom_data_format, bool use_indirect) {
  Multimesh* m = find(multimesh, "multimesh_allocate_data");
  if (!m) return;
  // The engine's own bound on instance counts keeps the buffer addressable.
  constexpr int64_t kMaxInstances = int64_t{1} << 26;
  if (instances < 0 || instances > kMaxInstances) {
    print_error(fmt::format("multimesh_allocate_data: instance count {} out of range", instances));
    return;
  }
  m->instances = instances;
  m->format = format;
  m->colors = color_format;
  m->custom_data = custom_data_format;
  m->indirect = use_indirect;
  m->visible = -1;
  m->buffer.assign(static_cast<std::size_t>(instances * m->stride()), 0.0f);
  calls_.push_back({Call::Kind::Allocate, multimesh, instances});
}

void RenderingServer::multimesh_set_buffer(RID multimesh, const PackedFloat32Array& buffer) {
  Multimesh* m = find(multimesh, "multimesh_set_buffer");
  if (!m) return;
  const auto want = static_cast<std::size_t>(m->instances * m->stride());
  if (buffer.size() != want) {
    print_error(fmt::format("multimesh_set_buffer: {} floats given, {} expected", buffer.size(),
                            want));
    return;
  }
  m->buffer.assign(buffer.begin(), buffer.end());
  calls_.push_back({Call::Kind::SetBuffer, multimesh, static_cast<int64_t>(buffer.size())});
}

void RenderingServer::multimesh_set_visible_instances(RID multimesh, int64_t visible) {
  Multimesh* m = find(multimesh, "multimesh_set_visible_instances");
  if (!m) return;
  if (visible < -1 || visible > m->instances) {
    print_error(fmt::format("multimesh_set_visible_instances: {} out of range -1..{}", visible,
                            m->instances));
    return;
  }
  m->visible = visible;
  calls_.push_back({Call::Kind::SetVisible, multimesh, visible});
}

void RenderingServer::free_rid(RID rid) {
  require_main_thread();
  multimeshes_.erase(rid.id);
}

const RenderingServer::Multimesh* RenderingServer::multimesh(RID rid) const {
  require_main_thread();
  auto it = multimeshes_.find(rid.id);
  return it == multimeshes_.end() ? nullptr : &it->second;
}

}  // namespace engine
