// One call of a six-argument mutating method (the shape of the per-frame
// update: float64, three float32, int, bool) through the engine's two call
// entries, as the test host makes them: the Variant call with conversions
// and the pointer call with typed slots. The host's own work (finding the
// method by name, building the slots) is part of the figure.
#include <benchmark/benchmark.h>

#include "engine/binding.hpp"
#include "engine/load_registry.hpp"
#include "tests/harness/harness.hpp"

namespace {

class Frame : public engine::RefCounted {
  ZELK_ENGINE_CLASS(BenchFrame, engine::RefCounted)

 public:
  double sum = 0;
  void update(double dt, float forward, float right, float yaw, int64_t buttons, bool crouch) {
    sum += dt + forward + right + yaw + static_cast<double>(buttons) + (crouch ? 1 : 0);
  }
};

const engine::ClassRecord<Frame> kClass;
const engine::MethodBlock<Frame> kBlock([](engine::ClassBinder<Frame>& c) {
  c.bind("update", &Frame::update, "dt", "forward", "right", "yaw", "buttons", "crouch");
});

engine::gde::GDExtensionBool entry(engine::GetProcAddress getter, engine::LibraryHandle library,
                                   engine::InitRecord* record) {
  static engine::Extension extension;
  return engine::binding_init(getter, library, record, extension) ? 1 : 0;
}

void run(benchmark::State& state, harness::Path path) {
  harness::load_linked(&entry);
  const engine::ObjectHandle obj = harness::create("BenchFrame");
  const std::vector<engine::Variant> args = {1.0 / 60, 0.5, -0.25, 1.5, int64_t{3}, false};
  for (auto _ : state) {
    harness::Outcome r = harness::call(obj, "update", args, path);
    benchmark::DoNotOptimize(r);
  }
  benchmark::DoNotOptimize(harness::instance<Frame>(obj)->sum);
}

void BM_VariantCall(benchmark::State& state) { run(state, harness::Path::Variant); }
BENCHMARK(BM_VariantCall);

void BM_PointerCall(benchmark::State& state) { run(state, harness::Path::Pointer); }
BENCHMARK(BM_PointerCall);

}  // namespace
