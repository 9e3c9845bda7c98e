// ZelkCrowd's frame step over the scripts' multimeshes, and the mesh arrays
// of vertex records.
#include <span>

#include "crowd/crowd/mesh_arrays.hpp"
#include "engine/rendering_server.hpp"
#include "extension/crowd.hpp"
#include "extension/helpers.hpp"

namespace extension {

namespace {

// The buckets of one crowd as the frame step sees them: the crowd's buffers
// and the rendering server's multimeshes behind them.
class EngineBuckets final : public crowd::Buckets {
 public:
  // Binds to the crowd's own list rather than a copy, so a capacity or buffer changed through this
  // object is still there at the next frame.
  explicit EngineBuckets(std::vector<ZelkCrowd::Bucket>& list) : list_(list) {}

  std::size_t size() const override { return list_.size(); }
  uint32_t capacity(std::size_t i) const override { return list_[i].capacity; }

  // Brings the script-side buffer and the multimesh to the same capacity. Sixteen floats go to
  // each instance: twelve for the 3D transform and four for the custom data switched on below, so
  // a capacity of 100 makes a buffer of 1600 floats. Changing either format flag means changing
  // the 16 as well.
  void grow(std::size_t i, uint32_t capacity) override {
    ZelkCrowd::Bucket& b = list_[i];
    // The buffer first: when the engine has no room for it, the call fails
    // with the bucket and its multimesh both as they were.
    b.buffer.resize(std::size_t{capacity} * 16);
    engine::RenderingServer::get().multimesh_allocate_data(b.rid, capacity,
                                                           engine::MultimeshTransformFormat::Transform3D,
                                                           /*color_format=*/false, /*custom_data_format=*/true,
                                                           /*use_indirect=*/false);
    // Recorded last, so capacity() does not report room that a failed resize did not provide.
    b.capacity = capacity;
  }

  // The span points into the bucket's buffer. Fetch it again after grow(), because the resize may
  // move the storage.
  std::span<float> buffer(std::size_t i) override {
    return list_[i].buffer.spanw();
  }

  // Sends the whole buffer, not just the filled part, since the engine expects exactly the size
  // that was allocated for the multimesh.
  void send(std::size_t i) override {
    engine::RenderingServer::get().multimesh_set_buffer(list_[i].rid, list_[i].buffer);
  }

  // Limits drawing to the first count instances, so stale records further back in the full-size
  // buffer stay hidden.
  void show(std::size_t i, uint32_t count) override {
    engine::RenderingServer::get().multimesh_set_visible_instances(list_[i].rid, count);
  }

 private:
  std::vector<ZelkCrowd::Bucket>& list_;
};

// The scripts' packed array is signed, so each count is narrowed to int32_t; a value above
// 2147483647 would turn negative.
engine::PackedInt32Array counts(std::span<const uint32_t> values) {
  engine::PackedInt32Array out;
  if (values.empty()) return out;
  out.resize(values.size());
  int32_t* w = out.ptrw();
  for (std::size_t i = 0; i < values.size(); ++i) w[i] = static_cast<int32_t>(values[i]);
  return out;
}

// The caller names the packed type P, while T and F are deduced. Converts element by element in
// order, and an empty list gives an empty array.
template <typename P, typename T, typename F>
P packed_of(const std::vector<T>& values, F&& convert) {
  P out;
  if (values.empty()) return out;
  out.resize(values.size());
  auto* w = out.ptrw();
  for (std::size_t i = 0; i < values.size(); ++i) w[i] = convert(values[i]);
  return out;
}

}  // namespace

engine::Array ZelkCrowd::mesh_arrays(const engine::PackedFloat32Array& f, const engine::PackedInt32Array& idx,
                                     int64_t stride, int64_t v0, int64_t nv, int64_t i0, int64_t ni) const {
  const auto m = crowd::mesh_arrays(f.span(), idx.span(), stride, v0, nv, i0, ni);
  engine::Array out;
  // When the core yields no mesh, the scripts get an Array without slots, so they must test its
  // size before indexing it.
  if (!m) return out;
  auto vec3 = [](const std::array<float, 3>& v) { return engine::Vector3{v[0], v[1], v[2]}; };
  auto vec2 = [](const std::array<float, 2>& v) { return engine::Vector2{v[0], v[1]}; };
  auto same = [](auto v) { return v; };
  // Slots that get no assignment below keep the null that the resize puts there.
  out.resize(kMeshArraySlots);
  out[kMeshVertex] = packed_of<engine::PackedVector3Array>(m->positions, vec3);
  out[kMeshNormal] = packed_of<engine::PackedVector3Array>(m->normals, vec3);
  out[kMeshColor] = packed_of<engine::PackedColorArray>(
      m->colours, [](const std::array<float, 4>& c) { return engine::Color{c[0], c[1], c[2], c[3]}; });
  out[4] = packed_of<engine::PackedVector2Array>(m->uvs, vec2);
  out[5] = packed_of<engine::PackedVector2Array>(m->uvs2, vec2);
  out[6] = packed_of<engine::PackedFloat32Array>(m->custom0, same);
  out[7] = packed_of<engine::PackedFloat32Array>(m->custom1, same);
  out[kMeshIndex] = packed_of<engine::PackedInt32Array>(m->indices, same);
  return out;
}

engine::Dictionary ZelkCrowd::frame(float dt, engine::Vector3 cam, const engine::PackedFloat32Array& planes) {
  // Two separate adapters let the core fill both groups' multimeshes through one interface in a
  // single step. They live only for this call.
  EngineBuckets people(people_buckets_);
  EngineBuckets soldiers(soldier_buckets_);
  const crowd::FrameStats s =
      core_.frame(dt, {cam.x, cam.y, cam.z}, planes.span(), people, soldiers);
  engine::Dictionary d;
  put(d, "people_n", s.people_n);
  put(d, "people_drawn", s.people_drawn);
  put(d, "people_casters", s.people_casters);
  put(d, "people_bent", s.people_bent);
  put(d, "people_per_lod", counts(s.people_per_lod));
  put(d, "sim_us", s.sim_us);
  put(d, "cull_us", s.cull_us);
  put(d, "write_us", s.write_us);
  put(d, "upload_us", s.upload_us);
  put(d, "total_us", s.total_us);
  // The keys without the people_ prefix describe the soldiers: "people" is the number of soldiers,
  // while the number of persons is under "people_n".
  put(d, "people", s.soldiers);
  put(d, "drawn", s.drawn);
  put(d, "casters", s.casters);
  put(d, "per_lod", counts(s.per_lod));
  put(d, "marching", s.marching);
  put(d, "holding", s.holding);
  put(d, "fallen", s.fallen);
  return d;
}

}  // namespace extension
