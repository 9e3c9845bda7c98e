// River and lake carving of generation levels 5 to 7: turns the base height
// of a terrain query into the carved height, with channel presence, bank
// strength and water level, from the nearby river segments and lakes of the
// drainage model. Runs inside every terrain query; allocation-free unless a
// point gathers more nearby channels than its fixed lists hold.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "sim/world/drainage.hpp"
#include "sim/world/world_gen.hpp"

namespace world::carve {

// An append-only list of fixed-size entries kept on the stack up to a fixed
// count and continued on the heap beyond it, in order, so that a crowded
// point gives the same result as any larger capacity would.
template <size_t Width, size_t Inline>
class SpillList {
 public:
  using Entry = std::array<double, Width>;

  // `limit`: entries kept inline before spilling (at most Inline; smaller
  // limits only serve to exercise the spill).
  explicit SpillList(size_t limit = Inline) noexcept : limit_(limit < Inline ? limit : Inline) {}
  SpillList(const SpillList&) = delete;
  SpillList& operator=(const SpillList&) = delete;

  void push(const Entry& e) {
    if (count_ < limit_) {
      inline_[count_] = e;
    } else {
      spill_.push_back(e);
    }
    ++count_;
  }
  size_t size() const noexcept { return count_; }
  bool spilled() const noexcept { return !spill_.empty(); }
  const Entry& operator[](size_t i) const noexcept { return i < limit_ ? inline_[i] : spill_[i - limit_]; }

 private:
  size_t limit_;
  size_t count_ = 0;
  std::array<Entry, Inline> inline_;
  std::vector<Entry> spill_;
};

// 768 doubles per list on the stack: 256 bank and confluence triples, 192
// channel quadruples.
inline constexpr size_t kTriples = 256;
inline constexpr size_t kQuads = 192;

// The carved terrain at (x, z) from base height h, before the final detail.
// `limit` caps the inline entries of each list (tests use small caps to
// force the heap continuation; the result does not depend on it).
Terrain carve(const WorldGen& gen, const Drainage& drainage, double h, double x, double z,
              size_t limit = kTriples);

}  // namespace world::carve
