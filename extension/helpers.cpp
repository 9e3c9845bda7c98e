#include "extension/helpers.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace extension {

void put(engine::Dictionary& d, std::string_view key, engine::Variant value) {
  d.set(engine::Variant(engine::String(key)), std::move(value));
}

engine::PackedStringArray packed_texts(std::span<const std::string> texts) {
  // Each text is made once, in its place: the array is sized once and every
  // String moved into its slot.
  engine::PackedStringArray out;
  out.resize(texts.size());
  const std::span<engine::String> slots = out.spanw();
  for (std::size_t i = 0; i < texts.size(); ++i) slots[i] = engine::String(std::string_view(texts[i]));
  return out;
}

namespace {

// Height of a cell as its mesh shows it: the ground, or for the water mesh
// the water level when above the ground, else just under the ground.
float shown_height(const PatchCell& c, bool water) {
  if (!water) return c.ground;
  return c.water > c.ground ? c.water : c.ground - 0.6f;
}

}  // namespace

engine::Array surface(const std::vector<PatchCell>& cells, std::size_t n, bool water, double x0,
                      double z0, double step) {
  // Callers guarantee the sizes; a mismatch must not read out of bounds.
  // Indices are 32-bit: n*n must stay below 2^31.
  if (n < 2 || n > 46340 || cells.size() != n * n)
    return engine::Array();
  const float s = engine::to_float32(step);
  const std::size_t count = n * n;

  engine::PackedVector3Array vertices, normals;
  engine::PackedColorArray colours;
  engine::PackedInt32Array indices;
  vertices.resize(count);
  normals.resize(count);
  colours.resize(count);
  indices.resize(6 * (n - 1) * (n - 1));
  engine::Vector3* vw = vertices.ptrw();
  engine::Vector3* nw = normals.ptrw();
  engine::Color* cw = colours.ptrw();

  auto h = [&](std::size_t x, std::size_t z) { return shown_height(cells[z * n + x], water); };
  for (std::size_t z = 0; z < n; ++z) {
    for (std::size_t x = 0; x < n; ++x) {
      const std::size_t k = z * n + x;
      const PatchCell& c = cells[k];
      vw[k] = {engine::to_float32(x0 + static_cast<double>(x) * step), h(x, z),
               engine::to_float32(z0 + static_cast<double>(z) * step)};

      const std::size_t xm = x == 0 ? 0 : x - 1, xp = std::min(x + 1, n - 1);
      const std::size_t zm = z == 0 ? 0 : z - 1, zp = std::min(z + 1, n - 1);
      const float gx = -(h(xp, z) - h(xm, z)) / (static_cast<float>(xp - xm) * s);
      const float gz = -(h(x, zp) - h(x, zm)) / (static_cast<float>(zp - zm) * s);
      const float len = std::sqrt((gx * gx + 1.0f) + gz * gz);
      nw[k] = {gx / len, 1.0f / len, gz / len};

      if (!water) {
        cw[k] = {static_cast<float>((c.colour >> 16) & 0xff) / 255.0f,
                 static_cast<float>((c.colour >> 8) & 0xff) / 255.0f,
                 static_cast<float>(c.colour & 0xff) / 255.0f, 1.0f};
      } else {
        const float d = std::clamp(c.water - c.ground, 0.0f, 6.0f) / 6.0f;
        cw[k] = {0.16f, 0.36f - 0.12f * d, 0.42f - 0.08f * d, 0.55f + 0.35f * d};
      }
    }
  }

  int32_t* iw = indices.ptrw();
  std::size_t i = 0;
  for (std::size_t z = 0; z + 1 < n; ++z) {
    for (std::size_t x = 0; x + 1 < n; ++x) {
      const auto a = static_cast<int32_t>(z * n + x);
      const int32_t b = a + 1;
      const auto c = static_cast<int32_t>(a + n);
      const int32_t d = c + 1;
      for (int32_t v : {a, b, c, b, d, c}) iw[i++] = v;
    }
  }

  engine::Array mesh;
  mesh.resize(kMeshArraySlots);
  mesh[kMeshVertex] = engine::Variant(std::move(vertices));
  mesh[kMeshNormal] = engine::Variant(std::move(normals));
  mesh[kMeshColor] = engine::Variant(std::move(colours));
  mesh[kMeshIndex] = engine::Variant(std::move(indices));
  return mesh;
}

}  // namespace extension
