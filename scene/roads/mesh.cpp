/*
 * Makes the ground ribbons of country roads and villages as vertices, colours and triangle indices
 * in one Ribbon. road_mesh and village_street walk a line point by point: across gives the
 * sideways direction, a section function lays one row of vertices over the terrain, and strip
 * joins it to the row before. village_mesh lays the streets first, then the square as rings round
 * a centre, then the stones, which change the ribbon's lift and so must come last. Widths and
 * wobble come from hashed draws on a seed and a position, so no random state is carried between
 * calls.
 */
#include "scene/roads/mesh.hpp"

#include <cmath>

#include "scene/world/snow.hpp"
#include "sim/js/math.hpp"
#include "sim/js/number.hpp"
#include "sim/js/text.hpp"
#include "sim/world/climate.hpp"
#include "sim/world/random.hpp"
#include "tables/tables.hpp"

namespace roads {
namespace {

using js::math::cos_v8;
using js::math::hypot_v8;
using js::math::sin_v8;

constexpr double kPi = 3.141592653589793;

// Each row is offset, shade and alpha. Offsets are fractions of the half width and fall from plus
// to minus, the order strip relies on for its winding; alpha 0 on the outer rows fades the ribbon
// into the ground.
constexpr Row kCountry[] = {{1.5, 1.0, 0.0},   {0.9, 0.9, 0.85},   {0.45, 0.82, 1.0}, {0.0, 1.02, 0.55},
                            {-0.45, 0.82, 1.0}, {-0.9, 0.9, 0.85}, {-1.5, 1.0, 0.0}};
constexpr Row kMainStreet[] = {{1.45, 1.0, 0.0},  {0.95, 1.0, 0.9},   {0.5, 0.86, 1.0},  {0.0, 0.96, 1.0},
                               {-0.5, 0.86, 1.0}, {-0.95, 1.0, 0.9}, {-1.45, 1.0, 0.0}};
constexpr Row kLane[] = {{1.5, 1.0, 0.0}, {0.8, 1.0, 0.75}, {0.0, 0.88, 1.0}, {-0.8, 1.0, 0.75}, {-1.5, 1.0, 0.0}};

// The smoothstep (3 - 2t) t^2.
double S(double t) noexcept { return (3 - 2 * t) * (t * t); }

Rgb scale(const Rgb& c, double k) noexcept { return {c.r * k, c.g * k, c.b * k}; }
Rgb mix(const Rgb& c, const Rgb& to, double k) noexcept {
  return {c.r + (to.r - c.r) * k, c.g + (to.g - c.g) * k, c.b + (to.b - c.b) * k};
}

// The ground height a vertex sits at before the lift: never below sea level.
double ground(const scene::Terrain& terrain, double x, double z) { return js::max(terrain.height(x, z), 0.0); }

// The linear colours of the eleven biomes' dirt and ground, made once.
struct BiomeColours {
  std::array<Rgb, world::Biome::kCount> dirt;
  std::array<Rgb, world::Biome::kCount> ground;
};

const BiomeColours& biome_colours() {
  static const BiomeColours colours = [] {
    BiomeColours c;
    for (uint8_t b = 0; b < world::Biome::kCount; ++b) {
      c.dirt[b] = lin3(dirt_colour(b));
      c.ground[b] = lin3(world::Biome::info(b).ground);
    }
    return c;
  }();
  return colours;
}

}  // namespace

int32_t Ribbon::vert(const Rgb& c, double x, double y, double z, double alpha) {
  const auto index = static_cast<int32_t>(vertices.size());
  // The lift is added to the height and also stored in the first uv value, so each vertex carries
  // the lift it was made with.
  vertices.push_back({f32(x), f32(y) + lift, f32(z)});
  colors.push_back(
      {f32(c.r), f32(c.g), f32(c.b), f32(alpha)});
  uvs.push_back({lift, 0.0f});
  return index;
}

double lin(uint8_t b) noexcept {
  const double c = b / 255.0;
  // The sRGB curve: a straight part near black, then a power of 2.4. The factors are 1 / 12.92, 1
  // / 1.055 and 0.055 / 1.055, worked out in advance.
  return c < 0.04045 ? c * 0.0773993808 : std::pow(c * 0.9478672986 + 0.0521327014, 2.4);
}

Rgb lin3(uint32_t rgb) noexcept {
  return {lin(static_cast<uint8_t>(rgb >> 16)), lin(static_cast<uint8_t>(rgb >> 8)), lin(static_cast<uint8_t>(rgb))};
}

const Rgb& snow_colour() noexcept {
  static const Rgb c = lin3(0xE6EAEF);
  return c;
}

const Rgb& stone_colour() noexcept {
  static const Rgb c = lin3(0x6E6A62);
  return c;
}

uint32_t dirt_colour(uint8_t biome) noexcept {
  switch (biome) {
    case world::Biome::Beach: return 0xB8A074;
    case world::Biome::Forest: return 0x5E4A34;
    case world::Biome::Savanna: return 0x9A7E56;
    case world::Biome::Desert: return 0xB39466;
    case world::Biome::Taiga: return 0x55463A;
    case world::Biome::Mountain: return 0x7A6E62;
    case world::Biome::Snow: return 0x8A8278;
    default: return 0x86704F;  // grassland, tundra, ocean, river
  }
}

Rgb base_colour(const world::TerrainSample& sample, double k) {
  const BiomeColours& c = biome_colours();
  // A biome number outside the table is read as grassland, which keeps the array index in range.
  const std::size_t b = sample.biome < world::Biome::kCount ? sample.biome : uint8_t{world::Biome::Grassland};
  return mix(c.dirt[b], c.ground[b], k);
}

double snow_cover(const scene::Terrain& terrain, const world::TerrainSample& sample, double x, double z) {
  return scene::snowed(scene::snow_field(sample, static_cast<double>(terrain.seed()), 0, x, z));
}

std::span<const Row> country_profile() noexcept { return kCountry; }
std::span<const Row> main_street_profile() noexcept { return kMainStreet; }
std::span<const Row> lane_profile() noexcept { return kLane; }

// Full snow covers 95 percent of the rows past 0.7 but only 35 percent of the middle, so that the
// track still shows.
double snow_weight(double offset) noexcept { return std::fabs(offset) > 0.7 ? 0.95 : 0.35; }

double draw(double a, double b, double c, double d) noexcept {
  // The factor is 2^-32, which brings a 32-bit hash into [0, 1).
  return static_cast<double>(world::random::hash_int(a, b, c, d)) * 2.3283064365386963e-10;
}

// Takes the direction from the neighbours on both sides, or from the point and its one neighbour
// at an end, and turns it a quarter: a line along +x gives (0, 1). A lone point or two equal
// neighbours give the zero vector, which puts the whole row on one spot. The line must not be
// empty.
XZ across(std::span<const XZ> line, std::size_t i) noexcept {
  const std::size_t n = line.size();
  const XZ& a = line[i == 0 ? 0 : i - 1];
  const XZ& b = line[i + 1 < n ? i + 1 : n - 1];
  const double dx = b.x - a.x;
  const double dz = b.z - a.z;
  double l = hypot_v8(dx, dz);
  if (l == 0 || std::isnan(l)) l = 1;
  return {-dz / l, dx / l};
}

// Needs both rows in the same profile order. Seven rows give six quads, so 36 indices; fewer than
// two give nothing.
void strip(Ribbon& ribbon, std::span<const int32_t> prev, std::span<const int32_t> cur) {
  const std::size_t rows = std::min(prev.size(), cur.size());
  for (std::size_t k = 1; k < rows; ++k) {
    ribbon.indices.insert(ribbon.indices.end(), {prev[k - 1], cur[k - 1], prev[k], prev[k], cur[k - 1], cur[k]});
  }
}

std::vector<int32_t> street_section(std::span<const Row> profile, XZ p, XZ n, double hw, double s, double u,
                                    const Rgb& base, const Rgb& snow, double q, double a, double m,
                                    const scene::Terrain& terrain, Ribbon& ribbon) {
  std::vector<int32_t> out;
  out.reserve(profile.size());
  for (const Row& row : profile) {
    const bool inner = std::fabs(row.offset) < 1;
    // Only the inner rows wander; the faded edges stay put, so the worn track shifts inside a
    // steady outline.
    const double t = inner ? row.offset + s : row.offset;
    Rgb c = base;
    if (u > 0) c = mix(base, snow, u * snow_weight(row.offset));
    // (c * w) * shade, in this order: c * (w * shade) differs in the last bit.
    c = scale(c, row.shade);
    if (inner) c = scale(c, q);
    const double x = n.x * (t * hw) + p.x;
    const double z = (t * hw) * n.z + p.z;
    const double y = ground(terrain, x, z) + 0.07;
    out.push_back(ribbon.vert(c, x, y, z, row.alpha * js::min(a * 1.4, 1) * m));
  }
  return out;
}

std::vector<int32_t> road_section(std::span<const Row> profile, XZ p, XZ n, double hw, double u, const Rgb& base,
                                  const Rgb& snow, double e, const scene::Terrain& terrain, Ribbon& ribbon) {
  std::vector<int32_t> out;
  out.reserve(profile.size());
  for (const Row& row : profile) {
    Rgb c = scale(base, row.shade);
    // Snow goes on after the shade, so it is not darkened by it; street_section does this the
    // other way round.
    if (u > 0) c = mix(c, snow, u * snow_weight(row.offset));
    const double x = p.x + (n.x * row.offset) * hw;
    const double z = p.z + (n.z * row.offset) * hw;
    const double y = ground(terrain, x, z) + 0.06;
    out.push_back(ribbon.vert(c, x, y, z, row.alpha * js::min(e * 1.3, 1)));
  }
  return out;
}

std::array<double, 24> square_radii(double id, double r) {
  std::array<double, 24> out{};
  for (int i = 0; i < 24; ++i) {
    const double h = static_cast<double>(world::random::hash_int(id, i, 0, 5));
    // Between 0.88 and 1.12 of r - 2: with r = 10, from 7.04 to 8.96. All rings share these radii,
    // which keeps their outlines alike.
    out[static_cast<std::size_t>(i)] = ((h * 0x1p-32) * 0.24 + 0.88) * (r - 2);
  }
  return out;
}

namespace {

// The angle of spoke i of 24.
double spoke(int i) { return (i / 24.0 * kPi) * 2; }

}  // namespace

std::array<int32_t, 24> square_ring(const std::array<double, 24>& radii, double c, double cx, double cz,
                                    const Rgb& colour, const scene::Terrain& terrain, Ribbon& ribbon) {
  std::array<int32_t, 24> out{};
  const Rgb shaded = scale(colour, c * 0.08 + 0.92);
  for (int i = 0; i < 24; ++i) {
    const double r = radii[static_cast<std::size_t>(i)] * c;
    const double a = spoke(i);
    const double x = cx + cos_v8(a) * r;
    const double z = cz + sin_v8(a) * r;
    out[static_cast<std::size_t>(i)] = ribbon.vert(shaded, x, ground(terrain, x, z) + 0.07, z, 1);
  }
  return out;
}

std::array<int32_t, 24> square_rim(const std::array<double, 24>& radii, double cx, double cz, const Rgb& colour,
                                   const scene::Terrain& terrain, Ribbon& ribbon) {
  std::array<int32_t, 24> out{};
  for (int i = 0; i < 24; ++i) {
    // Alpha 0 at 2.2 beyond the last ring fades the square out over that band.
    const double r = radii[static_cast<std::size_t>(i)] + 2.2;
    const double a = spoke(i);
    const double x = cx + cos_v8(a) * r;
    const double z = cz + sin_v8(a) * r;
    out[static_cast<std::size_t>(i)] = ribbon.vert(colour, x, ground(terrain, x, z) + 0.07, z, 0);
  }
  return out;
}

std::vector<XZ> trim_street(std::span<const XZ> points, std::span<const double> lens, double b) {
  std::vector<XZ> out;
  const std::size_t n = std::min(points.size(), lens.size());
  for (std::size_t i = 0; i < n; ++i) {
    // Tests each point by itself, so a NaN b drops them all, while village_street keeps them all
    // for a NaN reach.
    if (lens[i] <= b + 2) out.push_back(points[i]);
  }
  return out;
}

std::vector<std::string> point_texts(std::span<const XZ> points) {
  std::vector<std::string> out;
  out.reserve(points.size());
  for (const XZ& p : points) out.push_back(js::to_fixed(p.x, 0) + ',' + js::to_fixed(p.z, 0));
  return out;
}

Ribbon road_mesh(const scene::Terrain& terrain, std::span<const XZ> line, double seed) {
  Ribbon ribbon;
  const std::size_t n = line.size();
  if (n == 0) return ribbon;
  const double hw = tables::tables().buildings.COUNTRY_ROAD.width * 0.5;
  const Rgb& snow = snow_colour();
  std::vector<int32_t> prev;
  for (std::size_t i = 0; i < n; ++i) {
    const XZ& p = line[i];
    const XZ nrm = across(line, i);
    // Takes a fresh width draw every six points and eases between two neighbours. Point 8 gives t
    // = 1.33 and k = 1, so the draw for k + 1 weighs S(0.33), about 0.26.
    const double t = static_cast<double>(i) / 6;
    const double k = std::floor(t);
    const double s = S(t - k);
    const double from_end = static_cast<double>(std::min(i, n - 1 - i));
    // 0.35 at an end, then 0.6, 0.85 and 1 from the fourth point on; it narrows the road and, as
    // e, thins its alpha.
    const double taper = js::min(from_end * 0.25 + 0.35, 1);
    const double half = ((draw(seed, k + 1, 0, 31) * s + (1 - s) * draw(seed, k, 0, 31)) * 0.3 + 0.85) * hw * taper;
    const world::TerrainSample sample = terrain.sample(p.x, p.z);
    const Rgb base = base_colour(sample, 0.3);
    const double f = snow_cover(terrain, sample, p.x, p.z);
    std::vector<int32_t> cur = road_section(kCountry, p, nrm, half, f, base, snow, taper, terrain, ribbon);
    if (i > 0) strip(ribbon, prev, cur);
    prev = std::move(cur);
  }
  return ribbon;
}

namespace {

void village_street(const scene::Terrain& terrain, const settlement::layout::Road& street, std::size_t j,
                    double reach, double seed, Ribbon& ribbon) {
  // Trim to the reach plus 6 (a NaN reach keeps everything).
  std::vector<XZ> pts;
  std::vector<double> lens;
  const std::size_t count = std::min(street.points.size(), street.lens.size());
  for (std::size_t i = 0; i < count && !(street.lens[i] > reach + 6); ++i) {
    pts.push_back(street.points[i]);
    lens.push_back(street.lens[i]);
  }
  if (pts.empty()) return;
  // Extend 3 units back from the start, toward the square.
  if (pts.size() >= 2) {
    const double dx = pts[1].x - pts[0].x;
    const double dz = pts[1].z - pts[0].z;
    double l = hypot_v8(dx, dz);
    if (l == 0 || std::isnan(l)) l = 1;
    pts.insert(pts.begin(), XZ{pts[0].x - 3 * dx / l, pts[0].z - 3 * dz / l});
    // The added point counts in i from here on, and its length can be negative: at -3, t is -0.21
    // and floor gives k = -1, so t - k stays in [0, 1).
    lens.insert(lens.begin(), lens[0] - 3);
  }
  const std::span<const Row> profile = street.main ? std::span<const Row>(kMainStreet) : kLane;
  const double hw = settlement::layout::road_width(street) * 0.5;
  const double jd = static_cast<double>(j);
  const double last = lens.back();
  const Rgb& snow = snow_colour();
  std::vector<int32_t> prev;
  for (std::size_t i = 0; i < pts.size(); ++i) {
    const XZ& p = pts[i];
    const XZ nrm = across(pts, i);
    // Length left to the end of the kept line. At 0 the width factor is 0.12 and the alpha 0; the
    // alpha factor is full from 5 units and the width from 10.56.
    const double rem = last - lens[i];
    const double tw = js::min(rem / 12 + 0.12, 1);
    const double ta = js::min(rem / 5, 1);
    const double t = lens[i] / 14;
    const double k = std::floor(t);
    const double s = S(t - k);
    // The last argument (6 width, 7 sideways shift, 8 dark patches) keeps the three series apart,
    // and j does so for the streets. Before the taper, the width runs from 0.8 to 1.25 of hw.
    const double half = ((draw(seed, jd, k + 1, 6) * s + draw(seed, jd, k, 6) * (1 - s)) * 0.45 + 0.8) * hw * tw;
    const double wander = (draw(seed, jd, k + 1, 7) * s + draw(seed, jd, k, 7) * (1 - s) - 0.5) * 0.4;
    const world::TerrainSample sample = terrain.sample(p.x, p.z);
    const Rgb base = base_colour(sample, 0.25);
    const double shade = draw(seed, jd, static_cast<double>(i), 8) < 0.12 ? 0.85 : 1.0;
    const double f = snow_cover(terrain, sample, p.x, p.z);
    std::vector<int32_t> cur =
        street_section(profile, p, nrm, half, wander, f, base, snow, shade, tw, ta, terrain, ribbon);
    if (i > 0) strip(ribbon, prev, cur);
    prev = std::move(cur);
  }
}

void village_square(const scene::Terrain& terrain, double cx, double cz, double r, double seed, Ribbon& ribbon) {
  const world::TerrainSample sample = terrain.sample(cx, cz);
  const Rgb base = base_colour(sample, 0.25);
  const double a = snow_cover(terrain, sample, cx, cz) * 0.45;
  const Rgb c = mix(base, snow_colour(), a);
  const int32_t centre = ribbon.vert(scale(c, 0.92), cx, ground(terrain, cx, cz) + 0.07, cz, 1);
  const std::array<double, 24> radii = square_radii(seed, r);
  std::array<std::array<int32_t, 24>, 5> rings{};
  const double scales[4] = {0.25, 0.5, 0.75, 1.0};
  for (int k = 0; k < 4; ++k) rings[static_cast<std::size_t>(k)] = square_ring(radii, scales[k], cx, cz, c, terrain, ribbon);
  rings[4] = square_rim(radii, cx, cz, c, terrain, ribbon);
  for (std::size_t i = 0; i < 24; ++i) ribbon.indices.insert(ribbon.indices.end(), {centre, rings[0][(i + 1) % 24], rings[0][i]});
  // Four bands: three between the rings and one out to the rim. At j = 24, b0 wraps to 0 and
  // closes the circle. With the fan this makes 216 triangles over 121 vertices.
  for (std::size_t k = 0; k + 1 < rings.size(); ++k) {
    const auto& inner = rings[k];
    const auto& outer = rings[k + 1];
    for (std::size_t j = 1; j <= 24; ++j) {
      const std::size_t a0 = j - 1, b0 = j % 24;
      ribbon.indices.insert(ribbon.indices.end(), {inner[a0], inner[b0], outer[a0], outer[a0], inner[b0], outer[b0]});
    }
  }
}

void village_stones(const scene::Terrain& terrain, double cx, double cz, double seed, Ribbon& ribbon) {
  // Applies to vertices added from here on; set earlier it would lift the streets and square too.
  ribbon.lift = 0.03f;
  const Rgb& stone = stone_colour();
  for (int k = 0; k < 30; ++k) {
    const double kd = k;
    const double alpha = (kd / 30 * kPi) * 2 + draw(seed, kd, 1, 31) * 0.1;
    // Odd stones sit near 3.75 and even ones near 3.2, giving two staggered circles of fifteen.
    const double rho = (k % 2) * 0.55 + 3.2 + (draw(seed, kd, 2, 31) - 0.5) * 0.15;
    const double sx = cx + cos_v8(alpha) * rho;
    const double sz = cz + sin_v8(alpha) * rho;
    const double sigma = draw(seed, kd, 3, 31) * 0.12 + 0.3;
    const Rgb colour = scale(stone, draw(seed, kd, 4, 31) * 0.22 + 0.86);
    const int32_t centre = ribbon.vert(colour, sx, ground(terrain, sx, sz) + 0.07, sz, 1);
    const int m = k % 2 == 0 ? 5 : 6;
    std::vector<int32_t> outline;
    for (int q = 0; q < m; ++q) {
      const double qd = q;
      // The shift of up to 0.5 is less than the step (1.05 for six corners), so corners keep their
      // order round the stone. Adding 10 and 20 keeps these draws clear of the stone's own 1 to 4.
      const double beta = (qd / m * kPi) * 2 + draw(seed, kd, qd + 10, 31) * 0.5;
      const double radius = (draw(seed, kd, qd + 20, 31) * 0.4 + 0.75) * sigma;
      const double x = sx + cos_v8(beta) * radius;
      const double z = sz + sin_v8(beta) * radius;
      outline.push_back(ribbon.vert(colour, x, ground(terrain, x, z) + 0.07, z, 1));
    }
    for (std::size_t q = 0; q < outline.size(); ++q) {
      ribbon.indices.insert(ribbon.indices.end(), {centre, outline[(q + 1) % outline.size()], outline[q]});
    }
  }
}

}  // namespace

Ribbon village_mesh(const scene::Terrain& terrain, const settlement::layout::VillagePlan& plan,
                    std::span<const double> reach, double seed, double level) {
  Ribbon ribbon;
  bool reached = false;
  for (std::size_t j = 0; j < plan.roads.size() && j < reach.size(); ++j) {
    // A skipped street still uses up its j, so the others keep their draws.
    if (reach[j] == 0) continue;
    // NaN fails this test: such a street is drawn, but it does not by itself bring a square.
    if (reach[j] > 0) reached = true;
    village_street(terrain, plan.roads[j], j, reach[j], seed, ribbon);
  }
  if (!reached) return ribbon;
  village_square(terrain, plan.x, plan.z, plan.square_r, seed, ribbon);
  if (level >= 3) village_stones(terrain, plan.x, plan.z, seed, ribbon);
  return ribbon;
}

}  // namespace roads
