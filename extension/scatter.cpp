// ZelkScatter's streaming block and query block, and its class record.
#include "extension/scatter.hpp"

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "engine/allocation.hpp"
#include "engine/errors.hpp"
#include "engine/load_registry.hpp"
#include "engine/res.hpp"
#include "extension/helpers.hpp"
#include "extension/job_failure.hpp"
#include "scene/scatter/keys.hpp"
#include "scene/scatter/masks.hpp"
#include "scene/scatter/profiles.hpp"

namespace extension {
namespace {

namespace sc = scene::scatter;

// The trunk profiles of the vegetation models, read through the engine's
// FileAccess once per process. A missing index reads as empty text and
// gives none. What was read is said in exactly one line: the good line
// through the engine's print when every model has bark, otherwise one
// warning naming the models without a trunk and why (or that there are no
// profiles at all). Trunk collisions are on by default, so a model without
// a trunk must not go unsaid: its trees then stop the player only at their
// fixed circle.
std::shared_ptr<const trunks::Profiles> veg_profiles() {
  return sc::process_profiles().get([]() -> std::shared_ptr<const trunks::Profiles> {
    const std::string index = engine::read_res_text(sc::kVegIndexPath);
    const engine::PackedByteArray bytes = engine::read_res_bytes(sc::kVegDataPath);
    const std::span<const uint8_t> raw = bytes.span();
    const std::string_view data(reinterpret_cast<const char*>(raw.data()), raw.size());
    sc::LoadedProfiles loaded = sc::load_profiles(index, data);
    const sc::ProfilesReport report = sc::profiles_report(loaded);
    if (report.good) {
      engine::print_line(report.text);
    } else {
      engine::print_warning(report.text);
    }
    return std::move(loaded.profiles);
  });
}

engine::PackedFloat32Array floats(std::vector<float> v) { return engine::PackedFloat32Array(std::move(v)); }

}  // namespace

ZelkScatter::ZelkScatter() : streamer_(sc::Streamer::Hooks{veg_profiles, {}, 0}) {}

sc::Items ZelkScatter::items() const {
  return {streamer_.source().get(), streamer_.cache().get(), &streamer_.depleted()};
}

void ZelkScatter::setup(engine::Ref<ZelkWorld> world) {
  const ZelkWorld::Generator& gen = world->generator();
  streamer_.setup(gen ? std::make_shared<sc::GenSource>(gen) : nullptr);
}

void ZelkScatter::set_shadow_reach(double m) { streamer_.set_shadow_reach(m); }
void ZelkScatter::set_tree_detail(double m) { streamer_.set_tree_detail(m); }
void ZelkScatter::set_cast_reach(double m) { streamer_.set_cast_reach(m); }

void ZelkScatter::set_impostor_reach(double reach, double overlap, double lod_move, double far_reach) {
  streamer_.set_impostor_reach(reach, overlap, lod_move, far_reach);
}

void ZelkScatter::set_depleted(const engine::PackedStringArray& keys, bool on) {
  std::vector<std::string> texts;
  texts.reserve(keys.size());
  for (const engine::String& k : keys) texts.push_back(k.utf8());
  streamer_.set_depleted(texts, on);
}

int64_t ZelkScatter::depleted_count() const { return static_cast<int64_t>(streamer_.depleted_count()); }

namespace {
constexpr const char* kScatterStartedBy = "ZelkScatter.update";
}  // namespace

void ZelkScatter::update(double x, double z) {
  auto started = streamer_.update(x, z);
  report_job_failure(kScatterStartedBy, streamer_.take_failure());  // the previous rebuild's, noticed by this update
  // The binding layer reports a thrown fault as the call's error.
  if (!started) fail_spawn(started.error(), false);
}

engine::Dictionary ZelkScatter::take() {
  const sc::Taken* t = streamer_.ready();
  report_job_failure(kScatterStartedBy, streamer_.take_failure());
  if (!t) return {};
  // Packed first and let go of after: when the engine has no room for a
  // piece, the throw leaves the rebuild held (and the streamer busy) for the
  // next take, instead of a scatter that stays empty until the camera moves.
  return hand_over_([&] {
    engine::Dictionary d;
    engine::Dictionary pieces;
    engine::Dictionary bounds;
    for (std::size_t i = 0; i < t->pieces.size(); ++i) {
      const engine::String key(sc::piece_text(t->pieces[i].key));
      pieces.set(engine::Variant(key), engine::Variant(engine::PackedFloat32Array(t->pieces[i].values)));
      bounds.set(engine::Variant(key),
                 engine::Variant(engine::PackedFloat32Array(std::span<const float>(t->bounds[i]))));
    }
    put(d, "pieces", std::move(pieces));
    put(d, "trunks", t->trunks);
    put(d, "bounds", std::move(bounds));
    put(d, "chunks", t->chunks);
    put(d, "items", t->items);
    put(d, "ms", t->ms);
    streamer_.release();
    return d;
  });
}

engine::Dictionary ZelkScatter::felled(const std::string& key) const {
  engine::Dictionary d;
  const std::optional<sc::Felled> f = sc::felled(items(), key);
  if (!f) return d;
  put(d, "kind", f->kind);
  if (f->shape) put(d, "shape", *f->shape);
  if (f->buf) put(d, "buf", floats({f->buf->begin(), f->buf->end()}));
  put(d, "x", f->x);
  put(d, "y", f->y);
  put(d, "z", f->z);
  put(d, "scale", f->scale);
  return d;
}

engine::Vector3 ZelkScatter::fall_way(double x, double z, double away_x, double away_z, double length) const {
  const sc::FallWay w = sc::fall_way(items(), x, z, away_x, away_z, length);
  return {w.dx, w.dz, w.tilt};
}

engine::Dictionary ZelkScatter::find_model(double x, double z, double reach, int64_t model) const {
  engine::Dictionary d;
  const std::optional<sc::FoundModel> m = sc::find_model(items(), x, z, reach, model);
  if (!m) return d;
  put(d, "x", m->x);
  put(d, "y", m->y);
  put(d, "z", m->z);
  put(d, "scale", m->scale);
  put(d, "model", m->model);
  return d;
}

engine::PackedByteArray ZelkScatter::stone_mask(double x0, double z0, int64_t n, double res) const {
  return engine::PackedByteArray(sc::stone_mask(items(), x0, z0, n, res));
}

engine::PackedByteArray ZelkScatter::foot_mask(double x0, double z0, int64_t n, double res) const {
  return engine::PackedByteArray(sc::foot_mask(items(), x0, z0, n, res));
}

namespace {

const engine::ClassRecord<ZelkScatter> kScatterClass;

const engine::MethodBlock<ZelkScatter> kScatterStreaming([](engine::ClassBinder<ZelkScatter>& c) {
  c.bind("setup", &ZelkScatter::setup, "world");
  c.bind("set_shadow_reach", &ZelkScatter::set_shadow_reach, "m");
  c.bind("set_tree_detail", &ZelkScatter::set_tree_detail, "m");
  c.bind("set_cast_reach", &ZelkScatter::set_cast_reach, "m");
  c.bind("set_impostor_reach", &ZelkScatter::set_impostor_reach, "reach", "overlap", "lod_move", "far_reach");
  c.bind("set_depleted", &ZelkScatter::set_depleted, "keys", "on");
  c.bind("depleted_count", &ZelkScatter::depleted_count);
  c.bind("update", &ZelkScatter::update, "x", "z");
  c.bind("take", &ZelkScatter::take);
});

const engine::MethodBlock<ZelkScatter> kScatterQuery([](engine::ClassBinder<ZelkScatter>& c) {
  c.bind("felled", &ZelkScatter::felled, "key");
  c.bind("fall_way", &ZelkScatter::fall_way, "x", "z", "away_x", "away_z", "length");
  c.bind("find_model", &ZelkScatter::find_model, "x", "z", "reach", "model");
  c.bind("stone_mask", &ZelkScatter::stone_mask, "x0", "z0", "n", "res");
  c.bind("foot_mask", &ZelkScatter::foot_mask, "x0", "z0", "n", "res");
});

}  // namespace

}  // namespace extension
