#include "sim/world/drainage.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "common/processors.hpp"
#include "common/together.hpp"
#include "common/saturate.hpp"
#include "sim/js/math.hpp"
#include "sim/js/number.hpp"
#include "sim/world/shape.hpp"
#include "sim/world/world_gen.hpp"

namespace world {

using js::max;
using js::min;
using shape::clamp01;
using shape::smooth;

namespace {

constexpr int kSide = Drainage::kSide;
constexpr int kCells = Drainage::kCells;
constexpr double kNoLake = -std::numeric_limits<double>::infinity();
constexpr int32_t kUnvisited = -2;
constexpr int32_t kOutlet = -1;

inline double cell_centre(int i) noexcept { return (static_cast<double>(i) + 0.5) * Drainage::kCell; }

// An allocator that leaves new elements of trivial types uninitialised:
// for working arrays that are written whole before they are read, so that
// a build does not first fill megabytes with zeros it then overwrites.
template <class T>
struct Uninitialised : std::allocator<T> {
  using value_type = T;
  template <class U>
  struct rebind {
    using other = Uninitialised<U>;
  };
  Uninitialised() = default;
  template <class U>
  Uninitialised(const Uninitialised<U>&) noexcept {}
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    if constexpr (sizeof...(Args) == 0) {
      ::new (static_cast<void*>(p)) U;
    } else {
      ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
  }
};
// One value per cell, every one written before any is read.
template <class T>
using Cells = std::vector<T, Uninitialised<T>>;

// Min-heap on (priority, cell index), four children per node (shallower
// than a binary heap: fewer cache misses), preallocated for every cell.
// The index breaks ties, so the pop order is one total order everywhere.
class FloodQueue {
 public:
  FloodQueue() { items_.reserve(kCells); }

  void push(double priority, int32_t cell) {
    const Item item{priority, cell};
    size_t i = items_.size();
    items_.push_back(item);
    while (i > 0) {
      const size_t parent = (i - 1) / 4;
      if (!before(item, items_[parent])) break;
      items_[i] = items_[parent];
      i = parent;
    }
    items_[i] = item;
  }

  bool empty() const noexcept { return items_.empty(); }
  void clear() noexcept { items_.clear(); }

  int32_t pop() {
    const int32_t top = items_.front().cell;
    const Item last = items_.back();
    items_.pop_back();
    const size_t n = items_.size();
    if (n == 0) return top;
    size_t i = 0;
    for (;;) {
      const size_t first = 4 * i + 1;
      if (first >= n) break;
      size_t m = first;
      const size_t end = std::min(first + 4, n);
      for (size_t k = first + 1; k < end; ++k) {
        if (before(items_[k], items_[m])) m = k;
      }
      if (!before(items_[m], last)) break;
      items_[i] = items_[m];
      i = m;
    }
    items_[i] = last;
    return top;
  }

 private:
  struct Item {
    double priority;
    int32_t cell;
  };
  static bool before(const Item& a, const Item& b) noexcept {
    return a.priority < b.priority || (a.priority == b.priority && a.cell < b.cell);
  }
  std::vector<Item> items_;
};

// Raw heights of every cell centre, rows handed out to up to `threads`
// threads (fewer when the system refuses some). Each cell is computed
// alone, so the result does not depend on the split.
std::vector<float> sample_raw(const WorldGen& gen, unsigned threads) {
  std::vector<float> raw(kCells);
  if (threads == 0) threads = common::usable_processors();
  common::together_each("zelk-rivers", threads, kSide, [&](size_t r) {
    const double z = cell_centre(static_cast<int>(r));
    for (int c = 0; c < kSide; ++c) {
      raw[r * kSide + c] = static_cast<float>(gen.seed_terrain(true, cell_centre(c), z).height);
    }
  });
  return raw;
}

// Calls f(neighbour) for the up to 8 neighbours of `cell` inside the grid.
template <typename F>
inline void each_neighbour(int cell, F f) {
  const int row = cell / kSide, col = cell % kSide;
  for (int dr = -1; dr <= 1; ++dr) {
    const int r = row + dr;
    if (r < 0 || r >= kSide) continue;
    for (int dc = -1; dc <= 1; ++dc) {
      const int c = col + dc;
      if ((dr == 0 && dc == 0) || c < 0 || c >= kSide) continue;
      f(r * kSide + c);
    }
  }
}

// The working arrays of one model build, 4 to 5 MB in all. Fresh memory
// costs a build more in page faults and clearing than some of its passes,
// so the arrays of a finished build are kept for the next one (on any
// thread); arrays written whole are not cleared first.
struct Work {
  FloodQueue queue;
  Cells<float> filled;     // the flood writes every cell
  Cells<double> priority;  // likewise
  std::vector<int32_t> down, order;
  Cells<float> acc, hops, px, pz, nx, nz, steep, smoothed, least, level;
  Cells<uint8_t> seen, river;
  Cells<int32_t> children, best;
  std::vector<int32_t> group, stack;
};

// One set of arrays kept between builds; a build that finds none (the
// first, or one beside another) makes its own.
class Spare {
 public:
  std::unique_ptr<Work> take() {
    std::lock_guard lock(mutex_);
    if (work_) return std::move(work_);
    return std::make_unique<Work>();
  }
  void give(std::unique_ptr<Work> w) {
    std::lock_guard lock(mutex_);
    work_ = std::move(w);
  }

 private:
  std::mutex mutex_;
  std::unique_ptr<Work> work_;
};

Spare& spare() {
  static Spare s;
  return s;
}

// The priority flood of `flood_fill` into w.filled, w.priority, w.down and
// w.order: every cell is reached from the outer ring.
void flood(std::span<const float> raw, Work& w);

}  // namespace

Flood flood_fill(std::span<const float> raw) {
  Flood f;
  if (raw.size() != static_cast<size_t>(kCells)) return f;
  auto work = spare().take();
  flood(raw, *work);
  f.filled.assign(work->filled.begin(), work->filled.end());
  f.priority.assign(work->priority.begin(), work->priority.end());
  f.down = work->down;
  f.order = work->order;
  spare().give(std::move(work));
  return f;
}

namespace {

void flood(std::span<const float> raw, Work& f) {
  auto R = [&](int c) { return static_cast<double>(raw[static_cast<size_t>(c)]); };
  f.filled.resize(kCells);
  f.priority.resize(kCells);
  f.down.assign(kCells, kUnvisited);
  f.order.clear();
  f.order.reserve(kCells);
  FloodQueue& queue = f.queue;
  queue.clear();
  for (int c = 0; c < kCells; ++c) {
    const int row = c / kSide, col = c % kSide;
    const bool ring = row == 0 || col == 0 || row == kSide - 1 || col == kSide - 1;
    if (!(raw[c] <= 0.0f) && !ring) continue;
    f.filled[c] = static_cast<float>(min(R(c), 0.0));
    f.priority[c] = f.filled[c];
    f.down[c] = kOutlet;
    queue.push(f.priority[c], c);
  }
  while (!queue.empty()) {
    const int32_t c = queue.pop();
    f.order.push_back(c);
    each_neighbour(c, [&](int n) {
      if (f.down[n] != kUnvisited) return;
      f.filled[n] = static_cast<float>(max(R(n), static_cast<double>(f.filled[c])));
      f.priority[n] = max(R(n), f.priority[c] + 0.0001);
      f.down[n] = c;
      queue.push(f.priority[n], n);
    });
  }
}

}  // namespace

std::shared_ptr<const Drainage> Drainage::build(const WorldGen& gen, unsigned threads) {
  auto made = from_raw(gen, sample_raw(gen, threads));
  return std::move(*made);  // the sampled grid always has the right size
}

std::expected<std::shared_ptr<const Drainage>, std::string> Drainage::from_raw(const WorldGen& gen,
                                                                               std::vector<float> raw) {
  if (raw.size() != static_cast<size_t>(kCells)) return std::unexpected("raw grid of the wrong size");
  std::shared_ptr<Drainage> out(new Drainage());
  out->seed_ = gen.seed;
  out->level_ = gen.level;
  auto R = [&](int c) { return static_cast<double>(raw[static_cast<size_t>(c)]); };

  auto work = spare().take();
  Work& w = *work;

  // Depression filling by priority flood from the sea and the outer ring.
  flood(raw, w);
  const Cells<float>& filled = w.filled;
  const std::vector<int32_t>& down = w.down;
  const std::vector<int32_t>& order = w.order;
  auto F = [&](int c) { return static_cast<double>(filled[static_cast<size_t>(c)]); };
  auto flooded = [&](int c) { return F(c) > R(c) + 0.01; };

  // Flow: every cell passes what drains through it to its down cell.
  Cells<float>& acc = w.acc;
  acc.assign(kCells, 1.0f);
  for (size_t k = order.size(); k-- > 0;) {
    const int32_t c = order[k];
    if (down[c] >= 0) acc[down[c]] = acc[down[c]] + acc[c];
  }

  // Lakes: flooded land, minus groups too small or too shallow.
  std::vector<float> lake(kCells, static_cast<float>(kNoLake));
  for (int c = 0; c < kCells; ++c) {
    if (R(c) > 0.0 && flooded(c)) lake[c] = filled[c];
  }
  {
    Cells<uint8_t>& seen = w.seen;
    seen.assign(kCells, 0);
    std::vector<int32_t>& group = w.group;
    std::vector<int32_t>& stack = w.stack;
    for (int c = 0; c < kCells; ++c) {
      if (seen[c] || lake[c] == static_cast<float>(kNoLake)) continue;
      group.clear();
      stack.assign(1, c);
      seen[c] = 1;
      double deepest = -std::numeric_limits<double>::infinity();
      while (!stack.empty()) {
        const int32_t k = stack.back();
        stack.pop_back();
        group.push_back(k);
        deepest = std::max(deepest, F(k) - R(k));
        const int row = k / kSide, col = k % kSide;
        const int next[4][2] = {{row - 1, col}, {row + 1, col}, {row, col - 1}, {row, col + 1}};
        for (const auto& rc : next) {
          if (rc[0] < 0 || rc[0] >= kSide || rc[1] < 0 || rc[1] >= kSide) continue;
          const int n = rc[0] * kSide + rc[1];
          if (seen[n] || lake[n] == static_cast<float>(kNoLake)) continue;
          seen[n] = 1;
          stack.push_back(n);
        }
      }
      if (group.size() < 6 || !(deepest >= 0.75)) {
        for (int32_t k : group) lake[k] = static_cast<float>(kNoLake);
      }
    }
  }

  // River cells and their length counters, upstream before downstream.
  Cells<uint8_t>& river = w.river;
  river.assign(kCells, 0);
  Cells<float>& hops = w.hops;
  hops.assign(kCells, 0.0f);
  for (size_t k = order.size(); k-- > 0;) {
    const int32_t c = order[k];
    const int32_t d = down[c];
    if (!river[c]) {
      if (R(c) > 0.0) {
        double b = (R(c) - 12.0) / 58.0;
        if (!(b > 0.0)) b = 0.0;
        else if (b > 1.0) b = 1.0;
        const double threshold = (((3.0 - (b + b)) * (b * b)) * -0.92 + 1.0) * 150.0;
        if (static_cast<double>(acc[c]) >= threshold) river[c] = 1;
      }
      if (!river[c] && lake[c] != static_cast<float>(kNoLake) && d >= 0 && lake[d] != lake[c]) {
        river[c] = 1;  // a lake outlet
        hops[c] = 3.0f;
      }
    }
    if (river[c] && d >= 0) {
      river[d] = 1;
      hops[d] = static_cast<float>(max(static_cast<double>(hops[d]), static_cast<double>(hops[c]) + 1.0));
    }
  }

  // Meandered positions, child counts and the strongest child of each cell.
  const Noise2D& n4 = gen.noise(4);
  Cells<float>& px = w.px;
  Cells<float>& pz = w.pz;
  px.resize(kCells);
  pz.resize(kCells);
  Cells<int32_t>& children = w.children;
  Cells<int32_t>& best = w.best;
  children.assign(kCells, 0);
  best.assign(kCells, -1);
  for (int c = 0; c < kCells; ++c) {
    const double cx = cell_centre(c % kSide), cz = cell_centre(c / kSide);
    px[c] = static_cast<float>(cx);
    pz[c] = static_cast<float>(cz);
    if (!river[c]) continue;
    const double a = n4.get(cx / 37.0 + 5.3, cz / 37.0 - 9.1);
    px[c] = static_cast<float>(cx + (a * 32.0) * 0.3);
    const double b = n4.get((cz + 517.0) / 37.0 + 5.3, (cx - 211.0) / 37.0 - 9.1);
    pz[c] = static_cast<float>(cz + (b * 32.0) * 0.3);
    const int32_t d = down[c];
    if (d < 0) continue;
    ++children[d];
    if (best[d] < 0 || acc[c] > acc[best[d]]) best[d] = c;
  }

  // Smoothing: a river cell on a single thread of river moves towards the
  // middle of its neighbours up and down the stream.
  {
    Cells<float>& nx = w.nx;
    Cells<float>& nz = w.nz;
    nx.resize(kCells);
    nz.resize(kCells);
    for (int pass = 0; pass < 4; ++pass) {
      for (int c = 0; c < kCells; ++c) {
        nx[c] = px[c];
        nz[c] = pz[c];
        const int32_t d = down[c], b = best[c];
        if (!river[c] || d < 0 || b < 0 || children[c] > 1) continue;
        nx[c] = static_cast<float>(static_cast<double>(px[c]) * 0.5 +
                                   (static_cast<double>(px[d]) + static_cast<double>(px[b])) * 0.25);
        nz[c] = static_cast<float>(static_cast<double>(pz[c]) * 0.5 +
                                   (static_cast<double>(pz[d]) + static_cast<double>(pz[b])) * 0.25);
      }
      px.swap(nx);
      pz.swap(nz);
    }
  }

  // Steepness of the land river cells, then smoothed along the stream.
  auto steep_cell = [&](int c) { return river[c] && down[c] >= 0 && R(c) > 0.0; };
  Cells<float>& steep = w.steep;
  Cells<float>& smoothed = w.smoothed;
  steep.assign(kCells, 0.0f);
  smoothed.assign(kCells, 0.0f);
  for (int c = 0; c < kCells; ++c) {
    if (!steep_cell(c)) continue;
    const int32_t d = down[c];
    double len = js::math::hypot_v8(static_cast<double>(px[d]) - static_cast<double>(px[c]),
                                    static_cast<double>(pz[d]) - static_cast<double>(pz[c]));
    if (len == 0.0 || std::isnan(len)) len = 1.0;
    const double e = ((F(c) - min(F(c), F(d))) / len - 0.15) * 4.0;
    steep[c] = static_cast<float>(smooth(clamp01(e)));
  }
  for (int c = 0; c < kCells; ++c) {
    if (!steep_cell(c)) continue;
    const double sc = steep[c];
    const double g = steep[best[c] >= 0 ? best[c] : c];
    const double h = steep[down[c]];
    smoothed[c] = static_cast<float>(max(sc * 0.5 + (g + h) * 0.25, min(sc, max(g, h))));
  }
  for (int c = 0; c < kCells; ++c) {
    if (flooded(c)) smoothed[c] = 0.0f;
  }

  // The least steepness met on the way: terraces straighten only where a
  // river runs steep all along.
  Cells<float>& least = w.least;
  least.assign(kCells, 1.0f);
  for (int c = 0; c < kCells; ++c) {
    if (!steep_cell(c)) continue;
    const int32_t d = down[c];
    least[c] = static_cast<float>(min(static_cast<double>(least[c]), static_cast<double>(smoothed[c])));
    least[d] = static_cast<float>(min(static_cast<double>(least[d]), static_cast<double>(smoothed[c])));
  }
  for (int c = 0; c < kCells; ++c) {
    if (!flooded(c)) continue;
    least[c] = 0.0f;
    if (down[c] >= 0) least[down[c]] = 0.0f;
  }

  // River levels, never rising downstream.
  Cells<float>& level = w.level;
  level.resize(kCells);
  for (int c = 0; c < kCells; ++c) {
    level[c] = static_cast<float>(gen.river_level(F(c), static_cast<double>(least[c])));
  }
  for (size_t k = order.size(); k-- > 0;) {
    const int32_t c = order[k];
    const int32_t d = down[c];
    if (!river[c] || d < 0) continue;
    level[d] = static_cast<float>(min(static_cast<double>(level[d]), static_cast<double>(level[c])));
  }

  // One segment per land river cell.
  auto width = [&](int c) { return min(18.0, std::sqrt(static_cast<double>(acc[c]) / 150.0) * 2.0 + 0.5); };
  for (int b = 0; b < kCells; ++b) {
    const int32_t p = down[b];
    if (!river[b] || p < 0 || !(R(b) > 0.0)) continue;
    RiverSegment s;
    s.x0 = px[b];
    s.z0 = pz[b];
    s.x1 = px[p];
    s.z1 = pz[p];
    s.fill0 = filled[b];
    s.fill1 = min(F(b), F(p));
    s.width0 = width(b);
    s.width1 = width(p);
    s.hops0 = hops[b];
    s.hops1 = hops[p];
    s.steep = smoothed[b];
    s.level0 = level[b];
    s.level1 = level[p];
    out->segments_.push_back(s);
  }

  spare().give(std::move(work));
  out->lake_ = std::move(lake);
  out->raw_ = std::move(raw);
  out->index_shores();
  out->index_segments();
  return out;
}

std::expected<std::shared_ptr<const Drainage>, std::string> Drainage::assemble(
    uint32_t seed, uint8_t level, std::vector<float> lake, std::vector<float> raw,
    std::vector<RiverSegment> segments) {
  if (lake.size() != static_cast<size_t>(kCells)) return std::unexpected("lake grid of the wrong size");
  if (raw.size() != static_cast<size_t>(kCells)) return std::unexpected("raw grid of the wrong size");
  if (segments.size() > std::numeric_limits<uint32_t>::max() / 2) return std::unexpected("too many segments");
  std::shared_ptr<Drainage> out(new Drainage());
  out->seed_ = seed;
  out->level_ = level;
  out->lake_ = std::move(lake);
  out->raw_ = std::move(raw);
  out->segments_ = std::move(segments);
  out->index_shores();
  out->index_segments();
  return out;
}

bool Drainage::serves(uint32_t seed, uint8_t level) const noexcept {
  return seed == seed_ && (level > 5) == (level_ > 5) && level > 4 && level_ > 4;
}

void Drainage::index_segments() {
  // Bucket range of a segment along one axis, padded by the reach.
  auto range = [](double a, double b, int& lo, int& hi) {
    lo = std::max(0, common::saturate_cast<int>(std::floor((min(a, b) - kReach) / 64.0)));
    hi = std::min(kBucketSide - 1, common::saturate_cast<int>(std::floor((max(a, b) + kReach) / 64.0)));
  };
  std::vector<uint32_t> count(kBuckets + 1, 0);
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1) {
      bucket_start_.assign(kBuckets + 1, 0);
      for (int k = 0; k < kBuckets; ++k) bucket_start_[k + 1] = bucket_start_[k] + count[k];
      bucket_items_.assign(bucket_start_[kBuckets], 0);
      std::fill(count.begin(), count.end(), 0);
    }
    for (size_t i = 0; i < segments_.size(); ++i) {
      const RiverSegment& s = segments_[i];
      int x_lo, x_hi, z_lo, z_hi;
      range(s.x0, s.x1, x_lo, x_hi);
      range(s.z0, s.z1, z_lo, z_hi);
      for (int r = z_lo; r <= z_hi; ++r) {
        for (int c = x_lo; c <= x_hi; ++c) {
          const int k = r * kBucketSide + c;
          if (pass == 1) bucket_items_[bucket_start_[k] + count[k]] = static_cast<uint32_t>(i);
          ++count[k];
        }
      }
    }
  }
}

std::span<const uint32_t> Drainage::near(double x, double z) const noexcept {
  const int c = std::clamp(common::saturate_floor<int>(x / 64.0), 0, kBucketSide - 1);
  const int r = std::clamp(common::saturate_floor<int>(z / 64.0), 0, kBucketSide - 1);
  const size_t k = static_cast<size_t>(r) * kBucketSide + c;
  return std::span<const uint32_t>(bucket_items_).subspan(bucket_start_[k], bucket_start_[k + 1] - bucket_start_[k]);
}

namespace {

// The grid index of a coordinate, or -1 outside the grid (NaN included).
inline int cell_index(double v) noexcept {
  const double f = std::floor(v / Drainage::kCell);
  if (!(f >= 0.0) || f >= kSide) return -1;
  return static_cast<int>(f);
}

}  // namespace

void Drainage::index_shores() {
  lake_cells_.resize(lake_.size());
  for (size_t k = 0; k < lake_.size(); ++k) lake_cells_[k] = {lake_[k], lake_[k]};
  for (int r = 0; r < kSide; ++r) {
    for (int c = 0; c < kSide; ++c) {
      const size_t k = static_cast<size_t>(r) * kSide + c;
      if (static_cast<double>(lake_[k]) != kNoLake) continue;
      const double ground = raw_[k];
      double best_level = kNoLake;
      for (int rr = r - 1; rr <= r + 1; ++rr) {
        if (rr < 0 || rr >= kSide) continue;
        for (int cc = c - 1; cc <= c + 1; ++cc) {
          if (cc < 0 || cc >= kSide) continue;
          const double L = lake_[static_cast<size_t>(rr) * kSide + cc];
          if (L > best_level && ground >= L - 0.01) best_level = L;
        }
      }
      lake_cells_[k].wide = static_cast<float>(best_level);  // a lake level: an f32 already
    }
  }
}

double Drainage::lake_at(bool wide, double x, double z) const noexcept {
  const int c = cell_index(x), r = cell_index(z);
  if (c < 0 || r < 0) return kNoLake;
  const size_t k = static_cast<size_t>(r) * kSide + c;
  return wide ? lake_cells_[k].wide : lake_cells_[k].here;
}

double Drainage::lake_weight(double x, double z) const noexcept {
  const double gx = x * 0.03125 - 0.5, gz = z * 0.03125 - 0.5;
  const double fi = std::floor(gx), fj = std::floor(gz);
  const double fx = gx - fi, fz = gz - fj;
  auto w = [&](double i, double j) -> double {
    if (!(i >= 0.0 && i < kSide && j >= 0.0 && j < kSide)) return 0.0;
    const size_t k = static_cast<size_t>(j) * kSide + static_cast<size_t>(i);
    return lake_[k] > static_cast<float>(kNoLake) ? 1.0 : 0.0;
  };
  return (fx * w(fi + 1, fj + 1) + w(fi, fj + 1) * (1.0 - fx)) * fz +
         (1.0 - fz) * (w(fi + 1, fj) * fx + (1.0 - fx) * w(fi, fj));
}

std::optional<Drainage::Point> Drainage::lake_cell_near(double x, double z, double level) const noexcept {
  const double fc = std::floor(x / kCell), fr = std::floor(z / kCell);
  if (!(fc > -2.0 && fc < kSide + 1 && fr > -2.0 && fr < kSide + 1)) return std::nullopt;
  const int c = static_cast<int>(fc), r = static_cast<int>(fr);
  std::optional<Point> found;
  double nearest = 0.0;
  for (int rr = r - 1; rr <= r + 1; ++rr) {
    if (rr < 0 || rr >= kSide) continue;
    for (int cc = c - 1; cc <= c + 1; ++cc) {
      if (cc < 0 || cc >= kSide) continue;
      if (static_cast<double>(lake_[static_cast<size_t>(rr) * kSide + cc]) != level) continue;
      const double cx = cell_centre(cc), cz = cell_centre(rr);
      const double dist = js::math::hypot_v8(cx - x, cz - z);
      if (!found || dist < nearest) {
        found = Point{cx, cz};
        nearest = dist;
      }
    }
  }
  return found;
}

}  // namespace world
