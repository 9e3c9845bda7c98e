// Engine values belong to the main thread: touching one from a worker is
// fatal, plain data is not.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "common/fatal.hpp"
#include "engine/variant.hpp"
#include "probe.hpp"
#include "tests/host/classes.hpp"

namespace {

struct FatalSeen {
  std::string message;
};

// Runs `touch` on a worker thread with a fatal hook that throws back into
// the worker; returns the fatal message, or empty when none came.
std::string fatal_on_worker(const std::function<void()>& touch) {
  engine::bind_main_thread();
  auto previous = common::set_fatal_hook([](const std::string& m) { throw FatalSeen{m}; });
  std::string seen;
  std::thread worker([&] {
    try {
      touch();
    } catch (const FatalSeen& f) {
      seen = f.message;
    }
  });
  worker.join();
  common::set_fatal_hook(std::move(previous));
  return seen;
}

TEST(MainThread, WorkerTouchingEngineValuesIsFatal) {
  probe::load();
  engine::Dictionary shared;
  engine::PackedFloat32Array packed{1, 2};
  const std::function<void()> touches[] = {
      [] { engine::Dictionary d; },
      [] { engine::Variant v("text"); },
      [&] { (void)shared.size(); },
      [&] { engine::PackedFloat32Array copy = packed; },
      [] { (void)engine::make_ref<probe::Probe>(); },
  };
  for (std::size_t i = 0; i < std::size(touches); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NE(fatal_on_worker(touches[i]).find("main thread"), std::string::npos);
  }
}

TEST(MainThread, TheEngineFreeingAnInstanceOnAWorkerIsFatal) {
  // As when a script thread drops the last reference: the engine frees the
  // instance on that thread. A probe holds no engine value, so only the
  // binding layer's own check can stop it. The free callback is the
  // engine's to call and throws nothing back, so the process really ends.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        probe::load();
        const engine::Ref<probe::Probe> object = engine::make_ref<probe::Probe>();
        const host::detail::ClassInfo* cls = host::detail::find_class(probe::Probe::kClassName);
        if (!cls) return;
        const auto free_instance = cls->info.free_instance_func;
        void* const userdata = cls->info.class_userdata;
        engine::Object* const instance = object.get();
        std::thread([&] { free_instance(userdata, instance); }).join();
      },
      "fatal: .*main thread");
}

TEST(MainThread, PlainDataOnWorkersIsFine) {
  EXPECT_EQ(fatal_on_worker([] {
              std::vector<float> plain(100, 1.0f);
              (void)plain;
            }),
            "");
  EXPECT_TRUE(engine::on_main_thread());
}

}  // namespace
