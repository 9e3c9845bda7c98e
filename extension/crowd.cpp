/*
 * Carries the scripts' settings for the soldier and people crowds into core_, which does the work
 * on them. Arrays go in as borrowed views, and results come back as newly built packed arrays. The
 * multimesh RIDs stay outside core_, in two separate lists that grow by one entry per call.
 * Reading the palette is unlike the plain getters, because it takes the colours out of core_. The
 * constants at the end bind the methods for the scripts.
 */
#include "extension/crowd.hpp"

#include <vector>

#include "engine/load_registry.hpp"

namespace extension {

namespace {

// Borrows the array's elements without copying them, so the span holds only while that array lives
// and is not changed. T is deduced, which lets the float and the integer tables share this one
// helper.
template <typename T>
std::span<const T> view(const engine::PackedArray<T>& a) {
  return a.span();
}

}  // namespace

void ZelkCrowd::set_clips(const engine::PackedFloat32Array& table) { core_.set_clips(view(table)); }

void ZelkCrowd::set_variants(const engine::PackedInt32Array& bodies, int64_t lods) {
  core_.set_variants(view(bodies), lods);
}

void ZelkCrowd::set_lod_ends(const engine::PackedFloat32Array& ends) { core_.set_lod_ends(view(ends)); }

void ZelkCrowd::set_shadow_end(float end) { core_.set_shadow_end(end); }

void ZelkCrowd::set_ground(const engine::PackedFloat32Array& heights, const engine::PackedFloat32Array& water,
                           float x0, float z0, float step, int64_t n) {
  // Both views have the same type, so only their position tells heights from water; the compiler
  // would not notice a swap.
  core_.set_ground(view(heights), view(water), x0, z0, step, n);
}

// A bucket starts with an empty buffer and capacity 0, and its place in the list is the order of
// the calls. RIDs are not compared, so one added twice holds two places.
void ZelkCrowd::add_bucket(engine::RID rid) { soldier_buckets_.push_back({{}, rid, 0}); }

void ZelkCrowd::spawn_battle(int64_t n, float x, float z, float facing, int64_t seed) {
  core_.spawn_battle(n, x, z, facing, seed);
}

engine::PackedFloat32Array ZelkCrowd::impostor_bake() const {
  return engine::PackedFloat32Array(core_.impostor_bake());
}

float ZelkCrowd::line_half() const { return core_.line_half(); }

void ZelkCrowd::people_world(engine::Ref<ZelkWorld> world) {
  // A null handle is passed on as a null generator instead of being dereferenced.
  core_.set_world(world ? world->generator() : nullptr);
}

void ZelkCrowd::people_flat(float ground, float water) { core_.set_flat(ground, water); }

engine::PackedStringArray ZelkCrowd::people_ranks() { return {"Soldier", "Veteran", "Captain"}; }

void ZelkCrowd::people_setup(const engine::PackedFloat32Array& table, int64_t lods) {
  core_.people_setup(view(table), lods);
}

void ZelkCrowd::people_coats(int64_t body, const engine::PackedInt32Array& flat) {
  core_.people_coats(body, view(flat));
}

void ZelkCrowd::people_ends(const engine::PackedFloat32Array& human, const engine::PackedFloat32Array& animal,
                            int64_t nearest, float shadow_end, bool impostors) {
  // As with the ground, the human and animal distances differ only by position in the call.
  core_.people_ends(view(human), view(animal), nearest, shadow_end, impostors);
}

void ZelkCrowd::people_bend(int64_t most, float end) { core_.people_bend(most, end); }

// Goes to the people's own list, so bucket positions here count separately from those of
// add_bucket.
void ZelkCrowd::people_add_bucket(engine::RID rid) { people_buckets_.push_back({{}, rid, 0}); }

engine::PackedVector3Array ZelkCrowd::people_palette() {
  // Taking the palette uses up the pending change, so a caller has to keep what it receives: the
  // next call gives an empty array until the colours change again.
  const auto colours = core_.take_palette();
  engine::PackedVector3Array out;
  if (colours.empty()) return out;
  out.resize(colours.size());
  // The write pointer is fetched after the resize, which may move the storage, and once for the
  // whole loop, since packed arrays are copied on write. Each colour fills one vector, its
  // components 0, 1 and 2 going to x, y and z.
  engine::Vector3* w = out.ptrw();
  for (std::size_t i = 0; i < colours.size(); ++i) w[i] = {colours[i][0], colours[i][1], colours[i][2]};
  return out;
}

namespace {

const engine::ClassRecord<ZelkCrowd> kCrowdClass;

// The lines follow the declaration order in the header, and the two should be kept in step. Each
// parameter has its name here, in signature order; methods without parameters list none.
const engine::MethodBlock<ZelkCrowd> kCrowdMethods([](engine::ClassBinder<ZelkCrowd>& c) {
  c.bind("set_clips", &ZelkCrowd::set_clips, "table");
  c.bind("set_variants", &ZelkCrowd::set_variants, "bodies", "lods");
  c.bind("set_lod_ends", &ZelkCrowd::set_lod_ends, "ends");
  c.bind("set_shadow_end", &ZelkCrowd::set_shadow_end, "end");
  c.bind("set_ground", &ZelkCrowd::set_ground, "heights", "water", "x0", "z0", "step", "n");
  c.bind("add_bucket", &ZelkCrowd::add_bucket, "rid");
  c.bind("spawn_battle", &ZelkCrowd::spawn_battle, "n", "x", "z", "facing", "seed");
  c.bind("impostor_bake", &ZelkCrowd::impostor_bake);
  c.bind("line_half", &ZelkCrowd::line_half);
  c.bind("feed", &ZelkCrowd::feed, "frame", "dt", "delay");
  c.bind("people_world", &ZelkCrowd::people_world, "world");
  c.bind("people_flat", &ZelkCrowd::people_flat, "ground", "water");
  // This one is static, yet it is bound by the same call as the instance methods around it.
  c.bind("people_ranks", &ZelkCrowd::people_ranks);
  c.bind("people_setup", &ZelkCrowd::people_setup, "table", "lods");
  c.bind("people_coats", &ZelkCrowd::people_coats, "body", "flat");
  c.bind("people_ends", &ZelkCrowd::people_ends, "human", "animal", "nearest", "shadow_end", "impostors");
  c.bind("people_bend", &ZelkCrowd::people_bend, "most", "end");
  c.bind("people_add_bucket", &ZelkCrowd::people_add_bucket, "rid");
  c.bind("people_palette", &ZelkCrowd::people_palette);
  c.bind("people_feed", &ZelkCrowd::people_feed, "frame", "dt", "delay");
  c.bind("mesh_arrays", &ZelkCrowd::mesh_arrays, "f", "idx", "stride", "v0", "nv", "i0", "ni");
  c.bind("people_hit", &ZelkCrowd::people_hit, "key", "dx", "dz", "amount", "flags", "delay");
  c.bind("people_rig", &ZelkCrowd::people_rig, "anim", "width", "bones", "binds", "masks");
  c.bind("people_stick", &ZelkCrowd::people_stick, "key", "at", "way", "head");
  c.bind("people_arrows", &ZelkCrowd::people_arrows, "dt");
  c.bind("people_at", &ZelkCrowd::people_at, "key");
  c.bind("frame", &ZelkCrowd::frame, "dt", "cam", "planes");
});

}  // namespace

}  // namespace extension
