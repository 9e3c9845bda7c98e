/*
 * Plans a road as a least-cost walk over a square grid and turns the cells into a smooth, evenly
 * spaced line. plan_road calls plan, which runs attempt and, when asked to retry, calls itself
 * with a wider margin or without the hex test. attempt marks refused cells, consults the shared
 * RoadCache, then samples terrain, searches, traces the path back and shapes it. Marking must
 * precede the lookup because the refused hexes are part of the cache key. A cancelled plan stores
 * nothing and plan_road answers with the straight line.
 */
#include "sim/settlement/roads.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <unordered_map>

#include "common/stop.hpp"
#include "sim/js/math.hpp"
#include "sim/js/number.hpp"
#include "sim/js/text.hpp"
#include "sim/map/hex.hpp"
#include "tables/tables.hpp"

namespace settlement::roads {

namespace {

using js::math::hypot_v8;

// Ground below this height counts as water even where no water surface covers it.
constexpr double kLand = 0.6;
constexpr double kShallowDepth = 0.5;
// Larger than the distances that arise from land, yet small enough that adding a chamfer step
// still fits in int32_t.
constexpr int32_t kWaterSeed = 1073741824;  // 2^30: not yet reached from land
constexpr int32_t kChamferStraight = 3;
constexpr int32_t kChamferDiagonal = 4;
constexpr double kDiagonal = 1.4142135623730951;
constexpr double kSlopeWeight = 60;
constexpr double kSteep = 0.3;
constexpr double kSteepWeight = 600;
constexpr double kWaterWeight = 4;
constexpr double kShallowWeight = 6;
constexpr double kDeepWeight = 12;
// In chamfer units, 3 per straight cell: a value above 11 means at least 12, such as four straight
// cells or three diagonal ones from land.
constexpr int32_t kDeepWater = 11;
constexpr double kSpacing = 3.0;
constexpr int kSmoothPasses = 3;
// Retries nest at most this deep: the detour margin, the ellipse margin,
// then no test. Each retry widens the margin to one it will not widen again
// or drops the test, so the bound only guards against a broken invariant.
constexpr int kMaxRetryDepth = 3;

// Neighbour steps in search order: (column step, row step).
constexpr int kSteps[8][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {1, -1}, {-1, 1}, {-1, -1}};

std::vector<RoadPoint> straight(double ax, double az, double bx, double bz) { return {{ax, az}, {bx, bz}}; }

// An empty callback means the planning cannot be cancelled.
bool asked(const Cancelled& cancelled) { return cancelled && cancelled(); }

// A grid-sized list, its memory touched a slice at a time with `cancelled`
// asked between slices (the widest grid's lists are tens of megabytes);
// false, the list left empty, when cancelled.
template <typename T>
bool fill(std::vector<T>& v, std::size_t n, T value, const Cancelled& cancelled) {
  return common::fill_in_slices(v, n, value, [&cancelled] { return asked(cancelled); });
}

// Per-call memo of the hex test, keyed by the hex's coordinates (whole
// numbers, never -0, so equal keys mean equal hex keys).
struct HexId {
  uint64_t q, r;
  bool operator==(const HexId&) const = default;
};
struct HexIdHash {
  std::size_t operator()(const HexId& h) const noexcept {
    // The multiplication makes the hash depend on which coordinate is which; a plain XOR would
    // send each hex with equal q and r to 0.
    return std::hash<uint64_t>{}(h.q * 0x9E3779B97F4A7C15ull ^ h.r);
  }
};

// Answers from the last hex first, then from the map, and only then runs the test. Each refused
// hex is therefore listed once, when first met. The test and the list are held by reference and
// must outlive the memo.
class BlockMemo {
 public:
  BlockMemo(const HexTest& pass, std::vector<std::string>& blocked) : pass_(pass), blocked_(blocked) {}

  bool open_at(double x, double z) {
    const map::hex::Hex hex = map::hex::world_to_hex(x, z);
    const HexId id{std::bit_cast<uint64_t>(hex.q), std::bit_cast<uint64_t>(hex.r)};
    if (have_last_ && id == last_) return last_open_;
    bool open;
    if (const auto it = memo_.find(id); it != memo_.end()) {
      open = it->second;
    } else {
      std::string key = map::hex::hex_key(hex.q, hex.r);
      open = pass_(key);
      memo_.emplace(id, open);
      if (!open) blocked_.push_back(std::move(key));
    }
    have_last_ = true;
    last_ = id;
    last_open_ = open;
    return open;
  }

 private:
  const HexTest& pass_;
  std::vector<std::string>& blocked_;
  std::unordered_map<HexId, bool, HexIdHash> memo_;
  bool have_last_ = false;
  HexId last_{};
  bool last_open_ = false;
};

// Marks the cells whose centre or any of the four half-cell probes lies on a
// hex the test refuses; collects the refused hex keys, sorted. Gives up once
// `cancelled` answers true (asked once a row).
void mark_blocked(detail::Grid& grid, const HexTest& pass, std::vector<std::string>& blocked_hexes,
                  const Cancelled& cancelled) {
  BlockMemo memo(pass, blocked_hexes);
  const double half = 0.5 * grid.c;
  for (uint32_t row = 0; row < grid.h; ++row) {
    if (asked(cancelled)) return;
    for (uint32_t col = 0; col < grid.w; ++col) {
      const double x = col * grid.c + grid.x0;
      const double z = row * grid.c + grid.z0;
      // The probes stop at the first refusal, so a hex touched only by the remaining probes of
      // that cell is not listed on its account.
      const bool open = memo.open_at(x, z) && memo.open_at(x + half, z) && memo.open_at(x - half, z) &&
                        memo.open_at(x, z + half) && memo.open_at(x, z - half);
      if (!open) grid.blocked[static_cast<std::size_t>(row) * grid.w + col] = 1;
    }
  }
  // Sorting makes the cache key independent of the order in which the grid met the hexes. A
  // cancelled pass leaves the list unsorted, so the caller must ask again before using it.
  std::sort(blocked_hexes.begin(), blocked_hexes.end());
}

// Holds references only, so it must not outlive the plan_road call that builds it.
struct Plan {
  const TerrainView& terrain;
  uint32_t seed;
  RoadCache& cache;
  const Cancelled& cancelled;
};

// None when the planning was cancelled.
std::optional<std::vector<RoadPoint>> plan(const Plan& ctx, const HexTest& pass, double ax, double az, double bx,
                                           double bz, double margin, int depth);

// What a planning attempt decided, once its grid is released.
struct Outcome {
  std::vector<RoadPoint> road;
  bool retry = false;
  bool keep_test = true;
  bool cancelled = false;  // given up half way: nothing to keep
  double retry_margin = 0;
  std::string key;
};

// Makes one try at a fixed margin. It never recurses itself: it reports a wanted retry in the
// Outcome, so that its large grid lists are freed before plan starts the next try.
Outcome attempt(const Plan& ctx, const HexTest& pass, double ax, double az, double bx, double bz, double margin,
                int depth) {
  Outcome out;
  const double c = tables::tables().buildings.COUNTRY_ROAD.cell;
  const double detour = tables::tables().buildings.COUNTRY_ROAD.detourMargin;
  const double cells = detail::grid_cells(ax, az, bx, bz, margin, c);
  // The count is checked as a double before the narrowing casts below, so huge or non-finite input
  // ends in a straight line instead of an unbounded allocation. The negated form also refuses NaN.
  if (!std::isfinite(ax) || !std::isfinite(az) || !std::isfinite(bx) || !std::isfinite(bz) ||
      !std::isfinite(margin) || !(cells >= 1 && cells <= kMaxGridCells)) {
    out.road = straight(ax, az, bx, bz);
    return out;
  }

  detail::Grid grid;
  grid.c = c;
  grid.x0 = js::min(ax, bx) - margin;
  grid.z0 = js::min(az, bz) - margin;
  // The extra 1 counts the closing column: ends 100 apart with margin 50 and cell 8 span 200, or
  // 25 steps, which need 26 columns. Must agree with grid_cells.
  grid.w = static_cast<uint32_t>(std::ceil((std::fabs(ax - bx) + 2 * margin) / c) + 1);
  grid.h = static_cast<uint32_t>(std::ceil((std::fabs(az - bz) + 2 * margin) / c) + 1);
  const double sc = js::round((ax - grid.x0) / c);
  const double sr = js::round((az - grid.z0) / c);
  const double gc = js::round((bx - grid.x0) / c);
  const double gr = js::round((bz - grid.z0) / c);
  const auto inside = [&](double col, double row) { return col >= 0 && col < grid.w && row >= 0 && row < grid.h; };
  // A negative margin can put the ends outside their own grid.
  if (!inside(sc, sr) || !inside(gc, gr)) {
    out.road = straight(ax, az, bx, bz);
    return out;
  }
  const auto s = static_cast<uint32_t>(sr * grid.w + sc);
  const auto g = static_cast<uint32_t>(gr * grid.w + gc);
  const std::size_t n = grid.cells();

  std::vector<std::string> blocked_hexes;
  if (!fill(grid.blocked, n, uint8_t{0}, ctx.cancelled)) {
    out.cancelled = true;
    return out;
  }
  if (pass) mark_blocked(grid, pass, blocked_hexes, ctx.cancelled);
  if (asked(ctx.cancelled)) {
    out.cancelled = true;
    return out;
  }
  // Ends, margin and refused hexes all enter the key, so a change of territory that alters the
  // refused hexes leads to a different entry.
  out.key = road_key(ctx.seed, ax, az, bx, bz, margin, blocked_hexes);
  if (auto hit = ctx.cache.find(out.key)) {
    out.road = std::move(*hit);
    return out;
  }

  detail::fill_terrain(grid, ctx.terrain, ctx.cancelled);
  const std::vector<int32_t> pred =
      asked(ctx.cancelled) ? std::vector<int32_t>() : detail::search(grid, s, g, ctx.cancelled);
  // The search may have stopped half way. This relies on the callback still answering true once it
  // has done so; otherwise a partial result would be taken for a finished one.
  if (asked(ctx.cancelled)) {
    out.cancelled = true;
    return out;
  }
  const bool can_retry = depth < kMaxRetryDepth;

  // An unreached goal is worth a retry only if hexes were refused, since nothing else closes a
  // cell. With margin 100, detour 400 and an ellipse margin of 700, the tries use 100, 400 and
  // 700, then 700 without the test. A goal equal to the start has no predecessor either and needs
  // no retry.
  if (g != s && pred[g] < 0 && !blocked_hexes.empty() && can_retry) {
    out.retry = true;
    if (detour > margin) {
      out.retry_margin = detour;
    } else {
      const double e = detail::ellipse_margin(ax, az, bx, bz, c);
      if (e > margin) {
        out.retry_margin = e;
      } else {
        out.retry_margin = margin;
        out.keep_test = false;
      }
    }
    return out;
  }

  // The cell path from s to g, checked for deep water and cliffs.
  std::vector<RoadPoint> path;
  bool rough = false;
  int64_t cur = g;
  // Follows predecessors from the goal until the start's -1. The guard bounds the walk should the
  // links ever form a loop. An unreached goal yields a single point, which shape turns into a
  // straight line.
  for (std::size_t guard = 0; cur >= 0 && guard <= n; ++guard) {
    const auto u = static_cast<uint32_t>(cur);
    const uint32_t col = u % grid.w;
    const uint32_t row = u / grid.w;
    path.push_back({col * c + grid.x0, row * c + grid.z0});
    const int32_t p = pred[u];
    // The start cell is exempt: it has no step leading into it, and a wider grid would not change
    // the water under it.
    if (u != s) {
      if (grid.water[u] > kDeepWater) rough = true;
      if (p >= 0) {
        const auto pu = static_cast<uint32_t>(p);
        const bool diagonal = pu % grid.w != col && pu / grid.w != row;
        const double base = diagonal ? kDiagonal * c : c;
        const double grade =
            std::fabs(static_cast<double>(grid.surface[u]) - static_cast<double>(grid.surface[pu])) / base;
        // A rise of 3 over a straight cell of 8 is a grade of 0.375 and marks the path rough.
        if (grade > kSteep) rough = true;
      }
    }
    cur = p;
  }
  std::reverse(path.begin(), path.end());
  // Rough paths get one chance on the wider grid. Once margin has reached detour, the rough path
  // is accepted.
  if (rough && detour > margin && can_retry) {
    out.retry = true;
    out.retry_margin = detour;
    return out;
  }
  // The trace was reversed above, so its front is the cell of a, as shape expects.
  out.road = detail::shape(std::move(path), {ax, az}, {bx, bz});
  ctx.cache.store(out.key, out.road);
  return out;
}

std::optional<std::vector<RoadPoint>> plan(const Plan& ctx, const HexTest& pass, double ax, double az, double bx,
                                           double bz, double margin, int depth) {
  Outcome out = attempt(ctx, pass, ax, az, bx, bz, margin, depth);
  if (out.cancelled) return std::nullopt;
  if (!out.retry) return std::move(out.road);
  // The attempt's grid is gone by now, so a wider retry does not stack on it.
  static const HexTest kNoTest;
  // Both choices are lvalues of the same type, so the test is passed on by reference and not
  // copied.
  std::optional<std::vector<RoadPoint>> road =
      plan(ctx, out.keep_test ? pass : kNoTest, ax, az, bx, bz, out.retry_margin, depth + 1);
  // Also files the retry's road under this narrower attempt's key, so the same request later hits
  // at its first lookup without repeating the failed search.
  if (road) ctx.cache.store(out.key, *road);
  return road;
}

}  // namespace

// ---- RoadCache --------------------------------------------------------------

std::optional<std::vector<RoadPoint>> RoadCache::find(std::string_view key) const {
  // The road is copied out while the lock is held, so a later store cannot change what the caller
  // received.
  const std::lock_guard lock(mutex_);
  for (const auto& [k, road] : entries_) {
    if (k == key) return road;
  }
  return std::nullopt;
}

void RoadCache::store(std::string_view key, std::vector<RoadPoint> road) {
  const std::lock_guard lock(mutex_);
  // The front is the oldest insertion: new entries are appended, and a replaced road keeps its
  // place. Lookups do not refresh an entry's age.
  if (entries_.size() >= kCapacity) entries_.erase(entries_.begin());
  for (auto& [k, value] : entries_) {
    if (k == key) {
      value = std::move(road);
      return;
    }
  }
  entries_.emplace_back(std::string(key), std::move(road));
}

std::size_t RoadCache::size() const {
  const std::lock_guard lock(mutex_);
  return entries_.size();
}

std::vector<std::string> RoadCache::keys() const {
  const std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& entry : entries_) out.push_back(entry.first);
  return out;
}

// ---- Planning ---------------------------------------------------------------

std::string road_key(uint32_t seed, double ax, double az, double bx, double bz, double margin,
                     std::span<const std::string> blocked) {
  // Ends are written to one decimal, so 100.01 and 100.04 both become "100.0" and share an entry.
  // The caller must pass the blocked keys in sorted order, because they are joined as given.
  std::string key = std::to_string(seed);
  key += ':';
  key += js::to_fixed(ax, 1);
  key += ',';
  key += js::to_fixed(az, 1);
  key += ':';
  key += js::to_fixed(bx, 1);
  key += ',';
  key += js::to_fixed(bz, 1);
  key += ':';
  js::push_num(key, margin);
  key += ':';
  for (std::size_t i = 0; i < blocked.size(); ++i) {
    if (i > 0) key += ';';
    key += blocked[i];
  }
  return key;
}

std::vector<RoadPoint> plan_road(const TerrainView& terrain, uint32_t seed, RoadCache& cache,
                                 const HexTest& pass, double ax, double az, double bx, double bz, double margin,
                                 const Cancelled& cancelled) {
  const Plan ctx{terrain, seed, cache, cancelled};
  std::optional<std::vector<RoadPoint>> road = plan(ctx, pass, ax, az, bx, bz, margin, 0);
  // This fallback is not cached, so asking again later plans the road properly.
  if (!road) return straight(ax, az, bx, bz);
  return std::move(*road);
}

std::vector<RoadPoint> plan_road(const world::WorldGen& world, RoadCache& cache, const HexTest& pass, double ax,
                                 double az, double bx, double bz, double margin, const Cancelled& cancelled) {
  const WorldTerrain terrain(world);
  return plan_road(terrain, world.seed, cache, pass, ax, az, bx, bz, margin, cancelled);
}

namespace detail {

double grid_cells(double ax, double az, double bx, double bz, double margin, double c) {
  const double w = std::ceil((std::fabs(ax - bx) + 2 * margin) / c) + 1;
  const double h = std::ceil((std::fabs(az - bz) + 2 * margin) / c) + 1;
  // The negated tests catch NaN as well as sides below 1; the 0 returned makes attempt fall back
  // to a straight line.
  if (!(w >= 1) || !(h >= 1)) return 0;
  return w * h;
}

CellGround cell_ground(const TerrainView::Surface& s) noexcept {
  const double surface = js::max(s.height, s.water);
  CellGround out;
  out.surface = static_cast<float>(surface);
  // Height 0.5 with water 0 is water of depth 0, hence shallow; height 1 with water 2 has depth 1,
  // hence deep. A dry cell is never shallow.
  out.water = s.height < kLand || s.water > s.height;
  out.shallow = out.water && surface - s.height < kShallowDepth;
  return out;
}

// Samples each cell, then replaces the water seeds with approximate distances to land in two
// sweeps. On cancellation it returns with the grid incomplete, so the caller must ask before using
// it.
void fill_terrain(Grid& grid, const TerrainView& terrain, const Cancelled& cancelled) {
  const std::size_t n = grid.cells();
  const uint32_t w = grid.w;
  const uint32_t h = grid.h;
  if (!fill(grid.surface, n, 0.0f, cancelled) || !fill(grid.water, n, int32_t{0}, cancelled) ||
      !fill(grid.shallow, n, uint8_t{0}, cancelled))
    return;
  for (uint32_t row = 0; row < h; ++row) {
    if (asked(cancelled)) return;
    for (uint32_t col = 0; col < w; ++col) {
      const std::size_t i = static_cast<std::size_t>(row) * w + col;
      const CellGround ground = cell_ground(terrain.surface(col * grid.c + grid.x0, row * grid.c + grid.z0));
      grid.surface[i] = ground.surface;
      if (ground.water) {
        grid.water[i] = kWaterSeed;
        grid.shallow[i] = ground.shallow ? 1 : 0;
      }
    }
  }
  // The first sweep carries distances right and down, the second left and up; land may lie on
  // either side, so both are needed. A row of land, three water cells and land becomes 0 3 6 9 0,
  // then 0 3 6 3 0. Without land on the grid the seeds remain.
  std::vector<int32_t>& d = grid.water;
  for (uint32_t row = 0; row < h; ++row) {
    for (uint32_t col = 0; col < w; ++col) {
      const std::size_t i = static_cast<std::size_t>(row) * w + col;
      if (d[i] == 0) continue;
      if (col > 0) d[i] = std::min(d[i], d[i - 1] + kChamferStraight);
      if (row > 0) {
        d[i] = std::min(d[i], d[i - w] + kChamferStraight);
        if (col > 0) d[i] = std::min(d[i], d[i - w - 1] + kChamferDiagonal);
        if (col < w - 1) d[i] = std::min(d[i], d[i - w + 1] + kChamferDiagonal);
      }
    }
  }
  for (uint32_t row = h; row-- > 0;) {
    for (uint32_t col = w; col-- > 0;) {
      const std::size_t i = static_cast<std::size_t>(row) * w + col;
      if (d[i] == 0) continue;
      if (col < w - 1) d[i] = std::min(d[i], d[i + 1] + kChamferStraight);
      if (row < h - 1) {
        d[i] = std::min(d[i], d[i + w] + kChamferStraight);
        if (col < w - 1) d[i] = std::min(d[i], d[i + w + 1] + kChamferDiagonal);
        if (col > 0) d[i] = std::min(d[i], d[i + w - 1] + kChamferDiagonal);
      }
    }
  }
}

void OpenHeap::push(double priority, uint32_t cell) {
  items_.push_back({priority, cell});
  std::size_t i = items_.size() - 1;
  while (i > 0) {
    const std::size_t parent = (i - 1) / 2;
    // Only a strictly smaller priority rises. Ties thus resolve the same way on each run, which
    // keeps the chosen road repeatable.
    if (!(items_[i].priority < items_[parent].priority)) break;
    std::swap(items_[i], items_[parent]);
    i = parent;
  }
}

// The heap must not be empty. The last entry replaces the root and sinks towards the smaller
// child, the left one on a tie.
OpenHeap::Entry OpenHeap::pop() {
  const Entry top = items_.front();
  items_.front() = items_.back();
  items_.pop_back();
  const std::size_t n = items_.size();
  std::size_t i = 0;
  for (;;) {
    std::size_t m = i;
    const std::size_t left = 2 * i + 1;
    const std::size_t right = 2 * i + 2;
    if (left < n && items_[m].priority > items_[left].priority) m = left;
    if (right < n && items_[m].priority > items_[right].priority) m = right;
    if (m == i) break;
    std::swap(items_[i], items_[m]);
    i = m;
  }
  return top;
}

// A* from s to g. Returns each cell's predecessor, or -1 for the start and for cells not reached;
// cancelled early, the list is empty or partial.
std::vector<int32_t> search(const Grid& grid, uint32_t s, uint32_t g, const Cancelled& cancelled) {
  const std::size_t n = grid.cells();
  const uint32_t w = grid.w;
  const double c = grid.c;
  std::vector<float> cost;
  std::vector<int32_t> pred;
  std::vector<uint8_t> closed;
  if (!fill(cost, n, std::numeric_limits<float>::infinity(), cancelled) || !fill(pred, n, int32_t{-1}, cancelled) ||
      !fill(closed, n, uint8_t{0}, cancelled))
    return {};
  const double gcol = g % w;
  const double grow = g / w;
  // Straight distance in cells. Each step costs at least its own length, so this distance times c
  // does not overestimate the remaining cost, and the search may stop when the goal is taken from
  // the heap.
  const auto heuristic = [&](uint32_t cell) {
    return hypot_v8(static_cast<double>(cell % w) - gcol, static_cast<double>(cell / w) - grow);
  };
  OpenHeap open;
  cost[s] = 0;
  open.push(heuristic(s) * c, s);
  for (std::size_t taken = 1; !open.empty(); ++taken) {
    if (taken % kCancelEvery == 0 && asked(cancelled)) break;
    const uint32_t u = open.pop().cell;
    // A cell is pushed again when its cost improves instead of being moved within the heap, so
    // outdated duplicates surface later and are skipped here.
    if (closed[u]) continue;
    closed[u] = 1;
    if (u == g) break;
    const int64_t ucol = u % w;
    const int64_t urow = u / w;
    for (const auto& step : kSteps) {
      const int64_t ncol = ucol + step[0];
      const int64_t nrow = urow + step[1];
      // Signed 64-bit positions let a step off the left or top edge show up as -1 instead of
      // wrapping to a large index.
      if (ncol < 0 || nrow < 0 || ncol >= w || nrow >= grid.h) continue;
      const auto next = static_cast<uint32_t>(nrow * w + ncol);
      if (closed[next]) continue;
      // The goal may be entered even when blocked, and the start is never checked, so an end on a
      // refused hex can still be connected.
      if (grid.blocked[next] && next != g) continue;
      const bool diagonal = step[0] != 0 && step[1] != 0;
      // A diagonal may brush past one blocked cell but not squeeze between two, which would cross
      // a closed border at its corner.
      if (diagonal && grid.blocked[static_cast<std::size_t>(urow * w + ncol)] &&
          grid.blocked[static_cast<std::size_t>(nrow * w + ucol)])
        continue;
      const double base = diagonal ? kDiagonal * c : c;
      const double grade =
          std::fabs(static_cast<double>(grid.surface[next]) - static_cast<double>(grid.surface[u])) / base;
      // With a straight step of 10 and a rise of 4 the grade is 0.4: (0.16 * 60 + 1) * 10 = 106,
      // and the steep surcharge adds 10 * 0.1 * 0.1 * 600 = 60, for 166 in total.
      double step_cost = (grade * grade * kSlopeWeight + 1) * base;
      if (grade > kSteep) step_cost += ((base * (grade - kSteep)) * (grade - kSteep)) * kSteepWeight;
      const int32_t water = grid.water[next];
      if (water != 0) {
        // Cells away from the shore: distance 3 gives 0, so only the shallow or deep weight
        // applies. Distance 9 gives 2, and a deep cell there adds (4 * 4 + 12) = 28 times the step
        // length.
        const double out = water / 3.0 - 1;
        step_cost += base * ((out * out) * kWaterWeight + (grid.shallow[next] ? kShallowWeight : kDeepWeight));
      }
      const double reached = step_cost + static_cast<double>(cost[u]);
      // Equal cost keeps the earlier predecessor, so the order of kSteps helps decide between
      // equally good roads.
      if (static_cast<double>(cost[next]) > reached) {
        cost[next] = static_cast<float>(reached);
        pred[next] = static_cast<int32_t>(u);
        open.push(reached + heuristic(next) * c, next);
      }
    }
  }
  return pred;
}

double ellipse_margin(double ax, double az, double bx, double bz, double c) {
  const double d = hypot_v8(bx - ax, bz - az);
  const double span = 1.6 * d + 320;
  // Half the ellipse's minor axis, rounded up to whole cells with one to spare: for d = 0 and c =
  // 8, 320 / 2 = 160 gives 21 cells, or 168. The ellipse's reach past either end is no larger, so
  // one margin covers all sides.
  return std::ceil((std::sqrt(span * span - d * d) * 0.5) / c + 1) * c;
}

std::vector<RoadPoint> shape(std::vector<RoadPoint> path, RoadPoint a, RoadPoint b) {
  if (path.size() < 2) {
    path = {a, b};
  } else {
    // The traced ends are cell positions; replacing them makes the road start and finish exactly
    // at the requested points.
    path.front() = a;
    path.back() = b;
  }
  // Each pass cuts the corners, putting points at a quarter and three quarters of each segment and
  // keeping both ends. The count doubles per pass: 5 points become 10, 20, then 40.
  for (int pass = 0; pass < kSmoothPasses; ++pass) {
    std::vector<RoadPoint> next;
    next.reserve(path.size() * 2);
    next.push_back(path.front());
    for (std::size_t i = 1; i < path.size(); ++i) {
      const RoadPoint& p = path[i - 1];
      const RoadPoint& q = path[i];
      next.push_back({p.x * 0.75 + q.x * 0.25, p.z * 0.75 + q.z * 0.25});
      next.push_back({p.x * 0.25 + q.x * 0.75, p.z * 0.25 + q.z * 0.75});
    }
    next.push_back(path.back());
    path = std::move(next);
  }
  std::vector<RoadPoint> out;
  out.push_back(path.front());
  // Distance walked since the last emitted point. After two segments of length 2, the first emits
  // nothing and leaves 2, the second emits at 1 and leaves 1, so the next point falls 2 into the
  // third.
  double carry = 0;
  for (std::size_t i = 1; i < path.size(); ++i) {
    const RoadPoint& p = path[i - 1];
    const RoadPoint& q = path[i];
    const double dx = q.x - p.x;
    const double dz = q.z - p.z;
    const double len = hypot_v8(dx, dz);
    double t = kSpacing - carry;
    bool emitted = false;
    double last = 0;
    // carry stays below the spacing, so t starts above 0 and a segment of zero length skips the
    // loop and its division by len.
    while (t <= len) {
      out.push_back({p.x + (dx * t) / len, p.z + (dz * t) / len});
      emitted = true;
      last = t;
      t += kSpacing;
    }
    carry = emitted ? len - last : carry + len;
  }
  // The exact end is added whatever the carry, so the last gap can be shorter than the spacing.
  out.push_back(path.back());
  return out;
}

}  // namespace detail
}  // namespace settlement::roads
