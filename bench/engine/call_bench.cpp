// One call of a six-argument mutating method (the shape of the per-frame
// update: float64, three float32, int, bool) through the engine's two call
// entries: the Variant call with conversions and the pointer call.
#include <benchmark/benchmark.h>

#include "engine/class_db.hpp"
#include "engine/load_registry.hpp"
#include "engine/method_bind.hpp"
#include "engine/object.hpp"

namespace {

class Frame : public engine::RefCounted {
  ZELK_ENGINE_CLASS(BenchFrame, engine::RefCounted)

 public:
  double sum = 0;
  void update(double dt, float forward, float right, float yaw, int64_t buttons, bool crouch) {
    sum += dt + forward + right + yaw + static_cast<double>(buttons) + (crouch ? 1 : 0);
  }
};

const engine::MethodBind* update_method() {
  static const engine::MethodBind* m = [] {
    engine::bind_main_thread();
    static engine::LoadRegistry registry;
    static const engine::ClassRecord<Frame> cls(registry);
    static const engine::MethodBlock<Frame> block(
        [](engine::ClassBinder<Frame>& c) {
          c.bind("update", &Frame::update, "dt", "forward", "right", "yaw", "buttons", "crouch");
        },
        registry);
    registry.register_all();
    return engine::ClassDB::find_method("BenchFrame", "update");
  }();
  return m;
}

void BM_VariantCall(benchmark::State& state) {
  const engine::MethodBind* m = update_method();
  auto obj = engine::make_ref<Frame>();
  const engine::Variant args[] = {1.0 / 60, 0.5, -0.25, 1.5, int64_t{3}, false};
  const engine::Variant* ptrs[] = {&args[0], &args[1], &args[2], &args[3], &args[4], &args[5]};
  engine::CallError err;
  for (auto _ : state) {
    engine::Variant r = m->call(obj.get(), ptrs, 6, err);
    benchmark::DoNotOptimize(r);
  }
  benchmark::DoNotOptimize(obj->sum);
}
BENCHMARK(BM_VariantCall);

void BM_PointerCall(benchmark::State& state) {
  const engine::MethodBind* m = update_method();
  auto obj = engine::make_ref<Frame>();
  double dt = 1.0 / 60, fwd = 0.5, right = -0.25, yaw = 1.5;
  int64_t buttons = 3;
  bool crouch = false;
  const void* args[] = {&dt, &fwd, &right, &yaw, &buttons, &crouch};
  for (auto _ : state) {
    bool ok = m->ptrcall(obj.get(), args, nullptr);
    benchmark::DoNotOptimize(ok);
  }
  benchmark::DoNotOptimize(obj->sum);
}
BENCHMARK(BM_PointerCall);

}  // namespace
