#include "sim/world/shallows.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "common/processors.hpp"
#include "common/saturate.hpp"
#include "common/together.hpp"
#include "sim/world/world_gen.hpp"

namespace world {
namespace shallows {
namespace {

// Sample states.
constexpr uint8_t kDry = 0;      // untouched
constexpr uint8_t kWet = 1;      // wet and spreading
constexpr uint8_t kRim = 2;      // dry edge, surface placed below the ground
constexpr uint8_t kTooDeep = 3;  // flooded, but too deep to spread further
constexpr uint8_t kDrained = 4;

constexpr int kDx[8] = {-1, 0, 1, -1, 1, -1, 0, 1};
constexpr int kDz[8] = {-1, -1, -1, 0, 0, 1, 1, 1};

// Calls f(neighbour index) for each of the 8 neighbours inside the grid.
template <typename F>
inline void each_neighbour(size_t v, size_t n, F&& f) {
  const size_t row = v / n;
  const size_t col = v % n;
  for (int k = 0; k < 8; ++k) {
    if ((kDz[k] < 0 && row == 0) || (kDz[k] > 0 && row + 1 == n)) continue;
    if ((kDx[k] < 0 && col == 0) || (kDx[k] > 0 && col + 1 == n)) continue;
    const size_t r = static_cast<size_t>(static_cast<int64_t>(row) + kDz[k]);
    const size_t c = static_cast<size_t>(static_cast<int64_t>(col) + kDx[k]);
    f(r * n + c);
  }
}

// How far below its ground a sample's surface goes, next to water at `top`:
// the water's height above the ground mirrored below it, at least 0.01.
inline float dip(float ground, float top) noexcept {
  return ground >= top ? 0.01f : std::fmax(top - ground, 0.01f);
}

struct Record {
  size_t v;
  float m;  // lowest neighbouring wet surface
  float X;  // highest neighbouring wet surface
  uint8_t next;
};

}  // namespace

std::expected<Sheet, std::string> water_sheet(std::span<const float> heights,
                                              std::span<const float> surface_in,
                                              std::span<const uint8_t> wet, double step,
                                              uint32_t n, std::stop_token stop) {
  const uint64_t count = static_cast<uint64_t>(n) * n;
  if (heights.size() != count || surface_in.size() != count || wet.size() != count) {
    return std::unexpected("water sheet grid of " + std::to_string(n) + " needs " +
                           std::to_string(count) + " samples per array");
  }
  if (!(step > 0.0) || !std::isfinite(step)) {
    return std::unexpected("water sheet step must be a positive number");
  }
  const size_t N = static_cast<size_t>(count);
  const size_t side = n;
  // Passes that may flood; pass P + 1 only places rims.
  const uint64_t P = std::max<uint64_t>(1, common::saturate_round<uint64_t>(4.0 / step));
  // The drop below a wet neighbour's lowest ground that stops the water:
  // ground falling away that steeply is a slope the sheet would spill down.
  const float fall = static_cast<float>(step) * -0.05f;

  Sheet out;
  out.surface.assign(surface_in.begin(), surface_in.end());
  std::vector<float>& S = out.surface;
  std::vector<uint8_t> state(N);
  for (size_t i = 0; i < N; ++i) state[i] = wet[i] == 1 ? kWet : kDry;
  std::vector<uint8_t> flooded(N, 0);

  const auto stopped = []() -> std::expected<Sheet, std::string> {
    return std::unexpected(std::string("water sheet stopped"));
  };
  if (stop.stop_requested()) return stopped();
  std::vector<size_t> frontier, next;
  for (size_t v = 0; v < N; ++v) {
    if (v % side == 0 && stop.stop_requested()) return stopped();
    if (state[v] != kDry) continue;
    bool near = false;
    each_neighbour(v, side, [&](size_t r) { near = near || state[r] == kWet; });
    if (near) frontier.push_back(v);
  }

  std::vector<Record> records;
  for (uint64_t pass = 1; !frontier.empty(); ++pass) {
    if (stop.stop_requested()) return stopped();
    const bool rim_pass = pass > P;
    records.clear();
    for (size_t v : frontier) {
      if (state[v] != kDry) continue;
      float m = INFINITY, g = INFINITY, X = -INFINITY;
      bool any = false;
      each_neighbour(v, side, [&](size_t r) {
        if (state[r] != kWet) return;
        any = true;
        m = std::fmin(m, S[r]);
        X = std::fmax(X, S[r]);
        g = std::fmin(g, heights[r]);
      });
      if (!any || !std::isfinite(m)) continue;
      const float h = heights[v];
      const float depth = m - h;
      const bool blocked = depth <= 0.0f || !(h >= fall + g) || rim_pass;
      uint8_t to = kDry;
      if (!blocked) {
        if (depth < 0.6f) {
          to = kWet;
        } else if (depth < 1.2f) {
          to = kTooDeep;
        }
      }
      records.push_back({v, m, X, to});
    }
    next.clear();
    for (const Record& rec : records) {
      const size_t v = rec.v;
      if (rec.next == kDry) {
        S[v] = std::fmin(rec.m, heights[v] - dip(heights[v], rec.X));
        state[v] = kRim;
        continue;
      }
      S[v] = rec.m;
      state[v] = rec.next;
      flooded[v] = 1;
      if (rec.next == kWet) {
        each_neighbour(v, side, [&](size_t r) {
          if (state[r] == kDry) next.push_back(r);
        });
      }
    }
    std::sort(next.begin(), next.end());
    next.erase(std::unique(next.begin(), next.end()), next.end());
    frontier.swap(next);
    if (rim_pass) break;
  }

  // Drain what would spill: too-deep pockets cut off from spreading water,
  // and flooded samples standing above lower open ground or drained ground.
  std::vector<size_t> selected;
  std::vector<float> tops;
  for (uint64_t round = 0; round < P; ++round) {
    if (stop.stop_requested()) return stopped();
    selected.clear();
    for (size_t c = 0; c < N; ++c) {
      if (flooded[c] != 1) continue;
      bool pick = false;
      if (state[c] == kTooDeep) {
        bool wet_near = false;
        each_neighbour(c, side, [&](size_t r) { wet_near = wet_near || state[r] == kWet; });
        pick = !wet_near;
      } else {
        const float limit = fall + heights[c];
        each_neighbour(c, side, [&](size_t r) {
          if (pick || !(S[c] > heights[r])) return;
          pick = state[r] == kDrained ||
                 ((state[r] == kDry || state[r] == kRim) && heights[r] < limit);
        });
      }
      if (pick) selected.push_back(c);
    }
    if (selected.empty()) break;
    tops.clear();
    for (size_t c : selected) {
      float w = std::fmax(-INFINITY, S[c]);
      each_neighbour(c, side, [&](size_t r) {
        if (state[r] == kWet) w = std::fmax(w, S[r]);
      });
      tops.push_back(w);
    }
    for (size_t k = 0; k < selected.size(); ++k) {
      const size_t c = selected[k];
      S[c] = std::fmin(S[c], heights[c] - dip(heights[c], tops[k]));
      state[c] = kDrained;
      flooded[c] = 0;
    }
  }

  out.deep.assign(N, 0);
  for (size_t i = 0; i < N; ++i) {
    out.deep[i] = flooded[i] == 1 && S[i] - heights[i] > 0.15f ? 1 : 0;
  }
  return out;
}

}  // namespace shallows

namespace {

// Threads that share one tile's terrain queries: up to 4, fewer on a
// smaller machine.
size_t tile_threads() {
  static const size_t n = [] {
    const unsigned hw = common::usable_processors();
    return static_cast<size_t>(std::clamp(hw, 1u, 4u));
  }();
  return n;
}

}  // namespace

std::shared_ptr<const Shallows::Tile> Shallows::build_tile(const WorldGen& gen, int64_t tx,
                                                           int64_t tz) {
  // Below level 4 the terrain has no water, so no point can be wet.
  if (gen.level < 4) return nullptr;
  constexpr size_t W = kWindow;
  // Window origin: the tile's corner less the margin. Doubles keep extreme
  // (saturated) tile indices free of integer overflow; for any real
  // coordinate they are exact.
  const double ox = static_cast<double>(tx) * kTile - kMargin;
  const double oz = static_cast<double>(tz) * kTile - kMargin;
  std::vector<float> heights(W * W), surface(W * W);
  std::vector<uint8_t> wet(W * W);
  // The window's terrain queries are the whole cost of a miss, and a miss
  // usually happens inside the walker on the main thread: split the rows
  // across a few scoped threads. Each point is computed on its own, so the
  // split changes no value. Pads are ignored on the helpers exactly when
  // they are on the calling thread.
  const bool seed_only = SEED_ONLY != 0;
  auto fill = [&](size_t row0, size_t row1) {
    std::optional<SeedOnly> scope;
    if (seed_only && SEED_ONLY == 0) scope.emplace();
    for (size_t row = row0; row < row1; ++row) {
      const double z = oz + static_cast<double>(row);
      for (size_t col = 0; col < W; ++col) {
        const double x = ox + static_cast<double>(col);
        const Terrain t = gen.terrain(false, x, z);
        const double h = t.height;
        const double w = t.water;
        const bool is_wet = h - 0.05 < w && w > 0.0;
        const size_t i = row * W + col;
        heights[i] = static_cast<float>(h);
        wet[i] = is_wet ? 1 : 0;
        surface[i] = static_cast<float>(is_wet ? w : h - 3.0);
      }
    }
  };
  // Fixed bands of rows, one a thread; a band whose thread the system
  // refuses is filled by the threads it has.
  const size_t parts = tile_threads();
  common::together_each("zelk-shallows", static_cast<unsigned>(parts), parts,
                        [&](size_t p) { fill(W * p / parts, W * (p + 1) / parts); });
  bool any_wet = false;
  for (uint8_t v : wet) any_wet = any_wet || v != 0;
  if (!any_wet) return nullptr;
  auto sheet = shallows::water_sheet(heights, surface, wet, 1.0, static_cast<uint32_t>(W));
  if (!sheet) return nullptr;  // cannot happen: the window is well formed
  auto tile = std::make_shared<Tile>();
  bool reaches_dry = false;
  for (size_t r = 0; r < static_cast<size_t>(kSide); ++r) {
    for (size_t c = 0; c < static_cast<size_t>(kSide); ++c) {
      const size_t i = (r + kMargin) * W + (c + kMargin);
      const float s = sheet->surface[i];
      (*tile)[r * kSide + c] = s;
      reaches_dry = reaches_dry || (wet[i] == 0 && s > heights[i]);
    }
  }
  if (!reaches_dry) return nullptr;
  return tile;
}

double Shallows::level_over(const WorldGen& gen, double x, double z, double water) const {
  if (!std::isfinite(x) || !std::isfinite(z)) return water;
  const int64_t ix = common::saturate_floor<int64_t>(x);
  const int64_t iz = common::saturate_floor<int64_t>(z);
  const Key key{ix >> 5, iz >> 5};

  std::shared_ptr<const Tile> tile;
  if (SEED_ONLY != 0) {
    tile = build_tile(gen, key.x, key.z);
  } else {
    // Read the revision before building: a tile built while the pads change
    // is then either dropped at insertion or cleared by the next lookup.
    const uint64_t rev = gen.pads_rev();
    bool found = false;
    {
      std::lock_guard lock(mutex_);
      if (rev > pads_rev_) {
        tiles_.clear();
        pads_rev_ = rev;
      }
      auto it = tiles_.find(key);
      if (it != tiles_.end()) {
        tile = it->second;
        found = true;
      }
    }
    if (!found) {
      tile = build_tile(gen, key.x, key.z);
      std::lock_guard lock(mutex_);
      if (pads_rev_ == rev) {
        if (tiles_.size() >= kMaxTiles) tiles_.clear();
        tiles_.insert_or_assign(key, tile);
      }
    }
  }
  if (!tile) return water;

  const Tile& Q = *tile;
  const size_t row = static_cast<size_t>(iz & 31);
  const size_t col = static_cast<size_t>(ix & 31);
  const size_t L = row * kSide + col;
  const double fx = x - std::floor(x);
  const double fz = z - std::floor(z);
  const double a = static_cast<double>(Q[L + 1]) * fx + static_cast<double>(Q[L]) * (1.0 - fx);
  const double b =
      static_cast<double>(Q[L + 34]) * fx + static_cast<double>(Q[L + 33]) * (1.0 - fx);
  const double level = b * fz + (1.0 - fz) * a;
  return std::fmax(level, water);
}

size_t Shallows::size() const {
  std::lock_guard lock(mutex_);
  return tiles_.size();
}

}  // namespace world
