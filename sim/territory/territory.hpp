// The territory map of the game's scripts, engine-free: hex grid and tiles,
// claimable hexes and attack problems, homes, country roads and trips, and
// the map base image job. The engine class's map methods are thin bridges
// over these: each reads its plain inputs (the decoded state through
// `zelk::read_map_state`, the session's world generator), calls one function
// below and packs the plain result into engine values.
//
// Method of the engine class            core call and result
// ----------------------------------    ------------------------------------------------------------
// map_world_to_hex(x, z)                world_to_hex(x, z) -> Vec2i           => Vector2i
// map_hex_to_world(q, r)                hex_to_world(q, r) -> Vec2f           => Vector2
// map_hex_corners(q, r, scale)          hex_corners(q, r, scale) -> 6 Vec2f   => PackedVector2Array
// map_hex_neighbors(q, r)               hex_neighbors(q, r) -> 6 Vec2i        => Array of Vector2i
// map_tile(q, r)                        tile(world, q, r, map_caches()) -> optional TileFields
//                                         => {} when none, else "biome" (int), "land", "height",
//                                            "food", "wood", "stone" (floats), in that order
// map_claimable()                       claimable(state, world, map_caches()) -> Vec2i list
//                                         => Array of Vector2i
// map_attack_problem(q, r)              attack_problem(state, q, r, now_ms()) -> text => String
// map_realm()                           realm(state) -> text                  => String
// map_homes()                           homes(state) -> (owner, id) list      => Dictionary owner: id
// map_roads()                           roads(state, world, map_caches()) -> RoadLines
//                                         => Array of PackedVector2Array
// map_all_hexes()                       all_hexes(world, map_caches()) -> Vec3f list
//                                         => PackedVector3Array
// map_trips(x, z)                       trips(state, x, z) -> Trip list
//                                         => Array of {"id", "name", "d"}
// map_base_start(px, palette, trees,    map_base().start(world_source(world), BaseParams{base_size(px),
//                water)                   palette rgb, trees, water rgb}) -> bool (false without a
//                                         world: nothing starts)
// map_base_take(px)                     map_base().take() -> optional BaseImage
//                                         => nil when none, else an RGBA8 Image of image.size a side
//                                            built from image.rgba (the size the job drew, whatever
//                                            px is now)
//
// Inputs: `state` is a `const MapState*`, null without a session or a decoded
// state; `world` a `const world::WorldGen*` (a shared pointer for the base
// image), null without a world generator. The engine's per-frame update
// keeps the caches warm so that these calls find their answers ready, with
// a `Warmer` of the session's own (warm.hpp): `tiles(world)` when the
// session's world generator changes, and `roads(state, world)` (at most
// about once a second) when the territory may have changed.
#pragma once

#include "sim/territory/base_image.hpp"
#include "sim/territory/base_job.hpp"
#include "sim/territory/caches.hpp"
#include "sim/territory/map.hpp"
#include "sim/territory/roads.hpp"
#include "sim/territory/state.hpp"
#include "sim/territory/warm.hpp"
