// Building pads: the rotated rectangles buildings stand on, flattened to a
// level, blending back to the natural ground over a 3-unit bank. A pad set is
// immutable once built and shared by reference count; the generator holds
// the current one and swaps it whole when the buildings change.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

namespace world {

struct Pad {
  double x = 0, z = 0;            // centre, world units
  double half_x = 0, half_z = 0;  // half extents along the pad's own axes
  double angle = 0;               // radians
  double level = 0;               // flattened height
};

class Pads {
 public:
  // Indexes `pads` by 32-unit cell. Cells are only indexed within kCellLimit
  // cells of the world, so a pad with absurd extents (from bad input) costs
  // a bounded index; points that far outside the world see no pads. A pad
  // with a non-finite field stays in the list (so comparing lists still sees
  // it) but is not indexed: it flattens nothing, rather than spreading its
  // NaN or infinity over whole cells of terrain.
  static std::shared_ptr<const Pads> make(std::vector<Pad> pads);
  static std::shared_ptr<const Pads> empty();

  const std::vector<Pad>& list() const noexcept { return pads_; }
  bool is_empty() const noexcept { return pads_.empty(); }

  // The height h at (x, z) after the pads: the mean level of the pads the
  // point stands on, else a blend toward the banks' levels, else h. A
  // non-finite point stands on no pad.
  double apply(double x, double z, double h) const noexcept;
  // Whether any pad changes the height at (x, z).
  bool touches(double x, double z) const noexcept;

  static constexpr int32_t kCellLimit = 32;  // cells beyond the world's 256
  // Width of the bank that blends a pad into the natural ground.
  static constexpr double kBank = 3.0;

 private:
  struct Prepared {
    double sin_a, cos_a;
  };
  // Outside offset of (x, z) from pad i; false when the pad is out of reach.
  bool reach(size_t i, double x, double z, double& w) const noexcept;
  const std::vector<uint32_t>* cell(double x, double z) const noexcept;

  std::vector<Pad> pads_;
  std::vector<Prepared> trig_;
  std::unordered_map<uint64_t, std::vector<uint32_t>> cells_;
};

// Two pad lists are equal when they have the same length and every field of
// every pad compares equal (so a NaN field never does).
bool same_pads(const std::vector<Pad>& a, const std::vector<Pad>& b) noexcept;

namespace pads {

// Flatness of a building footprint: the rotated rectangle of half extents
// (half_x, half_z) at (x, z) is sampled on a grid of about two samples per
// unit (at least 3 by 3). Flat when the samples span at most 2.5 in height;
// level is the middle of that span. Non-finite samples are ignored; a
// footprint with no finite sample is not flat (its level is NaN).
struct PadLevel {
  bool flat = false;
  double level = 0;
  double lowest = 0;   // the lowest sample (+infinity when none)
  double highest = 0;  // the highest sample (-infinity when none)
};

// Samples per side are capped, so an absurd footprint from bad input costs
// a bounded number of height queries; no building comes near the cap.
inline constexpr int32_t kMaxPadSamples = 512;

// `height` (x, z) -> height is called on this thread only.
PadLevel pad_level(const std::function<double(double, double)>& height, double x, double z,
                   double half_x, double half_z, double angle);

}  // namespace pads
}  // namespace world
