// The drainage model of generation levels 5 to 7: the raw terrain sampled on
// a 256 x 256 grid of 32-unit cells, depressions filled into lakes, flow
// accumulated downhill, and every river cell turned into one straight,
// meandered segment to its downstream cell, indexed in 64-unit buckets.
// Built once per world (the slowest step of making a generator), immutable
// afterwards and shared by reference count between the generators of that
// world; every query is pure and may run on any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace world {

class WorldGen;

// One river segment, from a river cell b to its downstream cell p.
struct RiverSegment {
  double x0 = 0, z0 = 0;  // meandered position of b
  double x1 = 0, z1 = 0;  // meandered position of p
  double fill0 = 0;       // filled height of b
  double fill1 = 0;       // the smaller of the filled heights of b and p
  double width0 = 0, width1 = 0;  // channel width at b and at p
  double hops0 = 0, hops1 = 0;    // river length counters of b and p
  double steep = 0;               // smoothed steepness of b (0 in lakes)
  double level0 = 0, level1 = 0;  // river surface levels of b and p
};

// The depression filling of a raw height grid: the first step of the model,
// kept apart so that its ordering and filling can be examined.
struct Flood {
  static constexpr int32_t kOutlet = -1;
  std::vector<float> filled;     // filled height per cell
  std::vector<double> priority;  // flood priority per cell
  std::vector<int32_t> down;     // downstream cell, or kOutlet
  std::vector<int32_t> order;    // cells in the order they left the queue
};
// Priority flood from every cell at or below sea level and the outer ring
// (outlets, filled to min(raw, 0)); each other cell drains to the cell that
// reached it first and is filled to at least that cell's height. Equal
// priorities leave in cell order. `raw` holds 65536 cells.
Flood flood_fill(std::span<const float> raw);

class Drainage {
 public:
  static constexpr int kSide = 256;             // cells per side
  static constexpr int kCells = kSide * kSide;  // 65536
  static constexpr double kCell = 32.0;         // world units per cell
  static constexpr int kBucketSide = 128;       // 64-unit buckets per side
  static constexpr int kBuckets = kBucketSide * kBucketSide;
  static constexpr double kReach = 220.0;  // a segment is listed within this

  // Builds the model of `gen`'s world (gen's level must be 5 or more; the
  // generator needs no drainage of its own: only raw heights, river levels
  // and noise layer 4 are read). The raw sampling is split across `threads`
  // threads (0: one per available core); the result is the same for any
  // count.
  static std::shared_ptr<const Drainage> build(const WorldGen& gen, unsigned threads = 0);
  // The model over given raw heights (one f32 per cell, row-major, rows
  // along z): everything build does after sampling. `gen` gives the world
  // (seed, level), noise layer 4 and the river levels. A grid of another
  // size is an error.
  static std::expected<std::shared_ptr<const Drainage>, std::string> from_raw(const WorldGen& gen,
                                                                              std::vector<float> raw);

  // A model from given cells and segments (fixtures, tools): `lake` and
  // `raw` hold one f32 per cell; the buckets are computed from the
  // segments. `seed` and `level` name the world it stands for.
  static std::expected<std::shared_ptr<const Drainage>, std::string> assemble(
      uint32_t seed, uint8_t level, std::vector<float> lake, std::vector<float> raw,
      std::vector<RiverSegment> segments);

  // The world the model was built for.
  uint32_t seed() const noexcept { return seed_; }
  uint8_t level() const noexcept { return level_; }
  // Whether the model serves a generator of (seed, level): the raw terrain
  // it was sampled from is the same (levels 6 and 7 share their mountains).
  bool serves(uint32_t seed, uint8_t level) const noexcept;

  std::span<const float> lake() const noexcept { return lake_; }
  std::span<const float> raw() const noexcept { return raw_; }
  std::span<const RiverSegment> segments() const noexcept { return segments_; }
  std::span<const uint32_t> bucket_start() const noexcept { return bucket_start_; }
  std::span<const uint32_t> bucket_items() const noexcept { return bucket_items_; }

  // Segment indices of the 64-unit bucket of (x, z), clamped to the grid
  // (NaN counts as 0): every segment that may pass within 220 units of a
  // point of that bucket. A view into the model; allocates nothing.
  std::span<const uint32_t> near(double x, double z) const noexcept;
  // Lake level of the cell of (x, z); -infinity outside the grid or where
  // the cell holds no lake. wide: a cell without a lake takes the highest
  // level L of a lake among its 3 x 3 neighbours that its own raw height
  // reaches (raw >= L - 0.01).
  double lake_at(bool wide, double x, double z) const noexcept;
  // Bilinear weight (0..1) of the lake cells around (x, z).
  double lake_weight(double x, double z) const noexcept;
  // The centre of the cell nearest to (x, z) among its 3 x 3 neighbourhood
  // whose lake level equals `level` exactly (first found on ties), or none.
  struct Point {
    double x, z;
  };
  std::optional<Point> lake_cell_near(double x, double z, double level) const noexcept;

 private:
  Drainage() = default;
  void index_segments();
  void index_shores();

  uint32_t seed_ = 0;
  uint8_t level_ = 0;
  std::vector<float> lake_;
  std::vector<float> raw_;
  // Per cell: its lake level and the level its wide lake query answers
  // (its own lake, else a bordering one), side by side so that the pair
  // costs one memory access in every terrain query.
  struct LakeCell {
    float here;
    float wide;
  };
  std::vector<LakeCell> lake_cells_;
  std::vector<RiverSegment> segments_;
  std::vector<uint32_t> bucket_start_;
  std::vector<uint32_t> bucket_items_;
};

}  // namespace world
