// The cost of a scoped pool itself (common/together.hpp) and of a thread of
// the library (common/thread.hpp): starting and joining them around work
// that does nothing, each on a stack of its kind's size, against the same
// on the system's own stacks (std::thread with the default attributes,
// whose stacks the C library keeps in its cache for the next threads).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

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

// The same pool made of plain std::threads on the system's cached stacks:
// N - 1 helpers and the calling thread take the N tasks from a counter.
void BM_SystemPoolStartAndJoin(benchmark::State& state) {
  const auto threads = static_cast<std::size_t>(state.range(0));
  std::atomic<std::size_t> sum{0};
  std::vector<std::thread> helpers;
  helpers.reserve(threads);
  for (auto _ : state) {
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
      for (std::size_t i = next.fetch_add(1); i < threads; i = next.fetch_add(1)) sum.fetch_add(i);
    };
    for (std::size_t k = 1; k < threads; ++k) helpers.emplace_back(work);
    work();
    for (std::thread& t : helpers) t.join();
    helpers.clear();
  }
  benchmark::DoNotOptimize(sum.load());
  state.counters["helpers"] = static_cast<double>(threads - 1);
}
BENCHMARK(BM_SystemPoolStartAndJoin)->Arg(2)->Arg(4)->Arg(12)->UseRealTime()->Unit(benchmark::kMicrosecond);

// One thread of the library started and joined (a job's).
void BM_ThreadStartAndJoin(benchmark::State& state) {
  for (auto _ : state) {
    auto t = common::Thread::start("zelk-job", [](std::stop_token) {});
    t->join();
  }
}
BENCHMARK(BM_ThreadStartAndJoin)->UseRealTime()->Unit(benchmark::kMicrosecond);

// One bare stack thread of a job's size, outside the library's list of
// threads (what a pool's helper is).
void BM_StackThreadStartAndJoin(benchmark::State& state) {
  const std::size_t stack = common::stack_size("zelk-job");
  for (auto _ : state) {
    common::StackThread t(stack, []() noexcept {});
    t.join();
  }
}
BENCHMARK(BM_StackThreadStartAndJoin)->UseRealTime()->Unit(benchmark::kMicrosecond);

// One plain std::thread on the system's cached stack.
void BM_SystemThreadStartAndJoin(benchmark::State& state) {
  for (auto _ : state) {
    std::thread t([] {});
    t.join();
  }
}
BENCHMARK(BM_SystemThreadStartAndJoin)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
