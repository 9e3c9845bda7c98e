/*
 * Lets scripts bake sun shadows by forwarding calls to a background core and converting engine
 * arrays and numbers on the way. Heights go in first, start launches a bake, and a take that
 * answers true makes its result the one the readers at the end see. The busy, start and take calls
 * also drain the core's pending failure and report it under one shared name.
 */
#include "extension/sunshadow.hpp"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/allocation.hpp"
#include "engine/load_registry.hpp"
#include "extension/grid.hpp"
#include "extension/job_failure.hpp"

namespace extension {

// The count is captured by value and 0 is resolved inside the lambda, so the processors are
// counted anew for each grid rather than once here.
scene::sunshadow::GridFn shadow_grid(unsigned workers) {
  using scene::sunshadow::Pair;
  return [workers](std::size_t n, const std::function<Pair(std::size_t, std::size_t)>& cell, std::stop_token stop) {
    return grid<Pair>(n, cell, workers == 0 ? available_workers() : workers, stop);
  };
}

ZelkSunShadow::ZelkSunShadow() : core_(shadow_grid(0), common::background::named_spawn("zelk-shadow")) {}

void ZelkSunShadow::set_workers(unsigned workers) { core_.set_grid(shadow_grid(workers)); }

void ZelkSunShadow::set_heights(const engine::PackedFloat32Array& heights, int64_t n, double step) {
  core_.set_heights(std::vector<float>(heights.begin(), heights.end()), static_cast<uint64_t>(n), step);
}

namespace {
constexpr const char* kShadowStartedBy = "ZelkSunShadow.start";
}  // namespace

bool ZelkSunShadow::busy() const {
  // Polling comes first so that a bake that has just failed is reported by this call and no longer
  // counts as busy.
  core_.poll();
  report_job_failure(kShadowStartedBy, core_.take_failure());
  return core_.busy();
}

// The core's answer is held in started while the earlier bake's failure is reported, because
// fail_spawn may end the call.
void ZelkSunShadow::start(double lx, double ly, double lz, double out_step) {
  auto started = core_.start({lx, ly, lz}, out_step);
  report_job_failure(kShadowStartedBy, core_.take_failure());  // the previous bake's, noticed by the start
  // A refused thread fails the call when told (the 1st, 2nd, 4th, ... in a
  // row, or a new cause): the scripts call this every frame.
  if (!started) fail_spawn(started.error(), false);
}

bool ZelkSunShadow::take() {
  // The answer is kept before the failure is drained, since the take itself may be what notices
  // it.
  const bool taken = core_.take();
  report_job_failure(kShadowStartedBy, core_.take_failure());
  return taken;
}

int64_t ZelkSunShadow::n() const {
  const auto& last = core_.last();
  return last ? static_cast<int64_t>(last->out_n) : 0;
}

double ZelkSunShadow::out_step() const {
  const auto& last = core_.last();
  return last ? last->out_step : 0.0;
}

double ZelkSunShadow::ms() const {
  const auto& last = core_.last();
  return last ? last->ms : 0.0;
}

engine::PackedByteArray ZelkSunShadow::data() const {
  const auto& last = core_.last();
  // Otherwise each cell is two 4-byte floats, so a 3 x 3 result gives 72 bytes.
  if (!last || last->data.empty()) return {};
  if constexpr (std::endian::native == std::endian::little) {
    // The floats' own bytes are already the little-endian bytes: one copy
    // on the main thread, straight into the engine's array.
    const std::span<const std::byte> bytes = std::as_bytes(std::span<const float>(last->data));
    return engine::PackedByteArray(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  } else {
    return engine::PackedByteArray(scene::sunshadow::le_bytes(last->data));
  }
}

namespace {

const engine::ClassRecord<ZelkSunShadow> kSunShadowClass;

const engine::MethodBlock<ZelkSunShadow> kSunShadowMethods([](engine::ClassBinder<ZelkSunShadow>& c) {
  c.bind("set_heights", &ZelkSunShadow::set_heights, "heights", "n", "step");
  c.bind("busy", &ZelkSunShadow::busy);
  c.bind("start", &ZelkSunShadow::start, "lx", "ly", "lz", "out_step");
  c.bind("take", &ZelkSunShadow::take);
  c.bind("n", &ZelkSunShadow::n);
  c.bind("out_step", &ZelkSunShadow::out_step);
  c.bind("ms", &ZelkSunShadow::ms);
  c.bind("data", &ZelkSunShadow::data);
});

}  // namespace

}  // namespace extension
