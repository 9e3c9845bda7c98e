// The settlement-building tools of the scripts, engine-free: what stands at a
// point, tile panels and the territory border, founding, walls, the building
// ghost and dock snap, and the economy preview. The engine class's settle
// methods are thin bridges over these functions: each builds the per-call
// view (or none), calls one function and packs its plain result.
//
// The bridge of each method (the view: `settle::net::read_snapshot` of the
// session's decoded state and own session id, with `world_env` of the
// session's world generator and its rocks' depleted test; "no view" when
// there is no session, decoded state, world generator or own player):
//
//   settle_found(x, z) -> Dictionary
//       no view: {}. found(view, x, z) -> Found: "gx", "gz", "x", "z", "y",
//       "problem".
//   settle_ghost(kind, px, pz, rot, fine) -> Dictionary
//       no view: {}. ghost(view, kind, px, pz, rot, fine) -> optional Ghost
//       (none: {}): "grades", "floor", "gx", "gz", "problem", "snapped", "x",
//       "z", "y", "angle", "rect" (Rect2 from Rect2f).
//   settle_dock_snap(px, pz, rot, fine, reach) -> Dictionary
//       no view: {}. dock_snap(view, px, pz, rot, fine, reach) -> optional
//       DockSnap (none: {}): the ghost's keys, then "rot" (int).
//   settle_wall(gx, gz, angle, len) -> String
//       no view: "". wall_problem(view, gx, gz, angle, len).
//   settle_owns(x, z) -> bool
//       no view: false. View::owns(x, z).
//   settle_at(x, z) -> Dictionary
//       needs decoded state only (none: {}). hit_at(
//       settle::net::read_buildings(decoder), x, z) -> optional Hit (none:
//       {}): "key", "type", "settlement", "rect" (Rect2), "y".
//   settle_border() -> PackedVector3Array
//       no view: empty. border(view) -> Vec3f list.
//   settle_tile(x, z) -> Dictionary
//       no view: {}. tile_panel(view, x, z) -> TilePanel: "q", "r", "key",
//       "owner", "settlement", "land", "mine", "borders", "cost" ({"food",
//       "wood", "stone"}), "realm", "corners" (PackedVector3Array).
//   settle_income(settlement) -> Vector3
//       no view: (0, 0, 0). income(view, settlement) -> Vec3f.
//   settle_simulate(store, citizens, counts, dt, level, working) -> Dictionary
//       no session needed. simulate(Vec3f of store, citizens,
//       counts_of(values of counts under kKindNames), dt, level, working) ->
//       optional Simulated (none: {}): "food", "wood", "stone", "citizens",
//       "cap", "housing", "farmers", "gatherers".
//   settle_levels(level, citizens, counts, food) -> Dictionary
//       no session needed. levels(level, citizens, counts_of(...), food) ->
//       Levels: "checklist" (Array of {"label", "have", "need", "done"}),
//       "needs" (PackedStringArray), "housing", "storage".
//   settle_level_short(target, level, citizens, counts, food) -> String
//       no session needed. level_short(target, level, citizens,
//       counts_of(...), food).
//   settle_wall_cost(len) -> float
//       no session needed. settlement::wall_cost(len).
//
// counts_of takes, for each name of kKindNames in order, the dictionary's
// value under that name as a float, an integer, or neither (CountValue).
#pragma once

#include "sim/settle_view/economy.hpp"
#include "sim/settle_view/ghost.hpp"
#include "sim/settle_view/panels.hpp"
#include "sim/settle_view/view.hpp"
