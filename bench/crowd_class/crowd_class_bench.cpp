// ZelkCrowd as the scripts call it once per rendered frame: `people_feed`
// with a bodies snapshot of 500 bodies and 100 villagers, and `frame` with
// those people and a battle of 2,000 soldiers, through the engine's Variant
// call path; and the same two steps on the crowd core alone, to separate
// the binding's cost. Heap allocations inside the timed loop are counted.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "bench/crowd_people/alloc_count.hpp"
#include "engine/binding.hpp"
#include "engine/class_db.hpp"
#include "engine/method_bind.hpp"
#include "engine/rendering_server.hpp"
#include "extension/crowd.hpp"
#include "tests/harness/harness.hpp"
#include "tests/harness/linked.hpp"

namespace {

void load() { harness::load_library(); }

template <typename P, typename E>
P packed(const std::vector<E>& values) {
  const std::vector<typename P::value_type> elements(values.begin(), values.end());
  return P(elements);
}

// The soldier clip table: every clip of both bodies and three weapons, 24
// rows each, idle, walk and run looping.
std::vector<float> soldier_clips() {
  std::vector<float> t;
  float row = 0;
  for (float kind = 0; kind < 2; ++kind)
    for (float weapon = 0; weapon < 3; ++weapon)
      for (float clip = 0; clip < 5; ++clip) {
        t.insert(t.end(), {kind, weapon, clip, row, 24, clip <= 2 ? 1.0f : 0.0f, clip == 3 ? 0.7f : 1.0f});
        row += 24;
      }
  return t;
}

// The people clip table: every base clip of every body kind in variant 0,
// and the strike overlays of the humans.
std::vector<float> people_clips() {
  std::vector<float> t;
  float row = 0;
  for (float kind = 0; kind < 7; ++kind) {
    for (float clip = 0; clip < 37; ++clip) {
      t.insert(t.end(), {kind, 0, clip, 0, row, 20, 1, 1});
      row += 20;
    }
    if (kind <= 1)
      for (float clip = 0; clip < 11; ++clip) {
        t.insert(t.end(), {kind, 0, clip, 1, row, 16, 0, 0.6f});
        row += 16;
      }
  }
  return t;
}

// A 90-degree view looking along -z from `cam`, its planes facing out, as
// flat groups of four.
std::vector<float> frustum(float x, float y, float z) {
  const float h = std::sqrt(0.5f);
  std::vector<float> planes;
  auto plane = [&](float a, float b, float c, float offset) {
    planes.insert(planes.end(), {a, b, c, a * x + b * y + c * z + offset});
  };
  plane(-h, 0, h, 0);
  plane(h, 0, h, 0);
  plane(0, h, h, 0);
  plane(0, -h, h, 0);
  plane(0, 0, 1, -0.05f);
  plane(0, 0, -1, 1500);
  return planes;
}

// 500 bodies on a disc of radius 150 about (1000, 1000): players, soldier
// bots with realms and ranks, citizens, riders on bots, deer, wolves and
// mounts under riding players; 100 villagers at work; a few swings.
engine::Dictionary snapshot() {
  std::vector<engine::String> keys, names, details, sides, looks, vil_keys, vil_items, vil_trades, swings;
  std::vector<int32_t> kinds, flags, realms, ranks, vil_states, vil_loads;
  std::vector<float> xforms, vil_xforms;
  const char* weapons[] = {"sword", "spear", "bow", "axe", ""};
  for (int i = 0; i < 500; ++i) {
    const float a = static_cast<float>(i) * 2.39996f;
    const float r = 150.0f * std::sqrt((static_cast<float>(i) + 0.5f) / 500.0f);
    const std::string n = std::to_string(i);
    int32_t kind = 0, flag = 0;
    std::string key, detail = weapons[i % 5], side, look;
    if (i % 10 < 4) {
      key = "p:" + n;
      look = "{\"body\":" + std::to_string(i % 2) + ",\"skin\":" + std::to_string(i % 6) + "}";
      if (i % 40 == 3) flag = 0x4;  // riding
    } else if (i % 10 < 7) {
      kind = 1;
      key = (i % 10 == 6 ? "cit:s" : "unit:") + n;
      if (i % 30 == 5) flag = 0x4;
    } else if (i % 10 < 9) {
      kind = 2;
      key = "animal:" + n;
      detail = i % 2 ? "deer" : "wolf";
    } else {
      kind = 2;
      key = "mount:" + n;
      detail = "horse";
      side = "p:" + std::to_string(i - 6);  // the riding player three bodies back
    }
    if (i % 17 == 0) flag |= 0x200;
    keys.emplace_back(key);
    names.emplace_back("Name" + n);
    details.emplace_back(detail);
    sides.emplace_back(side);
    looks.emplace_back(look);
    kinds.push_back(kind);
    flags.push_back(flag);
    realms.push_back(i % 13 - 1);
    ranks.push_back(i % 3);
    xforms.insert(xforms.end(), {1000 + r * std::cos(a), 5, 1000 + r * std::sin(a), a});
  }
  for (int j = 0; j < 100; ++j) {
    vil_keys.emplace_back("vil:s" + std::to_string(j / 20) + ":" + std::to_string(j));
    vil_xforms.insert(vil_xforms.end(), {950 + static_cast<float>(j % 10) * 3, 5, 980 + static_cast<float>(j / 10) * 3,
                                         0.3f * static_cast<float>(j)});
    vil_states.push_back(j % 4 == 0 ? 10 + j % 11 : j % 4);
    vil_items.emplace_back(j % 3 == 0 ? "axe" : "");
    vil_loads.push_back(j % 7);
    vil_trades.emplace_back(j % 2 ? "wood" : "farm");
  }
  swings = {"unit:5", "p:1", "cit:s16"};
  engine::Dictionary d;
  d.set("count", int64_t{500});
  d.set("keys", packed<engine::PackedStringArray>(keys));
  d.set("kinds", packed<engine::PackedInt32Array>(kinds));
  d.set("xforms", packed<engine::PackedFloat32Array>(xforms));
  d.set("flags", packed<engine::PackedInt32Array>(flags));
  d.set("health", engine::PackedFloat32Array{});
  d.set("names", packed<engine::PackedStringArray>(names));
  d.set("details", packed<engine::PackedStringArray>(details));
  d.set("sides", packed<engine::PackedStringArray>(sides));
  d.set("realms", packed<engine::PackedInt32Array>(realms));
  d.set("looks", packed<engine::PackedStringArray>(looks));
  d.set("classes", engine::PackedStringArray{});
  d.set("me_key", "sess-4f2a9c");
  d.set("me_name", "Me");
  d.set("me_look", "{\"body\":1}");
  d.set("me_weapon", "bow");
  d.set("me_flags", int64_t{0});
  d.set("me_xform", packed<engine::PackedFloat32Array>(std::vector<float>{1000, 5, 1040, 0}));
  d.set("swings", packed<engine::PackedStringArray>(swings));
  d.set("draws", engine::PackedStringArray{});
  d.set("vil_keys", packed<engine::PackedStringArray>(vil_keys));
  d.set("vil_xforms", packed<engine::PackedFloat32Array>(vil_xforms));
  d.set("vil_states", packed<engine::PackedInt32Array>(vil_states));
  d.set("vil_items", packed<engine::PackedStringArray>(vil_items));
  d.set("vil_loads", packed<engine::PackedInt32Array>(vil_loads));
  d.set("vil_trades", packed<engine::PackedStringArray>(vil_trades));
  d.set("vil_work", packed<engine::PackedStringArray>(std::vector<engine::String>{"vil:s0:0"}));
  d.set("vil_hide", engine::PackedStringArray{});
  d.set("ranks", packed<engine::PackedInt32Array>(ranks));
  d.set("me_strike", "");
  d.set("me_draw", false);
  return d;
}

// Moves every body a little, in place (the array is not shared, so this
// does not copy it).
void walk(engine::Dictionary& d, int frame) {
  auto* x = d[engine::Variant("xforms")].get_if<engine::PackedFloat32Array>();
  const std::span<float> w = x->spanw();
  const float step = (frame % 2 == 0) ? 0.05f : -0.05f;
  for (std::size_t i = 0; i < w.size(); i += 4) w[i] += step;
}

struct Scene {
  // The library first: the members below are engine values.
  bool loaded = (load(), true);
  engine::ObjectHandle object;
  engine::Ref<extension::ZelkCrowd> crowd;
  engine::Dictionary bodies;
  std::vector<float> planes;

  Scene() {
    load();
    object = harness::create("ZelkCrowd");
    crowd = harness::instance<extension::ZelkCrowd>(object);
    extension::ZelkCrowd& c = *crowd;
    c.set_clips(packed<engine::PackedFloat32Array>(soldier_clips()));
    c.set_variants(packed<engine::PackedInt32Array>(std::vector<int32_t>{0, 1, 0, 1}), 2);
    c.set_lod_ends(packed<engine::PackedFloat32Array>(std::vector<float>{25, 60, 400}));
    c.set_shadow_end(40);
    std::vector<float> heights(65 * 65);
    for (std::size_t i = 0; i < heights.size(); ++i) heights[i] = 5 + 0.5f * std::sin(static_cast<float>(i) * 0.1f);
    c.set_ground(packed<engine::PackedFloat32Array>(heights), engine::PackedFloat32Array{}, 700, 700, 10, 65);
    c.spawn_battle(2000, 1000, 900, 0, 7);
    for (int i = 0; i < 4 * 2 + 2 + 4; ++i) c.add_bucket(engine::RID{host::multimesh_create()});
    c.people_setup(packed<engine::PackedFloat32Array>(people_clips()), 3);
    c.people_flat(5, -5);
    for (int i = 0; i < 7 * 3 + 9; ++i) c.people_add_bucket(engine::RID{host::multimesh_create()});
    bodies = snapshot();
    planes = frustum(1000, 12, 1060);
    // Two frames to grow every bucket and fill the look cache.
    for (int f = 0; f < 2; ++f) {
      c.people_feed(bodies, 0.016f, 0.1f);
      c.frame(0.016f, {1000, 12, 1060}, packed<engine::PackedFloat32Array>(planes));
    }
    host::clear_calls();
  }
};

// A call through the engine's Variant call entry, as the scripts make it.
engine::Variant call(const Scene& s, std::string_view method, const std::vector<engine::Variant>& args) {
  return harness::call(s.object, method, args).value;
}

void report(benchmark::State& state, uint64_t before, int64_t frames) {
  state.counters["allocs_per_frame"] =
      static_cast<double>(bench_alloc::count() - before) / static_cast<double>(frames);
}

void BM_PeopleFeed(benchmark::State& state) {
  Scene s;
  std::vector<engine::Variant> args = {engine::Variant(s.bodies), engine::Variant(0.016), engine::Variant(0.1)};
  int64_t frames = 0;
  const uint64_t before = bench_alloc::count();
  for (auto _ : state) {
    walk(s.bodies, static_cast<int>(frames));
    benchmark::DoNotOptimize(call(s, "people_feed", args));
    ++frames;
  }
  report(state, before, frames);
  state.counters["persons"] = static_cast<double>(s.crowd->core().people_state().size());
}

void BM_Frame(benchmark::State& state) {
  Scene s;
  std::vector<engine::Variant> args = {engine::Variant(0.016), engine::Variant(engine::Vector3{1000, 12, 1060}),
                                       engine::Variant(packed<engine::PackedFloat32Array>(s.planes))};
  int64_t frames = 0;
  const uint64_t before = bench_alloc::count();
  for (auto _ : state) {
    host::clear_calls();
    engine::Variant out = call(s, "frame", args);
    benchmark::DoNotOptimize(out);
    ++frames;
  }
  report(state, before, frames);
  const engine::Dictionary d = s.crowd->frame(0.016f, {1000, 12, 1060}, packed<engine::PackedFloat32Array>(s.planes));
  state.counters["people_drawn"] = static_cast<double>(*d.get(engine::Variant("people_drawn")).get_if<int64_t>());
  state.counters["soldiers_drawn"] = static_cast<double>(*d.get(engine::Variant("drawn")).get_if<int64_t>());
}

// Both calls, as one rendered frame makes them.
void BM_FeedAndFrame(benchmark::State& state) {
  Scene s;
  const std::vector<engine::Variant> feed_args = {engine::Variant(s.bodies), engine::Variant(0.016),
                                                  engine::Variant(0.1)};
  const std::vector<engine::Variant> frame_args = {engine::Variant(0.016),
                                                   engine::Variant(engine::Vector3{1000, 12, 1060}),
                                                   engine::Variant(packed<engine::PackedFloat32Array>(s.planes))};
  int64_t frames = 0;
  uint64_t before = 0;
  for (auto _ : state) {
    if (frames == 0) before = bench_alloc::count();  // the argument lists above are set up once
    walk(s.bodies, static_cast<int>(frames));
    host::clear_calls();
    benchmark::DoNotOptimize(call(s, "people_feed", feed_args));
    benchmark::DoNotOptimize(call(s, "frame", frame_args));
    ++frames;
  }
  // The count includes what the test host allocates to make each call (its
  // typed slots and result), besides the library's own.
  state.counters["allocs_per_frame"] =
      static_cast<double>(bench_alloc::count() - before) / static_cast<double>(frames);
}

// The two steps on the crowd core, without the engine's values.
class NullBuckets final : public crowd::Buckets {
 public:
  explicit NullBuckets(std::size_t n) : buffers_(n), caps_(n, 0) {}
  std::size_t size() const override { return buffers_.size(); }
  uint32_t capacity(std::size_t i) const override { return caps_[i]; }
  void grow(std::size_t i, uint32_t c) override {
    caps_[i] = c;
    buffers_[i].resize(std::size_t{c} * 16);
  }
  std::span<float> buffer(std::size_t i) override { return buffers_[i]; }
  void send(std::size_t i) override { benchmark::DoNotOptimize(buffers_[i].data()); }
  void show(std::size_t, uint32_t) override {}

 private:
  std::vector<std::vector<float>> buffers_;
  std::vector<uint32_t> caps_;
};

void BM_CoreFeedAndFrame(benchmark::State& state) {
  Scene s;
  // The core of a second crowd set up alike, fed through plain views.
  extension::ZelkCrowd& c = *s.crowd;
  crowd::Crowd& core = const_cast<crowd::Crowd&>(c.core());
  NullBuckets people(7 * 3 + 9), soldiers(14);
  // The snapshot's arrays as plain values, and views of its texts, built
  // once as the engine class builds them each call.
  auto get = [&](const char* key) { return s.bodies.get(engine::Variant(key)); };
  std::vector<std::vector<std::string>> owned;  // the texts the views show
  std::vector<std::vector<std::string_view>> texts;
  owned.reserve(9);
  texts.reserve(9);
  for (const char* k : {"keys", "names", "details", "sides", "looks", "vil_keys", "vil_items", "vil_trades", "swings"}) {
    const engine::Variant list = get(k);
    owned.emplace_back();
    for (const engine::String& t : *list.get_if<engine::PackedStringArray>()) owned.back().push_back(t.utf8());
    texts.emplace_back(owned.back().begin(), owned.back().end());
  }
  auto ints = [&](const char* key) {
    const engine::Variant v = get(key);
    const auto* p = v.get_if<engine::PackedInt32Array>();
    return std::vector<int32_t>(p->begin(), p->end());
  };
  auto floats = [&](const char* key) {
    const engine::Variant v = get(key);
    const auto* p = v.get_if<engine::PackedFloat32Array>();
    return std::vector<float>(p->begin(), p->end());
  };
  const std::vector<int32_t> kinds = ints("kinds"), flags = ints("flags"), realms = ints("realms"),
                             ranks = ints("ranks"), vil_states = ints("vil_states"), vil_loads = ints("vil_loads");
  std::vector<float> xforms = floats("xforms");
  const std::vector<float> vil_xforms = floats("vil_xforms"), me_xform = floats("me_xform");
  crowd::Bodies b;
  b.count = 500;
  b.keys = texts[0];
  b.names = texts[1];
  b.details = texts[2];
  b.sides = texts[3];
  b.looks = texts[4];
  b.vil_keys = texts[5];
  b.vil_items = texts[6];
  b.vil_trades = texts[7];
  b.swings = texts[8];
  b.kinds = kinds;
  b.flags = flags;
  b.realms = realms;
  b.ranks = ranks;
  b.xforms = xforms;
  b.me_xform = me_xform;
  b.vil_xforms = vil_xforms;
  b.vil_states = vil_states;
  b.vil_loads = vil_loads;
  std::vector<uint8_t> taken;
  for (int f = 0; f < 2; ++f) {
    core.people_feed(b, 0.016f, 0.1f, taken);
    core.frame(0.016f, {1000, 12, 1060}, s.planes, people, soldiers);
  }
  int64_t frames = 0;
  const uint64_t before = bench_alloc::count();
  for (auto _ : state) {
    const float step = (frames % 2 == 0) ? 0.05f : -0.05f;
    for (std::size_t i = 0; i < xforms.size(); i += 4) xforms[i] += step;
    core.people_feed(b, 0.016f, 0.1f, taken);
    benchmark::DoNotOptimize(core.frame(0.016f, {1000, 12, 1060}, s.planes, people, soldiers));
    ++frames;
  }
  report(state, before, frames);
}

BENCHMARK(BM_PeopleFeed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Frame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FeedAndFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CoreFeedAndFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
