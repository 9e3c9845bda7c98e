/*
 * Sorts soldier figures into draw buckets and fills their instance buffers in two passes. The
 * first culls each figure, picks its level by distance and counts the slots each bucket needs. The
 * second walks the same list in the same order and appends each record at the next slot of its
 * bucket. The passes share marks stored by figure index, so the list must not be reordered between
 * them.
 */
#include "crowd/soldiers/render.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

namespace soldiers::render {

Renderer::Renderer(std::vector<uint8_t> variants, uint32_t lods, std::vector<float> ends)
    : variants_(std::move(variants)), lods_(std::min(lods, kMaxLods)) {
  if (variants_.size() > kMaxVariants) variants_.resize(kMaxVariants);
  set_ends(std::move(ends));
}

// Ends of 40, 20 and 60 give running maxima of 1600, 1600 and 3600: level 1 is then never chosen,
// and the list stays sorted for the binary search.
void Renderer::set_ends(std::vector<float> ends) {
  ends_ = std::move(ends);
  reach_.resize(ends_.size());
  float most = -1;  // below every square; NaN ends never raise it
  for (std::size_t j = 0; j < ends_.size(); ++j) {
    const float sq = ends_[j] * ends_[j];
    if (sq > most) most = sq;
    reach_[j] = most;
  }
}

uint32_t Renderer::drawn() const { return std::accumulate(per_lod_.begin(), per_lod_.end(), uint32_t{0}); }

void Renderer::classify(std::span<const Figure> figures, Vec3 camera, std::span<const Plane> planes) {
  const std::size_t n = figures.size();
  buckets_.assign(n, kNotDrawn);
  casting_.assign(n, 0);
  casters_ = 0;

  const std::size_t v_count = variants_.size();
  const bool impostors = ends_.size() > lods_;
  const std::size_t mesh_buckets = std::size_t{lods_} * v_count;
  // With 3 variants, 2 mesh levels and impostors, buckets 0 to 5 are meshes, 6 and 7 impostors,
  // and 8 to 10 shadows.
  const std::size_t first_shadow = mesh_buckets + (impostors ? 2 : 0);
  const bool shadows = shadow_end_ > 0;
  mesh_buckets_ = mesh_buckets;
  first_shadow_ = first_shadow;
  counts_.assign(first_shadow + (shadows ? v_count : 0), 0);
  per_lod_.assign(ends_.size(), 0);
  // The results are already reset, so leaving here reports nothing drawn; it also keeps the modulo
  // below from dividing by zero.
  if (v_count == 0 || ends_.empty()) return;
  const float shadow_sq = shadow_end_ * shadow_end_;

  for (std::size_t i = 0; i < n; ++i) {
    const Figure& f = figures[i];
    const float cx = f.x, cy = f.y + 0.9f, cz = f.z;
    bool culled = false;
    for (const Plane& p : planes) {
      if (p[0] * cx + p[1] * cy + p[2] * cz - p[3] > 1.6f) {
        culled = true;
        break;
      }
    }
    if (culled) continue;
    const float dx = cx - camera.x, dy = cy - camera.y, dz = cz - camera.z;
    const float d2 = dx * dx + dy * dy + dz * dz;
    // Finds the first maximum strictly above the squared distance, so a figure exactly at an end
    // belongs to a later level. A NaN distance compares false throughout and is not drawn.
    const auto level = std::upper_bound(reach_.begin(), reach_.end(), d2);
    if (level == reach_.end()) continue;
    const auto j = static_cast<std::size_t>(level - reach_.begin());
    const std::size_t v = f.variant % v_count;
    std::size_t bucket = 0;
    if (j < lods_) {
      bucket = v * lods_ + j;
    } else {
      bucket = mesh_buckets + (variants_[v] & 1u);
    }
    // The highest number stored here is 256 * 64 + 1 = 16385, which fits 16 bits and stays clear
    // of `kNotDrawn`.
    buckets_[i] = static_cast<uint16_t>(bucket);
    ++counts_[bucket];
    ++per_lod_[j];
    // A caster takes a shadow slot on top of its mesh slot; culled figures and impostors cast
    // nothing.
    if (j < lods_ && shadows && d2 < shadow_sq) {
      casting_[i] = 1;
      ++casters_;
      ++counts_[first_shadow + v];
    }
  }
}

namespace {

// Takes the next slot of a bucket and returns where its record goes, or
// null when the bucket has no buffer or the slot lies beyond it.
float* next_slot(std::span<const std::span<float>> buffers, std::span<uint32_t> slots, std::size_t bucket) {
  // The slot advances even when the record is then skipped. The caller must have checked the
  // bucket against the counts, since it indexes the slots unchecked.
  const uint32_t slot = slots[bucket]++;
  if (bucket >= buffers.size()) return nullptr;
  const std::span<float> buffer = buffers[bucket];
  const std::size_t at = std::size_t{slot} * kRecordFloats;
  // A buffer of 40 floats holds slots 0 and 1; slot 2 would need 48.
  if (at + kRecordFloats > buffer.size()) return nullptr;
  return buffer.data() + at;
}

}  // namespace

void Renderer::write(std::span<const Figure> figures, const anim::Clips& clips,
                     std::span<const std::span<float>> buffers) {
  const std::size_t v_count = variants_.size();
  if (v_count == 0) return;
  const std::size_t n = std::min(figures.size(), buckets_.size());
  // The layout of the last classification, even if the ends or the shadow
  // end changed since.
  const std::size_t mesh_buckets = mesh_buckets_;
  const std::size_t first_shadow = first_shadow_;
  // Every call starts again from slot 0, so a second write after one classification fills the same
  // slots.
  slots_.assign(counts_.size(), 0);
  const std::span<uint32_t> slots = slots_;

  for (std::size_t i = 0; i < n; ++i) {
    const uint16_t bucket = buckets_[i];
    if (bucket == kNotDrawn || bucket >= counts_.size()) continue;
    const Figure& f = figures[i];
    const std::size_t v = f.variant % v_count;
    const uint8_t kind = variants_[v] & 1u;
    const float c = std::cos(f.yaw) * f.scale;
    const float s = std::sin(f.yaw) * f.scale;
    // The third column is (s, 0, c), so the model's -z axis turns to (-sin yaw, -cos yaw), the
    // facing direction of a figure.
    float record[kRecordFloats] = {c, 0, s, f.x, 0, f.scale, 0, f.y, -s, 0, c, f.z, 0, 0, 0, static_cast<float>(f.look)};
    if (bucket < mesh_buckets) {
      const anim::Rows rows = f.anim.rows(clips, kind, f.weapon);
      record[12] = rows.row;
      record[13] = rows.prev_row;
      record[14] = rows.blend;
    } else {
      // Elements 13 and 14 keep their zeros, as an impostor shows a single pose without blending.
      record[12] = static_cast<float>(f.anim.impostor_pose(clips, kind, f.weapon));
    }
    if (float* out = next_slot(buffers, slots, bucket)) std::copy_n(record, kRecordFloats, out);
    // The shadow gets the same record as the mesh, so both show the same pose.
    if (casting_[i] != 0 && first_shadow + v < counts_.size()) {
      if (float* out = next_slot(buffers, slots, first_shadow + v)) std::copy_n(record, kRecordFloats, out);
    }
  }
}

}  // namespace soldiers::render
