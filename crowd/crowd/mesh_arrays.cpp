/*
 * Cuts one mesh out of shared interleaved vertex and index arrays and splits its records into one
 * list per attribute. Both ranges are checked before anything is read from them, and a range that
 * does not fit gives no mesh at all, while an empty one just leaves its lists empty.
 */
#include "crowd/crowd/mesh_arrays.hpp"

namespace crowd {

namespace {

// start + count <= size, without overflow; all three non-negative.
bool fits(int64_t start, int64_t count, uint64_t size) {
  // Subtracting from size avoids a sum that could overflow: with size 10 and start 8, a count of 2
  // fits and 3 does not.
  return start >= 0 && count >= 0 && static_cast<uint64_t>(start) <= size &&
         static_cast<uint64_t>(count) <= size - static_cast<uint64_t>(start);
}

}  // namespace

std::optional<MeshArrays> mesh_arrays(std::span<const float> f, std::span<const int32_t> idx, int64_t stride,
                                      int64_t v0, int64_t nv, int64_t i0, int64_t ni) {
  MeshArrays out;
  if (nv > 0) {
    if (stride < kMinStride || v0 < 0) return std::nullopt;
    // Whole records: (v0 + nv) x stride floats, checked without overflow.
    const uint64_t records = f.size() / static_cast<uint64_t>(stride);
    if (!fits(v0, nv, records)) return std::nullopt;
    const auto n = static_cast<std::size_t>(nv);
    out.positions.reserve(n);
    out.normals.reserve(n);
    out.colours.reserve(n);
    out.uvs.reserve(n);
    out.uvs2.reserve(n);
    out.custom0.reserve(4 * n);
    out.custom1.reserve(4 * n);
    const bool uv2 = stride >= kUv2Stride;
    for (std::size_t k = 0; k < n; ++k) {
      const float* r = f.data() + (static_cast<std::size_t>(v0) + k) * static_cast<std::size_t>(stride);
      out.positions.push_back({r[0], r[1], r[2]});
      out.normals.push_back({r[3], r[4], r[5]});
      out.uvs.push_back({r[6], r[7]});
      out.custom0.insert(out.custom0.end(), r + 8, r + 12);
      out.custom1.insert(out.custom1.end(), r + 12, r + 16);
      out.colours.push_back({r[16], r[17], r[18], r[19]});
      // Records too short for a second UV pair get -1, 0 in its place.
      out.uvs2.push_back(uv2 ? std::array<float, 2>{r[20], r[21]} : std::array<float, 2>{-1.0f, 0.0f});
    }
  }
  if (ni >= 3) {
    if (!fits(i0, ni, idx.size())) return std::nullopt;
    // Leftover indices are ignored: 8 give 2 triangles.
    const auto triangles = static_cast<std::size_t>(ni / 3);
    out.indices.reserve(3 * triangles);
    for (std::size_t t = 0; t < triangles; ++t) {
      const int32_t* g = idx.data() + static_cast<std::size_t>(i0) + 3 * t;
      // Swapping the last two corners reverses the winding.
      out.indices.insert(out.indices.end(), {g[0], g[2], g[1]});
    }
  }
  return out;
}

}  // namespace crowd
