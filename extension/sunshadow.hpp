// ZelkSunShadow: bakes soft sun-shadow maps of a square terrain patch in the
// background. The scripts hand it a height grid (`set_heights`), start a bake
// for one light direction (`start`), poll (`busy`, `take`) and read the last
// collected bake (`n`, `out_step`, `ms`, `data`). A thin bridge over
// scene::sunshadow::SunShadow: it converts engine values and forwards.
//
// Main thread only. The bake runs on a background thread over a shared copy
// of the heights (a later `set_heights` does not reach it) and splits its
// rows over scoped worker threads. Freeing the object asks the bake to stop
// and never waits for it; the library stops and joins it when it is
// deinitialised, within a cell's march (a bake stopped there gives `take`
// nothing).
// It works on the heights alone, never on a world generator.
//
// Inputs are checked by the bake, not by `start`: a bake of heights shorter
// than n * n, of a step that is not positive and finite, of an output step
// below 1/16 (0 included) or not finite, of a light that is not finite, or
// of more than 4097 output cells a side, ends without a result (`take`
// answers false and the previous bake stays). A side below 2 (or none yet)
// makes `start` do nothing.
//
// A bake that ends without a result for any reason but a stop (those
// inputs, memory that runs out) is said once on the engine's error output,
// as the method that started it ("ZelkSunShadow.start: out of memory"), by
// whichever of `busy`, `take` and the next `start` notices it first; it is
// then gone: not busy, nothing to take, and the next `start` bakes. A
// failure that lasts is said on the 1st, 2nd, 4th, 8th, ... failure in a
// row only, with the count ("... (failed 8 times in a row)",
// common/retry.hpp); a collected bake ends the run. A `start` whose thread
// cannot be started fails every time, with that count.
#pragma once

#include <cstdint>

#include "engine/object.hpp"
#include "engine/packed.hpp"
#include "scene/shadow/sun_shadow.hpp"

namespace extension {

class ZelkSunShadow : public engine::RefCounted {
  ZELK_ENGINE_CLASS(ZelkSunShadow, engine::RefCounted)

 public:
  ZelkSunShadow();

  // ---- native code only (not registered) ----

  // Worker threads of each bake's rows: 0 (the default) for one per
  // available processor. Results do not depend on it.
  void set_workers(unsigned workers);
  const scene::sunshadow::SunShadow& core() const noexcept { return core_; }

  // ---- sunshadow block ----

  // Keeps a copy of the heights (n * n values, rows along z), the side n
  // (a negative n is kept as the unsigned count it reads as) and the step.
  void set_heights(const engine::PackedFloat32Array& heights, int64_t n, double step);
  bool busy() const;
  // A bake toward the light (lx, ly, lz) with output spacing out_step. A
  // thread that cannot be started fails the call ("failed to spawn thread: "
  // and the system's text, then the count of failures in a row).
  void start(double lx, double ly, double lz, double out_step);
  // True exactly when this call collected a finished bake.
  bool take();
  // Side, spacing and duration of the last collected bake; 0 without one.
  int64_t n() const;
  double out_step() const;
  double ms() const;
  // The last bake's floats as little-endian bytes, 8 per output cell
  // (occluder height, softness width); empty without one.
  engine::PackedByteArray data() const;

 private:
  // Polled by `busy` too: noticing that a bake failed changes none of the
  // answers, only which call says it.
  mutable scene::sunshadow::SunShadow core_;
};

// The grid function of bakes over `workers` scoped threads (0: one per
// available processor).
scene::sunshadow::GridFn shadow_grid(unsigned workers);

}  // namespace extension
