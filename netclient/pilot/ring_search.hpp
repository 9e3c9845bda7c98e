// Internal to the route planner: finds the first point of a sequence of
// search rings around a centre (the smallest ring first, then the lowest
// point number) that passes a test, with the rings' points shared out, a run
// of them at a time, to several threads while the caller waits. The answer
// is always the one a single thread walking the points in order would give:
// a point is passed over only when a point earlier in the order has already
// passed, and every earlier point has then been tested. The threads come
// from on_threads (share.hpp), which may run a run again on fewer threads
// when memory ran out.
//
// Point k of n on a ring of radius r lies at angle (k / n) * 2 pi.
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <optional>
#include <span>
#include <vector>

#include "netclient/pilot/share.hpp"

namespace pilot::detail {

struct XZ {
  double x = 0, z = 0;
};

struct Ring {
  double r = 0;  // radius
  double n = 0;  // number of points
};

// One search over the rings, shared by the threads that test its runs.
template <typename T>
class RingSearch {
 public:
  // Tells a test in progress whether its point still matters: false once a
  // point earlier in the order has passed, and the test may then give up
  // (its answer is not used).
  class Wanted {
   public:
    bool operator()() const noexcept { return run_ <= search_.first_.load(std::memory_order_relaxed); }

   private:
    friend class RingSearch;
    Wanted(const RingSearch& s, std::size_t run) : search_(s), run_(run) {}
    const RingSearch& search_;
    std::size_t run_;
  };

  RingSearch(XZ centre, std::span<const Ring> rings) : centre_(centre), rings_(rings.begin(), rings.end()) {
    for (std::size_t i = 0; i < rings_.size(); ++i) {
      for (double k = 0; k < rings_[i].n; k += kRun) runs_.push_back({i, k, std::min(k + kRun, rings_[i].n)});
    }
    found_.resize(runs_.size());
    first_.store(runs_.size());
  }
  RingSearch(const RingSearch&) = delete;
  RingSearch& operator=(const RingSearch&) = delete;

  // How many runs of points the search has: the tasks of on_threads.
  std::size_t runs() const noexcept { return runs_.size(); }

  // Tests the points of run i in order with `test` (point, unit direction
  // from the centre, Wanted) -> optional<T>, up to the first that passes,
  // unless a run before it holds a passing point. Runs may be tested in any
  // order and on any thread, and a run tested again (after a shortage)
  // comes out the same. `test` only reads what the threads share.
  template <typename Test>
  void run(std::size_t i, Test&& test) {
    const Run& run = runs_[i];
    const Ring& ring = rings_[run.ring];
    const Wanted wanted(*this, i);
    for (double k = run.k0; k < run.k1; ++k) {
      if (!wanted()) return;
      const double th = (k / ring.n) * (2 * std::numbers::pi);
      const double dx = std::cos(th), dz = std::sin(th);
      std::optional<T> v = test(XZ{centre_.x + ring.r * dx, centre_.z + ring.r * dz}, XZ{dx, dz}, wanted);
      if (!v || !wanted()) continue;
      found_[i] = std::move(v);
      std::size_t seen = first_.load();
      while (i < seen && !first_.compare_exchange_weak(seen, i)) {
      }
      return;
    }
  }

  // The first passing point's value; none when no point passed. Read once
  // every run has been tested.
  std::optional<T> result() {
    const std::size_t i = first_.load();
    if (i >= runs_.size()) return std::nullopt;
    return std::move(found_[i]);
  }

 private:
  // Runs of at most kRun points of one ring, in search order: what a thread
  // takes at a time.
  static constexpr double kRun = 32;
  struct Run {
    std::size_t ring;
    double k0, k1;
  };

  XZ centre_;
  std::vector<Ring> rings_;
  std::vector<Run> runs_;
  // The value of a run's first passing point, written only by the thread
  // that tests the run.
  std::vector<std::optional<T>> found_;
  std::atomic<std::size_t> first_{0};  // the earliest run known to hold a passing point
};

}  // namespace pilot::detail
