// The surface arrays of one mesh from a model's flat vertex records: the
// scripts hand over a model's vertices as consecutive records of `stride`
// floats (position, normal, uv, two custom groups of four, colour, and a
// second uv from the 22nd float on) and a flat index list, and select a
// range of each. Triangles come back with their winding reversed.
//
// Pure function of its arguments; callable from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace crowd {

struct MeshArrays {
  std::vector<std::array<float, 3>> positions;
  std::vector<std::array<float, 3>> normals;
  std::vector<std::array<float, 4>> colours;  // red, green, blue, alpha
  std::vector<std::array<float, 2>> uvs;
  std::vector<std::array<float, 2>> uvs2;     // (-1, 0) when the records have none
  std::vector<float> custom0;                 // four per vertex
  std::vector<float> custom1;                 // four per vertex
  std::vector<int32_t> indices;               // a, c, b for each triangle (a, b, c)
};

// The shortest vertex record, and the shortest that carries a second uv.
inline constexpr int64_t kMinStride = 20;
inline constexpr int64_t kUv2Stride = 22;

// The arrays of vertices v0 .. v0 + nv - 1 and of the complete triangles
// among indices i0 .. i0 + ni - 1 (a trailing partial triangle is ignored;
// index values are copied unchanged). The selection must lie inside the
// arrays: with nv above 0, stride is at least 20, v0 is not negative and
// (v0 + nv) x stride does not exceed f; with ni of 3 or more, i0 is not
// negative and i0 + ni does not exceed idx. None when it does not. A count
// of 0 or less reads nothing of its array.
std::optional<MeshArrays> mesh_arrays(std::span<const float> f, std::span<const int32_t> idx, int64_t stride,
                                      int64_t v0, int64_t nv, int64_t i0, int64_t ni);

}  // namespace crowd
