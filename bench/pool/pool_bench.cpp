// The cost of a scoped pool itself (common/together.hpp): starting and
// joining its helpers, each on a stack of its own kind's size that is
// mapped for it and unmapped at the join, around tasks that do nothing.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstddef>

#include "common/thread.hpp"
#include "common/together.hpp"

namespace {

// A pool of N threads (N - 1 helpers) over N tasks that do nothing.
void BM_PoolStartAndJoin(benchmark::State& state) {
  const auto threads = static_cast<unsigned>(state.range(0));
  std::atomic<std::size_t> sum{0};
  for (auto _ : state) {
    common::together_each("zelk-grid", threads, threads, [&](std::size_t i) { sum.fetch_add(i); });
  }
  benchmark::DoNotOptimize(sum.load());
  state.counters["helpers"] = threads - 1;
}
BENCHMARK(BM_PoolStartAndJoin)->Arg(2)->Arg(4)->Arg(12)->UseRealTime()->Unit(benchmark::kMicrosecond);

// One thread of the library started and joined (a job's).
void BM_ThreadStartAndJoin(benchmark::State& state) {
  for (auto _ : state) {
    auto t = common::Thread::start("zelk-job", [](std::stop_token) {});
    t->join();
  }
}
BENCHMARK(BM_ThreadStartAndJoin)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
