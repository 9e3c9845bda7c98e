// The soldier renderer: culls the figures against the camera's planes,
// sorts them into buckets by body variant and level of detail (meshes near,
// impostor sprites far, a shadow copy for casters), and writes one instance
// record per drawn figure into the bucket buffers.
//
// Bucket numbering, which the scripts follow when they register their
// multimeshes (V variants, `lods` mesh levels):
//   - mesh buckets 0 to lods * V - 1: bucket v * lods + j holds variant v at
//     mesh level j;
//   - when there are more LOD ends than mesh levels, two impostor buckets
//     (body kind 0, then 1) for the levels from `lods` on;
//   - when the shadow end is above 0, V shadow buckets, one per variant.
// An instance record is 16 floats: a 3x4 transform by rows (rotation by
// yaw about y, scaled, then the position), then either (row, previous row,
// blend weight, look) for a mesh or (pose number, 0, 0, look) for an
// impostor.
//
// Owned by the crowd engine class and used on its thread only. A
// classification allocates only when the figure or bucket counts grow.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "crowd/soldiers/anim.hpp"
#include "crowd/soldiers/figure.hpp"

namespace soldiers::render {

// Variant numbers are 8-bit, so entries beyond the 256th could never be
// drawn; longer tables are cut there. Mesh levels are capped so that every
// bucket number stays below the "not drawn" mark.
inline constexpr std::size_t kMaxVariants = 256;
inline constexpr uint32_t kMaxLods = 64;
inline constexpr uint16_t kNotDrawn = 65535;
inline constexpr std::size_t kRecordFloats = 16;

struct Vec3 {
  float x = 0, y = 0, z = 0;
};

// A culling plane (a, b, c, d): a point P is outside when
// a P.x + b P.y + c P.z - d exceeds the margin. Normals point out of the view.
using Plane = std::array<float, 4>;

class Renderer {
 public:
  Renderer() = default;
  // The variant table (cut to `kMaxVariants` entries), the mesh level count
  // (capped at `kMaxLods`) and the LOD end distances. Shadows start off.
  Renderer(std::vector<uint8_t> variants, uint32_t lods, std::vector<float> ends);

  // A figure belongs to the first level j whose end lies beyond it; the
  // list may have any length and order.
  void set_ends(std::vector<float> ends);
  // Mesh-level figures nearer than this cast shadows; 0 or less: none.
  void set_shadow_end(float end) noexcept { shadow_end_ = end; }

  // Classifies every figure: its bucket (or `kNotDrawn`), whether it casts,
  // and the counts per bucket and per level. Body centres (feet + 0.9 up)
  // more than 1.6 outside any plane are culled.
  void classify(std::span<const Figure> figures, Vec3 camera, std::span<const Plane> planes);

  // Writes the records of the last classification, which must have been of
  // the same figures, into `buffers` (one per bucket, in bucket order,
  // 16 floats per slot). A record whose bucket has no buffer or does not
  // fit its buffer is skipped.
  void write(std::span<const Figure> figures, const anim::Clips& clips,
             std::span<const std::span<float>> buffers);

  std::span<const uint8_t> variants() const { return variants_; }
  std::span<const float> ends() const { return ends_; }
  uint32_t lods() const { return lods_; }
  float shadow_end() const { return shadow_end_; }

  // The number of buckets in the last classification, with the first
  // impostor and the first shadow bucket.
  std::size_t bucket_count() const { return counts_.size(); }
  // Results of the last classification.
  std::span<const uint32_t> counts() const { return counts_; }
  std::span<const uint32_t> per_lod() const { return per_lod_; }
  std::span<const uint16_t> buckets() const { return buckets_; }
  std::span<const uint8_t> casting() const { return casting_; }
  uint32_t casters() const { return casters_; }
  uint32_t drawn() const;

 private:
  std::vector<uint8_t> variants_;
  std::vector<float> ends_;
  // For each level j, the largest squared end among levels 0 to j: the first
  // level whose end lies beyond a squared distance is the first whose
  // running maximum does, found by binary search.
  std::vector<float> reach_;
  std::vector<uint32_t> counts_;
  std::vector<uint32_t> per_lod_;
  std::vector<uint16_t> buckets_;
  std::vector<uint8_t> casting_;
  std::vector<uint32_t> slots_;  // running slot per bucket while writing
  std::size_t mesh_buckets_ = 0;  // layout of the last classification
  std::size_t first_shadow_ = 0;
  uint32_t lods_ = 0;
  uint32_t casters_ = 0;
  float shadow_end_ = 0;
};

}  // namespace soldiers::render
