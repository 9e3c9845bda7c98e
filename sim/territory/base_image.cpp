#include "sim/territory/base_image.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <new>
#include <utility>

#include "common/saturate.hpp"
#include "common/stop.hpp"
#include "common/thread.hpp"
#include "common/together.hpp"
#include "sim/world/random.hpp"
#include "sim/world/snow.hpp"
#include "tables/tables.hpp"

namespace territory {

namespace {

// One fixed low sun: the light direction L (y up, unit length); shadows fall
// along the horizontal direction opposite to it; the sun rises kSunRise per
// metre of horizontal distance toward it (the tangent of its elevation,
// whose sine is kSunSine).
constexpr double kLx = -0.5007733956671915;
constexpr double kLy = 0.612056372482123;
constexpr double kLz = -0.612056372482123;
constexpr double kAlongX = 0.6332377902572627;
constexpr double kAlongZ = 0.7739572992033211;
constexpr double kSunRise = 0.7739572992033211;
constexpr double kSunSine = 0.612056372482123;
constexpr double kRelief = 1.35;  // heights are exaggerated for shading

constexpr Rgb kGrey{0.5, 0.5, 0.5};
constexpr Rgb kRock{0.45, 0.42, 0.38};
constexpr Rgb kSnow{0.945, 0.953, 0.965};
constexpr Rgb kPineLeaf{0.184, 0.302, 0.173};
constexpr Rgb kBroadLeaf{0.31, 0.431, 0.173};

constexpr uint8_t kOcean = 0;
constexpr uint8_t kRiver = 10;
constexpr uint8_t kGrassland = 2;

constexpr double kThird = 1.0 / 3.0;
constexpr double kNinth = 1.0 / 9.0;

double clamp01(double v) noexcept { return v > 0.0 ? (v < 1.0 ? v : 1.0) : 0.0; }
double clamp(double v, double lo, double hi) noexcept { return std::fmin(std::fmax(v, lo), hi); }
double smoothstep01(double t) noexcept { return (3.0 - 2.0 * t) * t * t; }

uint8_t to_byte(double c) noexcept {
  const int v = common::saturate_round<int>(clamp01(c) * 255.0);
  return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

Rgb mix(const Rgb& c, const Rgb& target, double t) noexcept {
  return {c.r + (target.r - c.r) * t, c.g + (target.g - c.g) * t, c.b + (target.b - c.b) * t};
}

struct MapTree {
  double x = 0;
  double z = 0;
  double size = 0;
  bool pine = false;
};

// A row of trees in memory mapped for it alone, outside the C library's
// heap. The rows the pool's threads finish are kept to the end: kept in the
// heap, they would lie among the pieces the threads' work freed and hold it
// at its widest, where the rows left after a shortage (gathered on fewer
// threads, the last of them on the calling thread alone) would need room
// of their own. A row grows where it lies or moves by the system's
// remapping, which never needs the old and the new room at once nor a
// copy, ends at its own size in pages, and goes back whole with its row.
class TreeRow {
 public:
  TreeRow() noexcept = default;
  TreeRow(TreeRow&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        bytes_(std::exchange(other.bytes_, 0)) {}
  TreeRow& operator=(TreeRow&& other) noexcept {
    if (this != &other) {
      release();
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
      bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
  }
  TreeRow(const TreeRow&) = delete;
  TreeRow& operator=(const TreeRow&) = delete;
  ~TreeRow() { release(); }

  // Throws std::bad_alloc, the row as it was, when there is no room for
  // one more even after the kept stacks went back.
  void push_back(const MapTree& tree) {
    if ((size_ + 1) * sizeof(MapTree) > bytes_) grow();
    data_[size_++] = tree;
  }
  // Gives back the pages past the last tree.
  void shrink_to_fit() noexcept {
    const std::size_t used = pages_for(size_ * sizeof(MapTree));
    if (used == bytes_) return;
    if (used == 0) {
      release();
      return;
    }
    // The tail goes back by itself; should that fail, the row keeps it.
    if (::munmap(reinterpret_cast<char*>(data_) + used, bytes_ - used) == 0) bytes_ = used;
  }
  const MapTree* begin() const noexcept { return data_; }
  const MapTree* end() const noexcept { return data_ + size_; }

 private:
  static std::size_t pages_for(std::size_t bytes) noexcept {
    static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
  }
  // By a quarter at a time, at least 4 pages: a remap costs little.
  void grow() {
    const std::size_t wanted = pages_for(bytes_ + std::max(bytes_ / 4, 4 * pages_for(1)));
    for (int attempt = 0; attempt < 2; ++attempt) {
      void* const at = data_ == nullptr ? map(wanted) : moved(wanted);
      if (at != MAP_FAILED) {
        data_ = static_cast<MapTree*>(at);
        bytes_ = wanted;
        return;
      }
      common::release_spare_stacks();  // their room, as the heap's allocations would have it
    }
    throw std::bad_alloc();
  }
  static void* map(std::size_t bytes) noexcept {
    return ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  }
  // The row at `wanted` bytes, where it lies or moved; MAP_FAILED, the row
  // as it was, where there is no room.
  void* moved(std::size_t wanted) noexcept {
#if defined(__SANITIZE_THREAD__)
    // The thread sanitizer sees mmap and munmap but not the system's
    // remapping: the room a move left would keep the marks of the writes
    // made there, and the next thread given it would seem to race with
    // them. There, a row moves by a copy, as a vector's would.
    void* const to = map(wanted);
    if (to == MAP_FAILED) return MAP_FAILED;
    std::memcpy(to, data_, size_ * sizeof(MapTree));
    ::munmap(data_, bytes_);
    return to;
#else
    return ::mremap(data_, bytes_, wanted, MREMAP_MAYMOVE);
#endif
  }
  void release() noexcept {
    if (data_ != nullptr) ::munmap(data_, bytes_);
    data_ = nullptr;
    size_ = 0;
    bytes_ = 0;
  }

  MapTree* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t bytes_ = 0;
};

// The grids of one job.
struct Grids {
  uint32_t s = 0;
  double world = 8192;
  double cell = 0;
  std::vector<double> height;   // (s+1)^2 corner heights
  std::vector<uint8_t> biome;   // s^2, at pixel centres
  std::vector<float> wet;       // s^2
  std::vector<float> temp;      // s^2
  uint32_t m = 0;
  double cell2 = 0;
  std::vector<float> sun;       // m^2 sun visibility
  // The trees by chunk row, each row in chunk and item order: the list
  // order is row after row. Kept in rows rather than joined into one list,
  // which would need the whole list twice over at once.
  std::vector<TreeRow> trees;
  std::vector<float> shade;     // s^2 tree-shadow cover
  std::vector<uint8_t> image;   // s^2 * 4

  double H(std::size_t col, std::size_t row) const noexcept { return height[row * (s + 1) + col]; }

  // The exaggerated terrain at a world point, for the sun march.
  double relief(double x, double z) const noexcept {
    const double top = static_cast<double>(s) - 0.000001;
    const double gx = clamp(x / cell, 0.0, top);
    const double gz = clamp(z / cell, 0.0, top);
    const double fi = std::floor(gx);
    const double fj = std::floor(gz);
    const auto i = static_cast<std::size_t>(fi);
    const auto j = static_cast<std::size_t>(fj);
    const double fx = gx - fi;
    const double fz = gz - fj;
    const double a = H(i, j) + (H(i + 1, j) - H(i, j)) * fx;
    const double b = H(i, j + 1) + (H(i + 1, j + 1) - H(i, j + 1)) * fx;
    return std::fmax(a + (b - a) * fz, 0.3) * kRelief;
  }

  // The sun visibility at a world point.
  double sun_at(double x, double z) const noexcept {
    const double top = static_cast<double>(m) - 1.001;
    const double gx = clamp(x / cell2 - 0.5, 0.0, top);
    const double gz = clamp(z / cell2 - 0.5, 0.0, top);
    const double fi = std::floor(gx);
    const double fj = std::floor(gz);
    const auto i = static_cast<std::size_t>(fi);
    const auto j = static_cast<std::size_t>(fj);
    const double fx = gx - fi;
    const double fz = gz - fj;
    const auto v = [&](std::size_t c, std::size_t r) { return static_cast<double>(sun[r * m + c]); };
    const double a = v(i, j) + (v(i + 1, j) - v(i, j)) * fx;
    const double b = v(i, j + 1) + (v(i + 1, j + 1) - v(i, j + 1)) * fx;
    return a + (b - a) * fz;
  }

  // The pixel box of a disc of radius `reach` round (x, z), clipped to the
  // picture; false when nothing of it is inside.
  bool box(double x, double z, double reach, uint32_t& c0, uint32_t& c1, uint32_t& r0, uint32_t& r1) const noexcept {
    const int64_t last = static_cast<int64_t>(s) - 1;
    const int64_t a0 = std::max<int64_t>(common::saturate_floor<int64_t>((x - reach) / cell), 0);
    const int64_t a1 = std::min<int64_t>(common::saturate_cast<int64_t>(std::ceil((x + reach) / cell)), last);
    const int64_t b0 = std::max<int64_t>(common::saturate_floor<int64_t>((z - reach) / cell), 0);
    const int64_t b1 = std::min<int64_t>(common::saturate_cast<int64_t>(std::ceil((z + reach) / cell)), last);
    if (a0 > a1 || b0 > b1) return false;
    c0 = static_cast<uint32_t>(a0);
    c1 = static_cast<uint32_t>(a1);
    r0 = static_cast<uint32_t>(b0);
    r1 = static_cast<uint32_t>(b1);
    return true;
  }
};

// Rows 0 .. rows-1 shared among up to `workers` scoped threads ("zelk-map-w",
// the calling thread among them), each taking the next undone row: land and
// sea cost very differently and lie in broad bands, so fixed blocks of rows
// would leave most workers idle. Every row is computed the same whoever
// takes it, so the result does not depend on the split; rows that ran out
// of memory on several threads are computed again on fewer
// (common::together_each), so a row must come out the same when it is
// computed again. Passes over the rows left once a stop is requested.
// Answers how many threads ran rows (in the last run, after a shortage).
unsigned parallel_rows(uint32_t rows, unsigned workers, const std::stop_token& stop,
                       const std::function<void(uint32_t)>& row_fn) {
  return common::together_each("zelk-map-w", std::min(workers, rows), rows, [&](std::size_t row) {
    if (!stop.stop_requested()) row_fn(static_cast<uint32_t>(row));
  });
}

// Step 1: corner heights and the pixel samples.
unsigned fill_samples(Grids& g, const BaseSource& src, unsigned workers, const std::stop_token& stop) {
  const uint32_t s = g.s;
  return parallel_rows(s + 1, workers, stop, [&](uint32_t row) {
    const double z = row * g.cell;
    for (uint32_t col = 0; col <= s; ++col) g.height[std::size_t{row} * (s + 1) + col] = src.height(col * g.cell, z);
    if (row >= s) return;
    const double pz = (row + 0.5) * g.cell;
    for (uint32_t col = 0; col < s; ++col) {
      const world::TerrainSample t = src.sample((col + 0.5) * g.cell, pz);
      const std::size_t i = std::size_t{row} * s + col;
      g.biome[i] = t.biome;
      g.wet[i] = static_cast<float>(clamp(std::fmax(t.river, t.water), 0.0, 1.0));
      g.temp[i] = static_cast<float>(t.temperature);
    }
  });
}

// Step 2: how much of the low sun reaches each cell of the coarse grid, by a
// march toward the sun over the exaggerated terrain.
void fill_sun(Grids& g, unsigned workers, const std::stop_token& stop) {
  const uint32_t m = g.m;
  parallel_rows(m, workers, stop, [&](uint32_t row) {
    for (uint32_t col = 0; col < m; ++col) {
      const double px = (col + 0.5) * g.cell2;
      const double pz = (row + 0.5) * g.cell2;
      const double v = g.relief(px, pz);
      double w = 1.0;
      double a = 6.0;
      for (;;) {
        const double bx = px + a * -kAlongX;
        const double bz = pz + a * -kAlongZ;
        if (bx < 0.0 || bz < 0.0 || bx > g.world || bz > g.world) break;
        const double f = clamp(((v + 0.5) + kSunRise * a - g.relief(bx, bz)) / (0.04 * a + 2.0) + 0.5, 0.0, 1.0);
        if (!std::isnan(f)) w = std::min(w, f);
        a += a < 60.0 ? 4.0 : 8.0;
        if (a >= 900.0 || !(w > 0.0)) break;
      }
      g.sun[std::size_t{row} * m + col] = static_cast<float>(w);
    }
  });
}

// Step 3: every broadleaf, pine and fruit tree of the world, ordered by
// chunk row, chunk column and item.
void gather_trees(Grids& g, const BaseSource& src, unsigned workers, const std::stop_token& stop) {
  const auto chunks = static_cast<uint32_t>(std::ceil(g.world * 0.015625));
  g.trees.clear();
  g.trees.resize(chunks);
  parallel_rows(chunks, workers, stop, [&](uint32_t cz) {
    // A row gathered again after a shortage starts afresh.
    TreeRow row;
    for (uint32_t cx = 0; cx < chunks; ++cx) {
      // A row of chunks takes a good part of a second: stop between chunks.
      if (stop.stop_requested()) return;
      for (const world::ScatterItem& it : src.chunk(cx, cz)) {
        if (it.kind != world::ScatterKind::Broadleaf && it.kind != world::ScatterKind::Pine &&
            it.kind != world::ScatterKind::Fruit) {
          continue;
        }
        row.push_back({it.x, it.z, it.scale * 0.45 + 0.75, it.kind == world::ScatterKind::Pine});
      }
    }
    row.shrink_to_fit();
    g.trees[cz] = std::move(row);
  });
}

// Calls f(i, tree) for every tree in list order, i counting from 0, until a
// stop is requested (looked at once every 1024 trees).
template <typename F>
void each_tree(const Grids& g, const std::stop_token& stop, F f) {
  std::size_t i = 0;
  for (const TreeRow& row : g.trees) {
    for (const MapTree& t : row) {
      if ((i & 1023) == 0 && stop.stop_requested()) return;
      f(i++, t);
    }
  }
}

// Step 5: the share of each pixel that tree shadows cover.
void cast_shadows(Grids& g, const std::stop_token& stop) {
  each_tree(g, stop, [&](std::size_t, const MapTree& t) {
    const double height = t.pine ? 10.0 * t.size : 9.0 * t.size;
    const double c = t.pine ? 0.0 : 6.2 * t.size;
    const double r = t.pine ? 2.6 * t.size : 3.4 * t.size;
    const double len = height / kSunRise;
    const double o = c / kSunRise;
    const double e = r / kSunSine;
    const double reach = std::fmax(len, o + e) + r;
    uint32_t c0, c1, r0, r1;
    if (!g.box(t.x, t.z, reach, c0, c1, r0, r1)) return;
    for (uint32_t row = r0; row <= r1; ++row) {
      for (uint32_t col = c0; col <= c1; ++col) {
        int shaded = 0;
        for (const double dz0 : {-kThird, 0.0, kThird}) {
          for (const double dx0 : {-kThird, 0.0, kThird}) {
            const double dx = (col + 0.5 + dx0) * g.cell - t.x;
            const double dz = (row + 0.5 + dz0) * g.cell - t.z;
            const double along = kAlongX * dx + kAlongZ * dz;
            const double across = -kAlongZ * dx + kAlongX * dz;
            bool in;
            if (t.pine) {
              in = -r <= along && along <= len && std::fabs(across) <= (1.0 - std::fmax(along, 0.0) / len) * r;
            } else {
              const double u = across / r;
              const double v = (along - o) / e;
              in = u * u + v * v <= 1.0;
            }
            shaded += in;
          }
        }
        const float cover = static_cast<float>(shaded * kNinth);
        float& cell = g.shade[std::size_t{row} * g.s + col];
        cell = std::max(cell, cover);
      }
    }
  });
}

// Steps 4 and 6: the ground colour of each pixel, lit and composed with the
// tree shadows into the image bytes. (The unlit colour and the light of a
// pixel are kept in 32-bit floats between the two, as the picture is
// defined.)
void paint_ground(Grids& g, const BaseParams& p, double seed, const std::stop_token& stop) {
  const uint32_t s = g.s;
  for (uint32_t row = 0; row < s; ++row) {
    if (stop.stop_requested()) return;
    for (uint32_t col = 0; col < s; ++col) {
      const std::size_t i = std::size_t{row} * s + col;
      const double h00 = g.H(col, row);
      const double h01 = g.H(col + 1, row);
      const double h10 = g.H(col, row + 1);
      const double h11 = g.H(col + 1, row + 1);
      const double mean = (h00 + h01 + h10 + h11) * 0.25;
      const double gx = ((h01 + h11) - (h00 + h10)) / (2.0 * g.cell);
      const double gz = ((h10 + h11) - (h00 + h01)) / (2.0 * g.cell);
      const uint8_t biome = g.biome[i];
      const double wet = g.wet[i];

      Rgb colour = biome < p.palette.size() ? p.palette[biome] : kGrey;
      const double slope = std::sqrt(gx * gx + gz * gz);
      if (mean > 0.0 && slope > 0.9) {
        colour = mix(colour, kRock, std::min(std::max((slope - 0.9) / 0.8, 0.0), 0.7));
      }
      if (biome < p.trees.size() && p.trees[biome] > 0.0 && wet < 0.2 && mean > 0.5) {
        const double f = 1.0 - 0.35 * p.trees[biome];
        colour = {colour.r * f, colour.g * f, colour.b * f};
      }
      const double ax = kRelief * gx;
      const double az = kRelief * gz;
      const double len = std::sqrt(ax * ax + az * az + 1.0);
      const double nx = -ax / len;
      const double ny = 1.0 / len;
      const double nz = -az / len;

      const double x = (col + 0.5) * g.cell;
      const double z = (row + 0.5) * g.cell;
      world::TerrainSample here;
      here.height = mean;
      here.temperature = g.temp[i];
      here.water = wet;
      here.biome = biome > 10 ? kGrassland : biome;
      const double t = clamp((world::scatter::snow_field(here, seed, nz, x, z) - 0.4) / 0.19999999999999996, 0.0, 1.0);
      const double k = smoothstep01(t);
      if (k > 0.0) colour = mix(colour, kSnow, k);

      const double sun = g.sun_at(x, z);
      const double lambert = std::max(nx * kLx + ny * kLy + nz * kLz, 0.0);
      const double cover = g.shade[i];
      float c[3];
      double light;
      if (mean <= 0.0 || biome == kOcean || biome == kRiver || wet > 0.5) {
        const double w = mean > -3.0 ? 0.25 : 0.08;
        const double lit = std::min(lambert * 0.75 * sun + 0.55, 1.25);
        const double fade = 0.82 + 0.18 * sun;
        c[0] = static_cast<float>((colour.r * lit * w + (1.0 - w) * p.water.r) * fade);
        c[1] = static_cast<float>((colour.g * lit * w + (1.0 - w) * p.water.g) * fade);
        c[2] = static_cast<float>((colour.b * lit * w + (1.0 - w) * p.water.b) * fade);
        light = 1.0 - 0.15 * cover;
      } else {
        c[0] = static_cast<float>(colour.r);
        c[1] = static_cast<float>(colour.g);
        c[2] = static_cast<float>(colour.b);
        const float land_light = static_cast<float>(lambert * sun);
        light = std::min((1.0 - cover) * land_light * 0.75 + 0.55, 1.25);
      }
      uint8_t* px = &g.image[i * 4];
      px[0] = to_byte(c[0] * light);
      px[1] = to_byte(c[1] * light);
      px[2] = to_byte(c[2] * light);
      px[3] = 255;
    }
  }
}

// Step 7: every tree as a small lit canopy (a dome, or a cone for a pine),
// snow-capped where the snow lies, blended over the image.
void draw_canopies(Grids& g, double seed, const std::stop_token& stop) {
  const uint32_t s = g.s;
  each_tree(g, stop, [&](std::size_t i, const MapTree& t) {
    const double r = t.pine ? 2.6 * t.size : 3.4 * t.size;
    uint32_t c0, c1, r0, r1;
    if (!g.box(t.x, t.z, r, c0, c1, r0, r1)) return;

    const double sun = g.sun_at(t.x, t.z);
    const int64_t last = static_cast<int64_t>(s) - 1;
    const auto col_t = static_cast<std::size_t>(std::clamp<int64_t>(common::saturate_floor<int64_t>(t.x / g.cell), 0, last));
    const auto row_t = static_cast<std::size_t>(std::clamp<int64_t>(common::saturate_floor<int64_t>(t.z / g.cell), 0, last));
    const std::size_t pixel = row_t * s + col_t;
    world::TerrainSample own;
    own.height = g.H(col_t, row_t);
    own.temperature = g.temp[pixel];
    own.biome = g.biome[pixel] > 10 ? kGrassland : g.biome[pixel];
    const double snow_t = clamp((world::scatter::snow_field(own, seed, 0.0, t.x, t.z) - 0.4) / 0.19999999999999996, 0.0, 1.0);
    const double k = smoothstep01(snow_t);

    const double shade = world::random::hash_int(seed, t.x, t.z, static_cast<double>(19 + (i % 2))) *
                             (1.0 / 4294967296.0) * 0.24 +
                         0.88;
    const Rgb base = t.pine ? kPineLeaf : kBroadLeaf;
    const Rgb leaf{base.r * shade, base.g * shade, base.b * shade};
    const double snow_r = t.pine ? 0.67 * r : 0.9 * r;

    for (uint32_t row = r0; row <= r1; ++row) {
      for (uint32_t col = c0; col <= c1; ++col) {
        Rgb sum;
        double cover = 0.0;
        for (const double dz0 : {-kThird, 0.0, kThird}) {
          for (const double dx0 : {-kThird, 0.0, kThird}) {
            const double dx = (col + 0.5 + dx0) * g.cell - t.x;
            const double dz = (row + 0.5 + dz0) * g.cell - t.z;
            const double d = std::sqrt(dx * dx + dz * dz);
            if (d > r) continue;
            const double ux = d > 0.000001 ? dx / d : 0.0;
            const double uz = d > 0.000001 ? dz / d : 0.0;
            double hx, hz, vertical;
            if (t.pine) {
              hx = 0.9607141828411424 * ux;
              hz = 0.9607141828411424 * uz;
              vertical = 0.16986991312543104;
            } else {
              const double f = d / r;
              hx = f * ux;
              hz = f * uz;
              vertical = std::sqrt(std::max(1.0 - f * f, 0.0)) * kSunSine;
            }
            const double lambert = std::max(vertical - 0.5007733956671915 * hx - 0.612056372482123 * hz, 0.0);
            const double light = std::min(lambert * 0.75 * sun + 0.55, 1.25);
            const Rgb& c = d < snow_r && k > 0.35 ? kSnow : leaf;
            sum.r += light * c.r / 9.0;
            sum.g += light * c.g / 9.0;
            sum.b += light * c.b / 9.0;
            cover += kNinth;
          }
        }
        if (!(cover > 0.0)) continue;
        uint8_t* px = &g.image[(std::size_t{row} * s + col) * 4];
        px[0] = to_byte(px[0] / 255.0 * (1.0 - cover) + sum.r);
        px[1] = to_byte(px[1] / 255.0 * (1.0 - cover) + sum.g);
        px[2] = to_byte(px[2] / 255.0 * (1.0 - cover) + sum.b);
      }
    }
  });
}

class WorldSource final : public BaseSource {
 public:
  explicit WorldSource(std::shared_ptr<const world::WorldGen> world) : world_(std::move(world)) {}
  double height(double x, double z) const override { return world_->height_at(x, z); }
  world::TerrainSample sample(double x, double z) const override { return world_->sample(x, z); }
  std::vector<world::ScatterItem> chunk(double cx, double cz) const override {
    return world::scatter::scatter_chunk(*world_, cx, cz);
  }
  double seed() const override { return static_cast<double>(world_->seed); }

 private:
  std::shared_ptr<const world::WorldGen> world_;
};

}  // namespace

uint32_t base_size(int64_t px) noexcept {
  return static_cast<uint32_t>(std::clamp<int64_t>(px, kBaseMinSize, kBaseMaxSize));
}

std::shared_ptr<const BaseSource> world_source(std::shared_ptr<const world::WorldGen> world) {
  if (!world) return nullptr;
  return std::make_shared<WorldSource>(std::move(world));
}

std::optional<std::vector<uint8_t>> render_base(const BaseSource& source, const BaseParams& params,
                                                unsigned workers, std::stop_token stop, unsigned* sampled_on) {
  workers = std::max(workers, 1u);
  Grids g;
  g.s = std::clamp(params.size, kBaseMinSize, kBaseMaxSize);
  g.world = tables::tables().world.WORLD_SIZE;
  g.cell = g.world / g.s;
  const std::size_t pixels = std::size_t{g.s} * g.s;
  g.m = std::max(g.s / 4, 16u);
  g.cell2 = g.world / g.m;
  // The grids of the largest picture are hundreds of megabytes of fresh
  // memory: filled a slice at a time, so that a stop request is seen.
  const auto fill = [&stop]<typename T>(std::vector<T>& v, std::size_t count, T value) {
    return common::fill_in_slices(v, count, value, stop);
  };
  // Every grid, the shadows' and the picture's own among them, is made
  // before the first pool runs: what the pools' threads leave (a heap grown
  // past what one thread would have needed, in pieces) must not be where
  // the last megabytes have to fit, so that a picture one worker draws
  // under a limit comes on many as well.
  if (!fill(g.height, std::size_t{g.s + 1} * (g.s + 1), 0.0) || !fill(g.biome, pixels, uint8_t{0}) ||
      !fill(g.wet, pixels, 0.0f) || !fill(g.temp, pixels, 0.0f) || !fill(g.sun, std::size_t{g.m} * g.m, 1.0f) ||
      !fill(g.shade, pixels, 0.0f) || !fill(g.image, pixels * 4, uint8_t{0}))
    return std::nullopt;
  const double seed = source.seed();

  const unsigned sampled = fill_samples(g, source, workers, stop);
  if (sampled_on != nullptr) *sampled_on = sampled;
  if (stop.stop_requested()) return std::nullopt;
  fill_sun(g, workers, stop);
  if (stop.stop_requested()) return std::nullopt;
  gather_trees(g, source, workers, stop);
  if (stop.stop_requested()) return std::nullopt;
  // The tree shadows read nothing of the ground colours, so they are cast
  // first and the colours composed with them in the same pass.
  cast_shadows(g, stop);
  if (stop.stop_requested()) return std::nullopt;
  paint_ground(g, params, seed, stop);
  if (stop.stop_requested()) return std::nullopt;
  g.shade = {};
  g.wet = {};
  draw_canopies(g, seed, stop);
  if (stop.stop_requested()) return std::nullopt;
  return std::move(g.image);
}

}  // namespace territory
