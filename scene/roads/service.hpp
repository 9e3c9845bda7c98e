// The road service: everything the engine class ZelkRoads does, without
// engine values. At most once a second `update` reads a snapshot of the
// replicated settlement state and, when it changed, starts a build on a
// worker thread; `take` collects the build, keeping per item its signature
// (so that the next build makes only what changed) and its bridge decks.
// The decks are answered for walking (`floor_at`, `decks`, `bridge_list`),
// the bare-ground grid the builds publish as windows and point values, and
// `preview` builds a road with its bridges for a line the player draws, at
// once on the calling thread (no route planning: country roads are only
// ever planned on the worker).
//
// A build that fails (memory that runs out, a worker that cannot start) is
// dropped by the poll that notices it (`ready`, `take` or `update`), which
// keeps its reason for `take_failure` and forgets the last snapshot's hash,
// so that a read starts a build again: the next one after a first failure,
// later ones only once the delay of a failure that lasts has passed
// (common/retry.hpp; no snapshot is read meanwhile, and a worker thread that
// cannot be started, or an update that runs out of memory reading the state
// or making the job, counts among those failures). A finished build ends
// the run of failures. A stopped build leaves no reason.
//
// Owned and called by one thread (the engine's main thread). The worker
// shares with it only `Shared`, and publishes its bare-ground grid into the
// process-wide slot (scene/scatter/bare.hpp) that the scatter reads too. The
// clock and the
// way jobs are started can be replaced, so that tests run the once-a-second
// rule and the job's life in milliseconds.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "common/background.hpp"
#include "common/retry.hpp"
#include "scene/roads/bare.hpp"
#include "scene/roads/build.hpp"
#include "scene/roads/records.hpp"
#include "scene/roads/mailbox.hpp"

namespace roads {

// What `take` hands over from a finished build.
struct Delivery {
  std::vector<Item> items;        // new or changed items
  std::vector<std::string> drop;  // ids the scripts should remove
  uint64_t villages = 0;
  uint64_t roads = 0;
  uint64_t bridges = 0;  // decks held after the delivery, the preview's included
  double ms = 0;
  double villages_ms = 0;
  double read_ms = 0;  // the last snapshot read
};

class Service {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using Spawn = common::background::Spawn;
  // The snapshot of the replicated state, or none while there is no decoded
  // state (called on the owner's thread, at most once per `update`).
  using Read = std::function<std::optional<Snap>()>;

  // With the steady clock and jobs on threads of their own ("zelk-roads")
  // that are let go of (common::background::named_spawn).
  Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;
  // Asks a running job to stop; never waits for it.
  ~Service();

  // The clock of the once-a-second rule and of the delays after failures.
  void set_clock(Clock clock) {
    retry_.set_clock(clock);
    clock_ = std::move(clock);
  }
  void set_spawn(Spawn spawn) { spawn_ = std::move(spawn); }

  // A new build context around `world` (nothing changes when it is null):
  // the items the scripts hold are forgotten, so that the next build
  // delivers every item again. A build in flight for the previous world is
  // collected by `take` but never applied, and a delivery waiting to be let
  // go of is dropped.
  void setup(std::shared_ptr<const world::WorldGen> world);
  void setup(std::shared_ptr<Shared> shared);

  // A poll that notices a failed build (a finished one is held for `ready`
  // to deliver; never allocates), then the once-a-second read and the start
  // of a build (nothing while a build runs, waits to be delivered or to be
  // let go of, nor while the retry holds builds back). The state's hash is
  // kept only once its build has started. The error, with its count among
  // the failures in a row, when the build could not start: "failed to spawn
  // thread: " and the system's text when the worker was refused, "out of
  // memory" when this thread ran short reading the state or making the job
  // (no job is recorded nor hash kept; the same state starts a build at a
  // later read, once the retry allows).
  std::expected<void, common::FailureNote> update(const Read& read);
  // The finished build's delivery, held until `release`: null while no job
  // runs, while it runs, when it ended without a result, and when it was
  // made for another world. The items the scripts hold are counted as
  // theirs only at `release`, so an owner that could not hand the delivery
  // on finds it again, whole ("bridges" counts the decks as they would be
  // after it, the preview's as they are now). Throws std::bad_alloc when
  // memory runs out on this thread, keeping the finished build (or its
  // delivery) for the next call: the same state is not built again, so a
  // build lost here would leave the roads as they were until the villages
  // change.
  const Delivery* ready();
  // Lets go of the delivery `ready` found: its items and drops become what
  // the scripts hold (nothing without one). What it copies is made before
  // anything held changes: when memory runs out the delivery stays held and
  // nothing changed (the decks are the old ones, whole), and the next
  // release or take makes it theirs, whole.
  void release();
  // The finished build, once: `ready`, then moved out and let go of (it
  // throws as `ready` and `release` do, keeping the build).
  std::optional<Delivery> take();
  // Why the last build a poll dropped ended without a result, with its
  // count among the failures in a row, once; an empty reason when none
  // failed since the last call, or it was stopped.
  common::FailureNote take_failure() { return std::exchange(failure_, {}); }

  // A window of the process-wide grid (none without a grid, or when `force`
  // is false and no grid was published since the last window). The grid
  // counts as seen only once its window is made (memory that runs out
  // leaves it unseen).
  std::optional<BareWindow> bare_window(double x, double z, int64_t n, bool force);
  // The window just answered could not be handed on (the engine had no
  // room for it): its grid counts as unseen again, so that the next window
  // answers it without `force`.
  void bare_not_handed() noexcept;
  // The grid's value at the point, 0..1; 0 without a grid.
  double bare_at(double x, double z) const;
  // The highest deck surface over the point, NaN off every deck.
  double floor_at(double x, double z) const;
  // Every deck, seven numbers each (x0, z0, x1, z1, y0, y1, arch).
  std::vector<double> decks() const;
  // Every deck, x0, z0, x1, z1 as 32-bit floats.
  std::vector<float> bridge_list() const;
  // The road and bridges of a drawn line (id "preview"), whose decks replace
  // the previous preview's; none without a world or with fewer than 2
  // points.
  std::optional<Item> preview(std::span<const XZ> line);

  // ---- state, for tests and the engine class ----
  // A build runs, or waits to be delivered or let go of.
  bool busy() const noexcept { return job_.has_value() || finished_.has_value(); }
  const std::shared_ptr<Shared>& shared() const noexcept { return shared_; }
  const common::Retry& retry() const noexcept { return retry_; }
  uint64_t last_hash() const noexcept { return last_hash_; }
  double read_ms() const noexcept { return read_ms_; }
  const Signatures& sigs() const noexcept { return sigs_; }
  const std::map<std::string, std::vector<Bridge>>& decks_by_item() const noexcept { return decks_; }

 private:
  struct Job {
    Receiver<Built> receiver;
    std::shared_ptr<Shared> shared;  // the world it was started for
    std::stop_source stop;
    std::optional<Built> built;  // received for the current world, not yet delivered
  };
  // `update` but for its shortage: whatever throws leaves nothing kept.
  std::expected<void, common::FailureNote> start_due(const Read& read);
  void forget_moved_pads();
  // Notices a finished job without allocating: its build is kept in the job
  // (dropped when made for another world), or its failure's reason taken.
  void poll();
  // `poll`, then the delivery of a received build into `finished_`. When
  // the delivery cannot be made (memory that runs out) it throws with the
  // build still held in the job and nothing else changed.
  void collect();
  // The delivery of a build for the current world, against what the scripts
  // hold now; changes nothing, and takes the build's items only once all
  // that can fail is done.
  Delivery deliver(Built& built) const;
  // Makes a delivery's items and drops what the scripts hold: all of it,
  // or (memory running out) nothing.
  void apply(const Delivery& d);

  Clock clock_;
  Spawn spawn_;

  std::optional<Job> job_;
  std::optional<Delivery> finished_;  // collected, not yet let go of
  common::FailureNote failure_;
  common::Retry retry_;
  std::optional<std::chrono::steady_clock::time_point> next_read_;
  Signatures sigs_;
  std::map<std::string, std::vector<Bridge>> decks_;
  std::shared_ptr<Shared> shared_;
  uint64_t last_hash_ = 0;
  uint64_t bare_seen_ = 0;
  uint64_t bare_handed_ = 0;  // bare_seen_ before the last window answered
  uint64_t pads_rev_ = 0;
  std::shared_ptr<const world::Pads> pads_;
  double read_ms_ = 0;
};

}  // namespace roads
