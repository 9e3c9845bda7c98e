// The scatter streamer: the state behind the engine class ZelkScatter. It
// holds the world, the chunk cache shared with its rebuild jobs and the item
// queries, the depleted item keys and the streaming settings; `update`
// starts a background rebuild when the camera has moved far enough or
// something the scatter depends on changed, and `ready` / `release` (or
// `take`) collect a finished rebuild (and publish its tree trunks for the
// walker).
//
// Threads: owned and called by one thread (the engine's main thread). At
// most one rebuild runs at a time, on a worker thread of its own that sees
// only its job (shared references to the source, the cache, a snapshot of
// the depleted set and the trunk profiles, plain copies of the settings).
// `update` and `take` never wait for it, and neither does destroying the
// streamer: a rebuild still running is asked to stop (it checks between
// chunks) and ends on its own, holding its own references to what it reads,
// and its result is dropped. Its thread is let go of as soon as it starts,
// so that, like every thread of the library, it is stopped and joined when
// the library ends its threads (common/thread.hpp); a rebuild stopped there
// delivers nothing.
//
// A rebuild that fails (memory that runs out, a chunk worker that cannot
// start) is dropped by the poll that notices it (`ready`, `take` or
// `update`), which keeps its reason for `take_failure` and marks the
// scatter dirty, so that an `update` starts a rebuild again: the next one
// after a first failure, later ones only once the delay of a failure that
// lasts has passed (common/retry.hpp; a worker thread that cannot be started,
// and an update that runs out of memory making the job, count among those
// failures). A finished rebuild ends the run of failures. A stopped rebuild
// leaves no reason.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "common/retry.hpp"
#include "common/thread.hpp"
#include "scene/scatter/chunk_cache.hpp"
#include "scene/scatter/keys.hpp"
#include "scene/scatter/rebuild.hpp"
#include "scene/scatter/source.hpp"

namespace scene::scatter {

// A finished rebuild as the scripts receive it.
struct Taken {
  std::vector<Piece> pieces;                  // piece key -> instances
  std::vector<std::array<float, 6>> bounds;   // per piece: min x, y, z, max x, y, z of the origins
  int64_t trunks = 0;                         // trunk records (none without the trunk profiles)
  int64_t chunks = 0;
  int64_t items = 0;
  double ms = 0;
  uint32_t seed = 0;                          // the world the rebuild ran on
};

// Min and max of the instance origins (floats 3, 7, 11 of each whole
// instance), not-a-number values skipped; ±3.4028235e38 when none.
std::array<float, 6> origin_bounds(std::span<const float> values);

class Streamer {
 public:
  // Starts a worker thread running `body`, or fails with the system's text
  // when the thread cannot be started.
  using Spawn = common::StartThread;
  // The trunk profiles (null: none); called when a rebuild starts, whose
  // worker makes the walker's trunk set with them.
  using Profiles = std::function<std::shared_ptr<const trunks::Profiles>()>;

  struct Hooks {
    Profiles profiles;   // empty: no profiles
    Spawn spawn;         // empty: common::Thread::start, "zelk-scatter"
    unsigned workers = 0;  // chunk builders per rebuild; 0: the machine's parallelism
  };

  Streamer();
  explicit Streamer(Hooks hooks);
  ~Streamer();
  Streamer(const Streamer&) = delete;
  Streamer& operator=(const Streamer&) = delete;

  // Replaces the world (null: none) and starts afresh: a new empty chunk
  // cache (a job still running keeps the old cache and world, so chunks of
  // the old world never reach the new cache) and a rebuild on the next
  // `update`.
  void setup(std::shared_ptr<const Source> source);
  const std::shared_ptr<const Source>& source() const noexcept { return source_; }

  // The settings, stored as given; every call marks the scatter dirty.
  void set_shadow_reach(double m);
  void set_tree_detail(double m);
  void set_cast_reach(double m);
  void set_impostor_reach(double reach, double overlap, double lod_move, double far_reach);
  const Settings& settings() const noexcept { return settings_; }

  // Inserts (on) or removes (off) keys; dirty when any insertion was new or
  // any removal found its key. True when the set changed.
  bool set_depleted(std::span<const std::string> keys, bool on);
  std::size_t depleted_count() const noexcept { return depleted_.size(); }
  const KeySet& depleted() const noexcept { return depleted_; }

  // Starts a rebuild when needed (after a poll, as `ready`) and when the
  // retry allows. The camera's cell and position, and the changes it
  // answers, are marked built only once the rebuild's job has started. The
  // error, with its count among the failures in a row, when it could not
  // start: "failed to spawn thread: " and the system's text when the worker
  // was refused, "out of memory" when this thread ran short making the job.
  // Nothing is then marked, so that a later update with the camera still
  // starts it once the retry allows.
  std::expected<void, common::FailureNote> update(double x, double z);
  // A finished rebuild, held until `release`; null while none runs, while it
  // runs, and when its worker ended without a result (the job is then
  // dropped). While a finished rebuild is held the streamer counts as busy
  // and `update` starts none, so that an owner that could not hand it on
  // finds it again. Never waits, and asks for no memory (the worker made
  // everything), so that a finished rebuild is never lost to a shortage on
  // the owner's thread.
  const Taken* ready();
  // Lets go of the rebuild `ready` found and publishes its tree trunks
  // (nothing without one).
  void release();
  // A finished rebuild, once: `ready`, then moved out and let go of.
  std::optional<Taken> take();
  // Why the last rebuild a poll dropped ended without a result, with its
  // count among the failures in a row, once; an empty reason when none
  // failed since the last call, or it was stopped.
  common::FailureNote take_failure() { return std::exchange(failure_, {}); }

  // Replaces the way worker threads are started (tests: a thread that
  // cannot start).
  void set_spawn(Spawn spawn) { hooks_.spawn = std::move(spawn); }

  // The run of failures and the delay before the next rebuild (tests set
  // its clock).
  common::Retry& retry() noexcept { return retry_; }

  bool busy() const noexcept { return running_ != nullptr || finished_.has_value(); }
  bool dirty() const noexcept { return dirty_; }
  const std::shared_ptr<ChunkCache>& cache() const noexcept { return cache_; }

 private:
  struct Delivery;
  struct Running;
  // A collected rebuild and its trunk set, published when it is let go of.
  struct Finished {
    Taken taken;
    std::shared_ptr<const trunks::Trunks> trunks;  // null: none to publish
  };

  // `update` but for its shortage: whatever throws leaves nothing marked.
  std::expected<void, common::FailureNote> start_due(double x, double z);
  std::shared_ptr<const KeySet> depleted_snapshot();
  void touch() { dirty_ = true; }

  Hooks hooks_;
  std::unique_ptr<Running> running_;
  std::optional<Finished> finished_;
  common::FailureNote failure_;
  common::Retry retry_;
  std::shared_ptr<ChunkCache> cache_;
  KeySet depleted_;
  std::shared_ptr<const KeySet> snapshot_;  // depleted_ as last handed to a job
  std::shared_ptr<const Source> source_;
  double last_x_ = 0, last_z_ = 0;
  uint64_t bare_seen_ = 0;
  uint64_t pads_seen_ = 0;
  std::shared_ptr<const world::Pads> pads_;
  Settings settings_;
  bool built_ = false;
  int32_t cell_x_ = 0, cell_z_ = 0;
  bool dirty_ = false;
};

}  // namespace scene::scatter
