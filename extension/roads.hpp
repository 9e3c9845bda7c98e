// ZelkRoads: the village streets, country roads and bridges of the world's
// settlements, and the bare ground under them. A thin bridge over the road
// service (scene/roads): it converts engine values, forwards, and packs the
// results into Dictionaries and packed arrays.
//
// The scripts give it a world (`setup`) and call `update` with the ZelkNet
// object every frame; at most once a second the service reads the
// settlements, buildings, territory tiles and realm relations of the
// session's decoded state and, when they changed, builds the meshes on a
// worker thread; `take` hands back the changed items and the ids to drop.
//
// Main thread only. A build runs on a worker thread of its own, which the
// object asks to stop but never waits for when it is freed; the library
// stops and joins it when it is deinitialised, within a grid row or a few
// thousand search cells of its road planning (a build stopped there gives
// `take` nothing). Without a world or a decoded state every method gives
// its neutral answer (an empty Dictionary or array, NaN from `floor_at`, 0
// from `bare_at`). The one call error of its own: `update` fails with
// "failed to spawn thread: " and the system's text when no worker thread
// can be started. A build that fails on its worker (memory that runs out,
// say) is said once on the engine's error output as "ZelkRoads.update: "
// and the reason, by the `update` or `take` that notices it; it is then
// gone (nothing to take), and the next read builds the same state again. A
// failure that lasts is said on the 1st, 2nd, 4th, 8th, ... failure in a
// row only, with the count ("... (failed 8 times in a row)"; a refused
// thread among them, whose other `update` calls return quietly), and each
// build after the second failure waits a little longer, up to 4 s
// (common/retry.hpp).
#pragma once

#include <cstdint>

#include "engine/object.hpp"
#include "engine/packed.hpp"
#include "engine/variant.hpp"
#include "extension/job_failure.hpp"
#include "extension/net.hpp"
#include "extension/world.hpp"
#include "netclient/schema.hpp"
#include "scene/roads/service.hpp"

namespace extension {

class ZelkRoads : public engine::RefCounted {
  ZELK_ENGINE_CLASS(ZelkRoads, engine::RefCounted)

 public:
  // ---- native code only (not registered) ----

  // Everything `update (net)` does, given the session's decoded state (null
  // without a session or before its first state). `owner`, when given, is
  // the object holding that state: it is bound for reading while the
  // snapshot is read. Throws (so that the engine call fails) with "failed to
  // spawn thread: " and the system's text when no worker can be started.
  void update_from(const schema::Decoder* state, engine::Object* owner = nullptr);
  // The service behind the class (tests replace its clock and jobs).
  roads::Service& service() noexcept { return service_; }

  // An item as the scripts get it: {"id", "road", "vertices", "colors",
  // "uvs", "indices", "bridge_vertices", "bridge_colors"}.
  static engine::Dictionary item_dict(const roads::Item& item);

  // ---- roads block ----

  // Builds for `world`'s generator from now on and forgets every item the
  // scripts were given; nothing changes when it has none.
  void setup(engine::Ref<ZelkWorld> world);
  // At most once a second reads the decoded state of `net`'s session (bound
  // for reading meanwhile) and, when it changed, starts a build; nothing
  // without a session or before its first state.
  void update(engine::Ref<ZelkNet> net);
  // {"items", "drop", "villages", "roads", "bridges", "ms", "villages_ms",
  // "read_ms"} of a finished build; empty otherwise. A delivery the engine
  // (or the library) has no room for fails the call ("out of memory making
  // ...", or "out of memory") and stays held, whole, for the next `take`
  // (no build starts meanwhile); a shortage that lasts fails only the 1st,
  // 2nd, 4th, ... call in a row.
  engine::Dictionary take();
  // {"data", "x0", "z0", "n"}: a square window of the bare-ground grid
  // (side n / 16 chunks, at least one, at most 256); empty without a grid,
  // or when force is false and no grid was published since the last window.
  engine::Dictionary bare_window(double x, double z, int64_t n, bool force);
  double floor_at(double x, double z) const;
  // Seven floats per deck: x0, z0, x1, z1, y0, y1, arch.
  engine::PackedFloat64Array decks() const;
  double bare_at(double x, double z) const;
  // The road and bridges of a drawn line (id "preview"); its decks replace
  // the previous preview's. Empty without a world or with fewer than two
  // points.
  engine::Dictionary preview(const engine::PackedVector2Array& pts);
  // Four floats per deck: x0, z0, x1, z1.
  engine::PackedFloat32Array bridge_list() const;

 private:
  roads::Service service_;
  HandOver hand_over_;
};

}  // namespace extension
