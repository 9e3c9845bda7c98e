#include "scene/roads/service.hpp"

#include <cmath>
#include <limits>
#include <map>
#include <new>
#include <set>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "common/background.hpp"
#include "common/failure.hpp"
#include "scene/scatter/placement.hpp"
#include "tables/tables.hpp"

namespace roads {
namespace {

using Instant = std::chrono::steady_clock::time_point;

constexpr double kPadMargin = 4.0;
constexpr std::chrono::seconds kReadEvery{1};

// What one build takes to its worker thread.
struct Work {
  std::shared_ptr<Shared> shared;
  Snap snap;
  Signatures known;
  Sender<Built> sender;
};

}  // namespace

// The thread is let go of as it starts: the service keeps only its stop
// source and never waits for it; the library ends it at the latest. A
// refusal carries the system's text, as the other classes' do.
Service::Service()
    : clock_([] { return std::chrono::steady_clock::now(); }), spawn_(common::background::named_spawn("zelk-roads")) {}

Service::~Service() {
  if (job_) job_->stop.request_stop();
}

void Service::setup(std::shared_ptr<const world::WorldGen> world) {
  if (world) setup(Shared::over(std::move(world)));
}

void Service::setup(std::shared_ptr<Shared> shared) {
  if (!shared) return;
  shared_ = std::move(shared);
  // Made against the items just forgotten: a delivery, or a build received
  // and not yet delivered.
  finished_.reset();
  if (job_ && job_->built) job_.reset();
  sigs_.clear();
  decks_.clear();
  last_hash_ = 0;
}

void Service::forget_moved_pads() {
  const world::WorldGen* world = shared_->world().get();
  if (!world || world->pads_rev() == pads_rev_) return;
  const uint64_t rev = world->pads_rev();
  std::shared_ptr<const world::Pads> now = world->pads();
  if (!now) now = world::Pads::empty();
  const std::vector<scene::scatter::Rect> moved = scene::scatter::pads_moved(pads_.get(), *now, kPadMargin);
  // Kept only once the squares are had: pads seen but not compared would
  // leave the decks by them as they were until the pads move again.
  pads_rev_ = rev;
  pads_ = std::move(now);
  if (moved.empty()) return;
  const auto inside = [&moved](double x, double z) {
    for (const scene::scatter::Rect& r : moved) {
      if (r.contains(x, z)) return true;
    }
    return false;
  };
  bool any = false;
  for (const auto& [id, decks] : decks_) {
    for (const Bridge& b : decks) {
      if (inside(b.x0, b.z0) || inside(b.x1, b.z1)) {
        sigs_.erase(id);
        any = true;
        break;
      }
    }
  }
  if (any) {
    last_hash_ = 0;
    next_read_.reset();
  }
}

std::expected<void, common::FailureNote> Service::update(const Read& read) {
  if (!shared_) return {};
  try {
    return start_due(read);
  } catch (const std::bad_alloc& e) {
    // Only a shortage is worth the same start later; any other failure
    // would come again every time.
    if (!common::is_shortage(e)) throw;
    // Nothing was marked done (start_due keeps the state's hash only once
    // its build runs): the same state builds at a later read once the retry
    // allows, and a shortage that lasts is told and retried as a failing
    // build is.
    return std::unexpected(retry_.failed(common::current_failure()));
  }
}

std::expected<void, common::FailureNote> Service::start_due(const Read& read) {
  const Instant now = clock_();
  // A build that failed is noticed here, and tried again once the retry
  // allows; a finished one waits, held, for `ready` to deliver it.
  poll();
  if (busy()) return {};
  forget_moved_pads();
  if (next_read_ && now < *next_read_) return {};
  if (!retry_.ready()) return {};
  next_read_ = now + kReadEvery;
  std::optional<Snap> snap = read ? read() : std::nullopt;
  if (!snap) return {};
  const uint64_t hash = snap_hash(*snap);
  read_ms_ = std::chrono::duration<double, std::milli>(clock_() - now).count();
  if (hash == last_hash_ || snap->settles.empty()) return {};

  // Everything the job needs is made before it starts, so that nothing can
  // fail between the start and the hash kept below.
  auto [sender, receiver] = mailbox<Built>();
  auto work = std::make_shared<Work>(Work{shared_, std::move(*snap), sigs_, std::move(sender)});
  auto started = spawn_([work](std::stop_token stop) {
    Sender<Built> out = std::move(work->sender);
    try {
      common::fault_point("roads");
      std::optional<Built> built = rebuild(*work->shared, work->snap, work->known, stop);
      if (built && !stop.stop_requested()) out.send(std::move(*built));
    } catch (...) {
      // A stopped build says nothing; a failed one says why.
      if (!stop.stop_requested()) out.fail(common::current_failure());
    }
  });
  // Nothing is kept: the same state builds at a later read, once the retry
  // allows.
  if (!started) return std::unexpected(retry_.failed(std::move(started.error())));
  job_.emplace(Job{std::move(receiver), shared_, std::move(*started), std::nullopt});
  // Kept only now that its build runs: a state whose build could not start
  // is built at the next read, the villages unchanged.
  last_hash_ = hash;
  return {};
}

void Service::poll() {
  if (!job_ || job_->built) return;
  Receiver<Built>::Polled polled = job_->receiver.poll();
  if (!polled.value) {
    if (!polled.closed) return;
    job_.reset();
    if (!polled.error.empty()) {
      failure_ = retry_.failed(std::move(polled.error));
      last_hash_ = 0;  // the same state builds again at a later read
    }
    return;
  }
  // A build made for a world that `setup` has since replaced would put the
  // old world's items into the new world's maps: it ends the run of
  // failures, and nothing more.
  if (job_->shared != shared_) {
    retry_.succeeded();
    job_.reset();
    return;
  }
  job_->built = std::move(polled.value);
}

void Service::collect() {
  poll();
  if (finished_ || !job_ || !job_->built) return;
  // What can fail comes first: a delivery that cannot be made for want of
  // memory leaves the build held in the job, its state's hash kept, for
  // the next poll to deliver, rather than lost until the villages change.
  common::fault_point("roads delivery");
  finished_.emplace(deliver(*job_->built));
  retry_.succeeded();
  job_.reset();
}

const Delivery* Service::ready() {
  collect();
  if (!finished_) return nullptr;
  // Counted on each call: a preview between two calls changes its decks.
  std::map<std::string_view, std::size_t> after;
  for (const auto& [id, decks] : decks_) after[id] = decks.size();
  for (const Item& item : finished_->items) after[item.id] = item.bridges.size();
  for (const std::string& id : finished_->drop) after.erase(id);
  finished_->bridges = 0;
  for (const auto& [id, n] : after) finished_->bridges += n;
  return &*finished_;
}

Delivery Service::deliver(Built& built) const {
  Delivery d;
  std::unordered_set<std::string_view> live;
  for (const auto& [id, sig] : built.live) live.insert(id);
  // The items held after the delivery that are no longer alive, in id order.
  std::set<std::string> gone;
  for (const auto& [id, sig] : sigs_)
    if (!live.contains(id)) gone.insert(id);
  for (const Item& item : built.items)
    if (!live.contains(item.id)) gone.insert(item.id);
  d.drop.assign(gone.begin(), gone.end());
  // Nothing below allocates: the build is taken apart only now.
  d.items = std::move(built.items);
  d.villages = built.villages;
  d.roads = built.roads;
  d.ms = built.ms;
  d.villages_ms = built.villages_ms;
  d.read_ms = read_ms_;
  return d;
}

namespace {

// Moves every entry of `from` into `into`, replacing the value of a key
// `into` holds already. Asks for no memory: nodes are handed over whole and
// values moved.
template <typename Map>
void splice(Map& into, Map& from) noexcept {
  into.merge(from);  // the keys `into` lacks
  for (auto& [key, value] : from) into.find(key)->second = std::move(value);
}

}  // namespace

void Service::apply(const Delivery& d) {
  // The copies are made first, into maps of their own: memory that runs out
  // here leaves what the scripts hold, the decks among them, as it was, so
  // that a query between two takes (floor_at, decks, what the walker is
  // given) sees the old decks whole or the new ones whole, never a mix.
  Signatures sigs;
  std::map<std::string, std::vector<Bridge>> decks;
  for (const Item& item : d.items) {
    sigs.insert_or_assign(item.id, item.sig);
    decks.insert_or_assign(item.id, item.bridges);
  }
  splice(sigs_, sigs);
  splice(decks_, decks);
  for (const std::string& id : d.drop) {
    sigs_.erase(id);
    decks_.erase(id);
  }
}

void Service::release() {
  if (!finished_) return;
  apply(*finished_);
  finished_.reset();
}

std::optional<Delivery> Service::take() {
  if (!ready()) return std::nullopt;
  apply(*finished_);
  std::optional<Delivery> d = std::move(finished_);
  finished_.reset();
  return d;
}

std::optional<BareWindow> Service::bare_window(double x, double z, int64_t n, bool force) {
  // The version before the grid: the grid fetched after it is that one or a
  // newer one, so a window never marks seen a grid newer than its own.
  const uint64_t version = bare_version();
  const std::shared_ptr<const Bare> grid = bare();
  if (!grid) return std::nullopt;
  if (!force && version == bare_seen_) return std::nullopt;
  BareWindow w = window(*grid, x, z, n);
  // Seen only once its window is made: a window refused memory leaves the
  // next call to answer it, rather than the grid unseen until the next
  // build publishes one.
  bare_handed_ = bare_seen_;
  bare_seen_ = version;
  return w;
}

void Service::bare_not_handed() noexcept { bare_seen_ = bare_handed_; }

double Service::bare_at(double x, double z) const {
  const std::shared_ptr<const Bare> grid = bare();
  return grid ? grid->at(x, z) / 255.0 : 0.0;
}

double Service::floor_at(double x, double z) const {
  const double half = tables::tables().buildings.BRIDGE.width / 2;
  double best = std::numeric_limits<double>::quiet_NaN();
  for (const auto& [id, decks] : decks_) {
    const double y = floor_over(decks, half, x, z);
    if (!std::isnan(y) && (std::isnan(best) || y > best)) best = y;
  }
  return best;
}

std::vector<double> Service::decks() const {
  std::vector<double> out;
  for (const auto& [id, decks] : decks_) {
    for (const Bridge& b : decks) out.insert(out.end(), {b.x0, b.z0, b.x1, b.z1, b.y0, b.y1, b.arch});
  }
  return out;
}

std::vector<float> Service::bridge_list() const {
  std::vector<float> out;
  for (const auto& [id, decks] : decks_) {
    for (const Bridge& b : decks) out.insert(out.end(), {f32(b.x0), f32(b.z0), f32(b.x1), f32(b.z1)});
  }
  return out;
}

std::optional<Item> Service::preview(std::span<const XZ> line) {
  if (!shared_ || line.size() < 2) return std::nullopt;
  const scene::Terrain& terrain = shared_->terrain();
  Item item;
  item.id = "preview";
  item.road = true;
  item.bridges = road_bridges(terrain, line, tables::tables().buildings.BRIDGE.maxSpan);
  for (const Bridge& d : item.bridges) footbridge(d, terrain, item.bridge);
  item.ground = road_mesh(terrain, line, 1);
  // Copied before the entry is touched, so that a shortage leaves the
  // previous preview's decks whole.
  std::vector<Bridge> decks = item.bridges;
  decks_["preview"].swap(decks);
  return item;
}

}  // namespace roads
