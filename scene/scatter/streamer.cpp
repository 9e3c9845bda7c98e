#include "scene/scatter/streamer.hpp"

#include <cmath>
#include <limits>
#include <mutex>
#include <new>
#include <type_traits>

#include "common/failure.hpp"
#include "common/saturate.hpp"
#include "scene/scatter/bare.hpp"
#include "scene/scatter/placement.hpp"
#include "scene/scatter/trunk_set.hpp"

namespace scene::scatter {

// The one result of a job: set once by the worker as its last act, with or
// without a rebuild (then with the reason, empty when it was stopped). The
// worker also finds the pieces' bounds and makes the walker's trunk set, so
// that taking the result does no per-instance work on the owner's thread
// and asks it for no memory: a main thread short of memory still takes a
// finished rebuild whole. Made before the worker starts, so that finishing
// never allocates.
struct Streamer::Delivery {
  std::mutex mutex;
  bool finished = false;
  std::optional<Built> built;
  std::vector<std::array<float, 6>> bounds;      // per piece of `built`
  std::shared_ptr<const trunks::Trunks> trunks;  // `built`'s trunk records, when the job had the profiles
  int64_t trunk_count = 0;                       // the records placed (none without the profiles)
  std::string error;

  void finish(std::optional<Built> b, std::vector<std::array<float, 6>> piece_bounds,
              std::shared_ptr<const trunks::Trunks> trunk_set, int64_t placed, std::string why) noexcept {
    std::lock_guard lock(mutex);
    built = std::move(b);
    bounds = std::move(piece_bounds);
    trunks = std::move(trunk_set);
    trunk_count = placed;
    error = std::move(why);
    finished = true;
  }
};

struct Streamer::Running {
  std::shared_ptr<Delivery> out;
  // The worker thread itself is let go of as soon as it starts, so that the
  // library's end of its threads stops it even while its owner lives.
  std::stop_source stop;
  // A rebuild whose owner goes is no longer wanted: it is asked to stop,
  // never waited for here.
  ~Running() { stop.request_stop(); }
};

std::array<float, 6> origin_bounds(std::span<const float> values) {
  constexpr float kBig = std::numeric_limits<float>::max();
  std::array<float, 6> b{kBig, kBig, kBig, -kBig, -kBig, -kBig};
  const std::size_t whole = values.size() / 16 * 16;
  for (std::size_t o = 0; o < whole; o += 16) {
    const float p[3] = {values[o + 3], values[o + 7], values[o + 11]};
    for (int k = 0; k < 3; ++k) {
      if (std::isnan(p[k])) continue;
      if (p[k] < b[k]) b[k] = p[k];
      if (p[k] > b[3 + k]) b[3 + k] = p[k];
    }
  }
  return b;
}

Streamer::Streamer() : Streamer(Hooks{}) {}

Streamer::Streamer(Hooks hooks) : hooks_(std::move(hooks)), cache_(std::make_shared<ChunkCache>()) {}

Streamer::~Streamer() = default;

void Streamer::setup(std::shared_ptr<const Source> source) {
  // Made first: a shortage here leaves the old world with its own cache,
  // never the new world over the old world's chunks.
  auto cache = std::make_shared<ChunkCache>();
  source_ = std::move(source);
  cache_ = std::move(cache);
  built_ = false;
}

void Streamer::set_shadow_reach(double m) {
  settings_.shadow_reach = m;
  touch();
}

void Streamer::set_tree_detail(double m) {
  settings_.tree_detail = m;
  touch();
}

void Streamer::set_cast_reach(double m) {
  settings_.cast_reach = m;
  touch();
}

void Streamer::set_impostor_reach(double reach, double overlap, double lod_move, double far_reach) {
  settings_.reach = reach;
  settings_.overlap = overlap;
  settings_.lod_move = lod_move;
  settings_.far_reach = far_reach;
  touch();
}

bool Streamer::set_depleted(std::span<const std::string> keys, bool on) {
  bool changed = false;
  for (const std::string& k : keys) {
    if (on)
      changed |= depleted_.insert(k).second;
    else
      changed |= depleted_.erase(k) > 0;
  }
  if (changed) {
    snapshot_.reset();
    touch();
  }
  return changed;
}

std::shared_ptr<const KeySet> Streamer::depleted_snapshot() {
  if (!snapshot_) snapshot_ = std::make_shared<const KeySet>(depleted_);
  return snapshot_;
}

std::expected<void, common::FailureNote> Streamer::update(double x, double z) {
  if (!source_) return {};
  try {
    return start_due(x, z);
  } catch (const std::bad_alloc& e) {
    // Only a shortage is worth the same start later; any other failure
    // would come again every time.
    if (!common::is_shortage(e)) throw;
    // Nothing was marked done (start_due commits only once the job runs):
    // the same camera starts the rebuild once the retry allows, and a
    // shortage that lasts is told and retried as a failing rebuild is.
    return std::unexpected(retry_.failed(common::current_failure()));
  }
}

std::expected<void, common::FailureNote> Streamer::start_due(double x, double z) {
  const uint64_t bare = roads::bare_version();
  if (bare != bare_seen_) {
    bare_seen_ = bare;
    touch();
  }
  const int32_t cx = common::saturate_floor<int32_t>(x / 64);
  const int32_t cz = common::saturate_floor<int32_t>(z / 64);
  ready();  // a rebuild that failed is noticed here, and the scatter made dirty
  if (busy()) return {};

  const uint64_t rev = source_->pads_rev();
  if (rev != pads_seen_) {
    std::shared_ptr<const world::Pads> now = source_->pads();
    if (!now) now = world::Pads::empty();
    const std::vector<Rect> rects = pads_moved(pads_.get(), *now, 6);
    // Kept only once the squares to drop are had: pads seen but not
    // dropped would leave their chunks' old heights cached for good.
    pads_seen_ = rev;
    pads_ = std::move(now);
    if (cache_->drop_overlapping(rects) > 0) touch();
  }
  bool moved = false;
  if (settings_.reach > 0) {
    const double dx = x - last_x_;
    const double dz = z - last_z_;
    moved = std::sqrt(dx * dx + dz * dz) > settings_.lod_move;
  }
  if (built_ && cx == cell_x_ && cz == cell_z_ && !dirty_ && !moved) return {};
  // After failures in a row the rebuild waits (dirty, so that it comes).
  if (!retry_.ready()) return {};

  // Everything the job needs is made before it starts, its record among
  // them, so that nothing can fail between the start and the marks below.
  Job job{source_, cache_, depleted_snapshot(), hooks_.profiles ? hooks_.profiles() : nullptr, x, z, settings_,
          hooks_.workers};
  auto out = std::make_shared<Delivery>();
  auto running = std::make_unique<Running>(out, std::stop_source(std::nostopstate));
  std::function<void(std::stop_token)> body = [out, job = std::move(job)](std::stop_token stop) mutable {
    std::optional<Built> built;
    std::vector<std::array<float, 6>> bounds;
    std::shared_ptr<const trunks::Trunks> trunk_set;
    int64_t placed = 0;
    std::string error;
    try {
      common::fault_point("scatter");
      built = rebuild(job, stop);
      if (built) {
        bounds.reserve(built->pieces.size());
        for (const Piece& p : built->pieces) bounds.push_back(origin_bounds(p.values));
        // Without the profiles the rebuild placed no trunks.
        placed = static_cast<int64_t>(built->trunks.size());
        if (job.profiles)
          trunk_set = std::make_shared<const trunks::Trunks>(std::move(built->trunks), built->seed, job.profiles);
      }
    } catch (...) {
      built.reset();  // a failed rebuild delivers nothing but its reason
      bounds.clear();
      trunk_set.reset();
      error = common::current_failure();
    }
    job = Job{};  // let go of the world and the cache before delivering
    if (stop.stop_requested()) {
      built.reset();  // a stopped rebuild delivers nothing, and says nothing
      bounds.clear();
      trunk_set.reset();
      error.clear();
    } else if (!built && error.empty()) {
      error = common::kUnknownFailure;
    }
    out->finish(std::move(built), std::move(bounds), std::move(trunk_set), placed, std::move(error));
  };
  std::expected<common::Thread, std::string> thread =
      hooks_.spawn ? hooks_.spawn(std::move(body)) : common::Thread::start("zelk-scatter", std::move(body));
  if (!thread) {
    // Nothing is marked built, and the rebuild is owed, so the same camera
    // starts it once the retry allows: a thread limit that passes must
    // bring the scatter back without a move.
    touch();
    return std::unexpected(retry_.failed("failed to spawn thread: " + thread.error()));
  }
  running->stop = thread->stop_source();
  running_ = std::move(running);
  // Marked built only now that its job runs: a rebuild that could not start
  // leaves the streamer wanting it, with the camera still.
  built_ = true;
  cell_x_ = cx;
  cell_z_ = cz;
  last_x_ = x;
  last_z_ = z;
  dirty_ = false;
  return {};  // the thread is let go of here
}

// Taking a finished rebuild only moves what its worker made, and commits
// (the job let go of, the run of failures ended) only once it is held:
// nothing here can fail, so a rebuild that finished is never lost to a
// shortage on this thread.
static_assert(std::is_nothrow_move_constructible_v<Taken> && std::is_nothrow_move_assignable_v<Taken>);

const Taken* Streamer::ready() {
  if (finished_) return &finished_->taken;
  if (!running_) return nullptr;
  std::string error;
  {
    Delivery& d = *running_->out;
    std::lock_guard lock(d.mutex);
    if (!d.finished) return nullptr;
    if (d.built) {
      Finished f;
      Taken& t = f.taken;
      t.pieces = std::move(d.built->pieces);
      t.bounds = std::move(d.bounds);
      t.trunks = d.trunk_count;
      t.chunks = d.built->chunks;
      t.items = d.built->items;
      t.ms = d.built->ms;
      t.seed = d.built->seed;
      // A streamer whose world was taken away meanwhile publishes no trunks.
      if (source_) f.trunks = std::move(d.trunks);
      finished_.emplace(std::move(f));
    } else {
      error = std::move(d.error);
    }
  }
  running_.reset();  // the worker has delivered as its last act
  if (finished_) {
    retry_.succeeded();
    return &finished_->taken;
  }
  // A failed rebuild is tried again by an update, wherever the camera is,
  // once the retry allows; a stopped one only when something changes.
  if (!error.empty()) {
    failure_ = retry_.failed(std::move(error));
    touch();
  }
  return nullptr;
}

void Streamer::release() {
  if (!finished_) return;
  // Published only once the rebuild is handed on, so that the walker's
  // trunks never run ahead of the trees the scripts draw.
  if (finished_->trunks) publish_trunks(std::move(finished_->trunks));
  finished_.reset();
}

std::optional<Taken> Streamer::take() {
  if (!ready()) return std::nullopt;
  Taken t = std::move(finished_->taken);
  release();
  return t;
}

}  // namespace scene::scatter
