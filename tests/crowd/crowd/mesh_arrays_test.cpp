// Mesh arrays from vertex records: the record layout, the second uv, the
// reversed winding, and selections outside the arrays.
#include <gtest/gtest.h>

#include <limits>
#include <numeric>
#include <vector>

#include "crowd/crowd/mesh_arrays.hpp"

namespace {

using Arr2 = std::array<float, 2>;
using Arr3 = std::array<float, 3>;

// Each float equals its own index, so an expected value below is also the offset it was read from.
std::vector<float> counting(std::size_t n) {
  std::vector<float> v(n);
  std::iota(v.begin(), v.end(), 0.0f);
  return v;
}

// An empty selection is a success with empty arrays, not a refusal, even with a stride of 0.
TEST(MeshArrays, NothingSelectedGivesEmptyArrays) {
  const auto m = crowd::mesh_arrays({}, {}, 0, 0, 0, 0, 0);
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->positions.empty() && m->normals.empty() && m->colours.empty() && m->uvs.empty() &&
              m->uvs2.empty() && m->custom0.empty() && m->custom1.empty() && m->indices.empty());
}

// The numbers after the two arrays are the stride, the first vertex, the vertex count, the first
// index and the index count. A record without a second uv gets (-1, 0) in its place.
TEST(MeshArrays, TheRecordLayout) {
  const auto m = crowd::mesh_arrays(counting(20), {}, 20, 0, 1, 0, 0);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->positions, (std::vector<Arr3>{Arr3{0, 1, 2}}));
  EXPECT_EQ(m->normals, (std::vector<Arr3>{Arr3{3, 4, 5}}));
  EXPECT_EQ(m->uvs, (std::vector<Arr2>{Arr2{6, 7}}));
  EXPECT_EQ(m->custom0, (std::vector<float>{8, 9, 10, 11}));
  EXPECT_EQ(m->custom1, (std::vector<float>{12, 13, 14, 15}));
  EXPECT_EQ(m->colours, (std::vector<std::array<float, 4>>{{16, 17, 18, 19}}));
  EXPECT_EQ(m->uvs2, (std::vector<Arr2>{Arr2{-1, 0}}));

  // Stride 24, the second vertex of two: uv2 from floats 20 and 21.
  const auto w = crowd::mesh_arrays(counting(48), {}, 24, 1, 1, 0, 0);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->positions, (std::vector<Arr3>{Arr3{24, 25, 26}}));
  // The second record starts at float 24, so its second uv lies at 24 + 20 = 44 and 45.
  EXPECT_EQ(w->uvs2, (std::vector<Arr2>{Arr2{44, 45}}));
  // Stride 21: still no second uv.
  EXPECT_EQ(crowd::mesh_arrays(counting(21), {}, 21, 0, 1, 0, 0)->uvs2, (std::vector<Arr2>{Arr2{-1, 0}}));
}

// Each triangle (a, b, c) comes out as (a, c, b). The index values are not checked against the
// vertices: here none are selected and the indices still come through.
TEST(MeshArrays, TrianglesAreReversedAndNotShifted) {
  const std::vector<int32_t> idx = {0, 1, 2, 2, 1, 3, 9};
  EXPECT_EQ(crowd::mesh_arrays({}, idx, 0, 0, 0, 0, 6)->indices, (std::vector<int32_t>{0, 2, 1, 2, 3, 1}));
  // Seven indices make two triangles; the 9 left over is dropped.
  EXPECT_EQ(crowd::mesh_arrays({}, idx, 0, 0, 0, 0, 7)->indices, (std::vector<int32_t>{0, 2, 1, 2, 3, 1}));
  EXPECT_TRUE(crowd::mesh_arrays({}, idx, 0, 0, 0, 0, 2)->indices.empty());
  EXPECT_EQ(crowd::mesh_arrays({}, idx, 0, 0, 0, 3, 3)->indices, (std::vector<int32_t>{2, 3, 1}));
  // Vertices from 5 on with indices already relative to the whole model.
  const auto m = crowd::mesh_arrays(counting(8 * 20), std::vector<int32_t>{5, 6, 7}, 20, 5, 3, 0, 3);
  ASSERT_TRUE(m);
  // The indices keep their values 5 to 7 although the first position returned is vertex 5, read
  // from float 5 x 20 = 100.
  EXPECT_EQ(m->indices, (std::vector<int32_t>{5, 7, 6}));
  EXPECT_EQ(m->positions.front(), (Arr3{100, 101, 102}));
}

// A selection that leaves the arrays gives no result at all, not a shortened one. A count of zero
// or less selects nothing, and the stride and the first element are then ignored, even 99.
TEST(MeshArrays, SelectionsOutsideTheArraysGiveNothing) {
  const std::vector<float> f = counting(60);  // three records of 20
  const std::vector<int32_t> idx = {0, 1, 2, 0, 2, 1};
  // Added to a first element above 0 this overflows int64_t, so the range check must not rely on a
  // plain sum of first and count.
  constexpr int64_t kBig = std::numeric_limits<int64_t>::max();
  struct Case {
    const char* what;
    int64_t stride, v0, nv, i0, ni;
    bool ok;
  };
  const Case cases[] = {
      {"all records", 20, 0, 3, 0, 6, true},
      {"one record too many", 20, 1, 3, 0, 0, false},
      {"stride below 20", 19, 0, 1, 0, 0, false},
      {"negative stride", -20, 0, 1, 0, 0, false},
      {"negative first vertex", 20, -1, 1, 0, 0, false},
      {"overflowing count", 20, 1, kBig, 0, 0, false},
      {"overflowing stride", kBig, 0, 1, 0, 0, false},
      {"indices beyond", 20, 0, 0, 1, 6, false},
      {"negative first index", 20, 0, 0, -3, 6, false},
      {"overflowing index count", 20, 0, 0, 3, kBig, false},
      {"no vertices, any stride", -7, 99, 0, 0, 0, true},
      {"negative counts read nothing", 20, 99, -1, 99, -5, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(crowd::mesh_arrays(f, idx, k.stride, k.v0, k.nv, k.i0, k.ni).has_value(), k.ok);
  }
}

TEST(MeshArrays, AShortStrideRefusesRecordsButNotTheRest) {
  // A stride below 20 matters only when records are asked for: with none,
  // the vertex arrays are empty and the indices are still taken.
  const std::vector<float> f = counting(60);
  const std::vector<int32_t> idx = {0, 1, 2, 0, 2, 1};
  for (const int64_t stride : {0, -5, 19}) {
    SCOPED_TRACE(stride);
    EXPECT_FALSE(crowd::mesh_arrays(f, idx, stride, 0, 1, 0, 0));
    // Valid indices do not rescue a refused vertex selection: the whole result is missing.
    EXPECT_FALSE(crowd::mesh_arrays(f, idx, stride, 0, 1, 0, 6));
    const auto nothing = crowd::mesh_arrays(f, idx, stride, 0, 0, 0, 0);
    ASSERT_TRUE(nothing);
    EXPECT_TRUE(nothing->positions.empty() && nothing->uvs2.empty() && nothing->indices.empty());
    const auto indices_only = crowd::mesh_arrays(f, idx, stride, 0, 0, 0, 6);
    ASSERT_TRUE(indices_only);
    EXPECT_TRUE(indices_only->positions.empty());
    // The second triangle (0, 2, 1) turns into (0, 1, 2), so the reversal is applied here as well.
    EXPECT_EQ(indices_only->indices, (std::vector<int32_t>{0, 2, 1, 0, 1, 2}));
  }
}

}  // namespace
