#include "extension/roads.hpp"

#include <utility>
#include <vector>

#include "engine/allocation.hpp"
#include "engine/load_registry.hpp"
#include "engine/math_types.hpp"
#include "extension/helpers.hpp"
#include "extension/job_failure.hpp"
#include "scene/roads/state.hpp"

namespace extension {

namespace {

engine::PackedVector3Array vectors(const std::vector<roads::Vec3f>& v) {
  std::vector<engine::Vector3> out;
  out.reserve(v.size());
  for (const roads::Vec3f& p : v) out.push_back({p.x, p.y, p.z});
  return engine::PackedVector3Array(std::move(out));
}

engine::PackedColorArray colours(const std::vector<roads::Rgbaf>& v) {
  std::vector<engine::Color> out;
  out.reserve(v.size());
  for (const roads::Rgbaf& c : v) out.push_back({c.r, c.g, c.b, c.a});
  return engine::PackedColorArray(std::move(out));
}

engine::PackedVector2Array uvs(const std::vector<roads::Vec2f>& v) {
  std::vector<engine::Vector2> out;
  out.reserve(v.size());
  for (const roads::Vec2f& p : v) out.push_back({p.x, p.y});
  return engine::PackedVector2Array(std::move(out));
}

// The method a failed build is reported as: the one that starts builds.
constexpr const char* kRoadsStartedBy = "ZelkRoads.update";

// Binds an object for reading for as long as it lives (when given).
class SharedBind {
 public:
  explicit SharedBind(engine::Object* owner) : owner_(owner), ok_(!owner || owner->bind_shared()) {}
  ~SharedBind() {
    if (owner_ && ok_) owner_->release_shared();
  }
  SharedBind(const SharedBind&) = delete;
  SharedBind& operator=(const SharedBind&) = delete;
  bool ok() const { return ok_; }

 private:
  engine::Object* owner_;
  bool ok_;
};

}  // namespace

engine::Dictionary ZelkRoads::item_dict(const roads::Item& item) {
  engine::Dictionary d;
  put(d, "id", item.id);
  put(d, "road", item.road);
  put(d, "vertices", vectors(item.ground.vertices));
  put(d, "colors", colours(item.ground.colors));
  put(d, "uvs", uvs(item.ground.uvs));
  put(d, "indices", engine::PackedInt32Array(item.ground.indices));
  put(d, "bridge_vertices", vectors(item.bridge.vertices));
  put(d, "bridge_colors", colours(item.bridge.colors));
  return d;
}

void ZelkRoads::update_from(const schema::Decoder* state, engine::Object* owner) {
  const auto read = [state, owner]() -> std::optional<roads::Snap> {
    if (!state) return std::nullopt;
    const SharedBind bind(owner);
    if (!bind.ok()) return std::nullopt;
    return roads::read_snap(*state);
  };
  const auto started = service_.update(read);
  report_job_failure(kRoadsStartedBy, service_.take_failure());  // the previous build's, noticed by this update
  if (!started) fail_spawn(started.error(), false);
}

void ZelkRoads::setup(engine::Ref<ZelkWorld> world) {
  if (world) service_.setup(world->generator());
}

void ZelkRoads::update(engine::Ref<ZelkNet> net) {
  update_from(net->core().decoder(), net.get());
}

engine::Dictionary ZelkRoads::take() {
  // The delivery is made inside the hand-over too: when memory runs out
  // making it, the finished build stays held, and a shortage that lasts
  // fails only the 1st, 2nd, 4th, ... call in a row, as the packing's does.
  return hand_over_([&] {
    const roads::Delivery* done = service_.ready();
    report_job_failure(kRoadsStartedBy, service_.take_failure());
    if (!done) return engine::Dictionary();
    // Packed first and let go of after: when the engine has no room for a
    // mesh, the throw leaves the delivery held for the next take, and the
    // service does not count its items as the scripts' meanwhile.
    engine::Array items;
    for (const roads::Item& item : done->items) items.push_back(engine::Variant(item_dict(item)));
    engine::Dictionary d;
    put(d, "items", std::move(items));
    put(d, "drop", packed_texts(done->drop));
    put(d, "villages", done->villages);
    put(d, "roads", done->roads);
    put(d, "bridges", done->bridges);
    put(d, "ms", done->ms);
    put(d, "villages_ms", done->villages_ms);
    put(d, "read_ms", done->read_ms);
    service_.release();
    return d;
  });
}

engine::Dictionary ZelkRoads::bare_window(double x, double z, int64_t n, bool force) {
  std::optional<roads::BareWindow> w = service_.bare_window(x, z, n, force);
  if (!w) return {};
  try {
    engine::Dictionary d;
    put(d, "data", engine::PackedByteArray(std::move(w->data)));
    put(d, "x0", w->x0);
    put(d, "z0", w->z0);
    put(d, "n", w->n);
    return d;
  } catch (...) {
    // Called every frame without `force`: a window the engine had no room
    // for is answered again by the next call, rather than the worn ground
    // left as it was until the next build.
    service_.bare_not_handed();
    throw;
  }
}

double ZelkRoads::floor_at(double x, double z) const { return service_.floor_at(x, z); }

engine::PackedFloat64Array ZelkRoads::decks() const {
  std::vector<double> d = service_.decks();
  if (d.empty()) return {};
  return engine::PackedFloat64Array(std::move(d));
}

double ZelkRoads::bare_at(double x, double z) const { return service_.bare_at(x, z); }

engine::Dictionary ZelkRoads::preview(const engine::PackedVector2Array& pts) {
  std::vector<roads::XZ> line;
  line.reserve(pts.size());
  for (const engine::Vector2& p : pts) line.push_back({p.x, p.y});
  const std::optional<roads::Item> item = service_.preview(line);
  return item ? item_dict(*item) : engine::Dictionary();
}

engine::PackedFloat32Array ZelkRoads::bridge_list() const {
  std::vector<float> b = service_.bridge_list();
  if (b.empty()) return {};
  return engine::PackedFloat32Array(std::move(b));
}

namespace {

const engine::ClassRecord<ZelkRoads> kRoadsClass;

const engine::MethodBlock<ZelkRoads> kRoadsMethods([](engine::ClassBinder<ZelkRoads>& c) {
  c.bind("setup", &ZelkRoads::setup, "world");
  c.bind("update", &ZelkRoads::update, "net");
  c.bind("take", &ZelkRoads::take);
  c.bind("bare_window", &ZelkRoads::bare_window, "x", "z", "n", "force");
  c.bind("floor_at", &ZelkRoads::floor_at, "x", "z");
  c.bind("decks", &ZelkRoads::decks);
  c.bind("bare_at", &ZelkRoads::bare_at, "x", "z");
  c.bind("preview", &ZelkRoads::preview, "pts");
  c.bind("bridge_list", &ZelkRoads::bridge_list);
});

}  // namespace

}  // namespace extension
