// ZelkFarTrees: keeps the distant tree field around the camera. The scripts
// bind it to a world (`setup`), may set the inner radius and the camera
// travel between builds (`set_impostors`), report the camera each frame
// (`update`) and collect the pines' and broadleaf trees' instance buffers of
// a finished build (`take`). A thin bridge over scene::fartrees::Field: it
// converts engine values and forwards.
//
// Main thread only. `setup` takes the generator the ZelkWorld holds at that
// moment; a later `generate` there does not reach this object until `setup`
// is called again. Builds run on a background thread with their own
// references to the generator and the kind grid. Freeing the object asks a
// running build to stop and never waits for it; the library stops and joins
// it when it is deinitialised (a build stopped there gives `take` nothing).
// The kind grid is kept between builds of one world and made afresh after
// `setup` binds a world of another seed or level. A build that fails
// (memory that runs out, say) is said once on the engine's error output as
// "ZelkFarTrees.update: " and the reason, by the `update` or `take` that
// notices it; it is then gone (nothing to take), and the next `update`
// starts a build again wherever the camera is. A failure that lasts is said
// on the 1st, 2nd, 4th, 8th, ... failure in a row only, with the count
// ("... (failed 8 times in a row)"; a refused thread among them, whose
// other `update` calls return quietly), and each build after the second
// failure waits a little longer, up to 4 s (common/retry.hpp).
#pragma once

#include "engine/object.hpp"
#include "engine/variant.hpp"
#include "extension/job_failure.hpp"
#include "extension/world.hpp"
#include "scene/fartrees/field.hpp"

namespace extension {

class ZelkFarTrees : public engine::RefCounted {
  ZELK_ENGINE_CLASS(ZelkFarTrees, engine::RefCounted)

 public:
  ZelkFarTrees();

  // ---- native code only (not registered) ----

  // Worker threads of a kind grid: 0 (the default) for one per available
  // processor. Results do not depend on it.
  void set_workers(unsigned workers);
  const scene::fartrees::Field& field() const noexcept { return field_; }
  scene::fartrees::Field& field() noexcept { return field_; }

  // ---- fartrees block ----

  // Binds the generator `world` holds now (unbound when it holds none).
  void setup(const engine::Ref<ZelkWorld>& world);
  // Inner radius of the ring from now on (impostor records), the camera
  // travel that starts a build, and a build at the next `update`.
  void set_impostors(double inner, double move_by);
  // Starts a build around the camera (x, z) when the field's rules allow.
  // A thread that cannot be started fails the call ("failed to spawn
  // thread: " and the system's text).
  void update(double x, double z);
  // {"pines", "leafy" (PackedFloat32Array, 16 floats a tree), "ms"} of a
  // finished build, once; an empty Dictionary otherwise. A build the engine
  // has no room for fails the call ("out of memory making ...") and stays
  // held, whole, for the next `take` (no build starts meanwhile).
  engine::Dictionary take();

 private:
  scene::fartrees::Field field_;
  HandOver hand_over_;
};

// The grid function of kind grids over `workers` scoped threads (0: one per
// available processor).
scene::fartrees::KindGridFn kind_grid(unsigned workers);

}  // namespace extension
