/*
 * Spells out by hand the methods of eleven extension classes, with the parameters, result and kind
 * of each method. Small builders turn a name and a type into a Param, three more turn Params into
 * a Method of one kind, and one function per class groups its Methods into named Blocks and adds a
 * method count. class_table gathers those ClassRows once and hands out the same vector on every
 * call. Nothing here asks the library what it registered, so a changed signature has to be changed
 * here by hand, and an added or removed method must also move the count of its class.
 */
#include "tests/extension/registry/class_table.hpp"

namespace registry_test {

namespace {

using T = engine::VariantType;
using M = engine::ArgMeta;

// Parameters: the engine's 64-bit float and int, floats rounded to 32 bits
// on entry, and the types without width metadata.
Param f64(std::string n) { return {std::move(n), T::Float, M::RealIsDouble, "", false}; }
// The type stays T::Float, as for f64; only the metadata differs. f32("yaw") gives {"yaw", Float,
// RealIsFloat, "", false}, so choosing the wrong one of the two is a mismatch that the type alone
// does not show.
Param f32(std::string n) { return {std::move(n), T::Float, M::RealIsFloat, "", false}; }
// Seeds, sizes, counts, ids and flags go through here. The parameter type is T::Int whatever the
// number means, and the metadata carries the width.
Param i64(std::string n) { return {std::move(n), T::Int, M::IntIsInt64, "", false}; }
// For types that carry no width. A float or an int passed through here would be recorded with
// M::None, so those take f64, f32 or i64 instead.
Param p(std::string n, T type) { return {std::move(n), type, M::None, "", false}; }
// The only builder that fills in the class name: obj("world", "ZelkWorld") records an Object that
// must be of that class, where p("world", T::Object) would record one of no named class.
Param obj(std::string n, std::string cls) { return {std::move(n), T::Object, M::None, std::move(cls), false}; }

// Results.
const Param kNone{};
// A result is a Param with an empty name. As with p, the metadata is M::None, so numeric results
// use r_f64, r_f32 or r_i64.
Param r(T type) { return {"", type, M::None, "", false}; }
// Built from the parameter builder, so a result and a parameter of the same width cannot drift
// apart in type or metadata.
Param r_f64() { return f64(""); }
Param r_f32() { return f32(""); }
Param r_i64() { return i64(""); }
// The last field is what tells a result of any type from a plain Nil: the type is T::Nil either
// way. state, table and portage_to answer this way.
Param r_any() { return {"", T::Nil, M::None, "", true}; }
Param r_obj(std::string cls) { return obj("", std::move(cls)); }

// Leaving the result out means the method answers nothing, as in mut("record", {}). This is the
// one kind with that default: ro and st must name their result. The arguments are taken by value
// and moved on, so kNone itself is copied and stays as it was.
Method mut(std::string name, std::vector<Param> params, Param result = kNone) {
  return {std::move(name), std::move(params), std::move(result), kMutating};
}
// The kind is a fact of the signature and not of the effect: map_base_start is listed with ro
// although calling it starts a job. Choose between ro and mut by how the method is registered, not
// by what its name suggests.
Method ro(std::string name, std::vector<Param> params, Param result) {
  return {std::move(name), std::move(params), std::move(result), kReadOnly};
}
// Static methods are called on the class, without an object. They are listed among the others and
// count towards the class's total like them.
Method st(std::string name, std::vector<Param> params, Param result) {
  return {std::move(name), std::move(params), std::move(result), kStatic};
}

// Shorthands for the types that recur in p and r; a type that comes up rarely is written out as
// T::Vector2i, T::Color and so on.
const T Str = T::String, Dict = T::Dictionary, Arr = T::Array, Bool = T::Bool, V3 = T::Vector3;
const T PBytes = T::PackedByteArray, PI32 = T::PackedInt32Array, PF32 = T::PackedFloat32Array,
        PF64 = T::PackedFloat64Array, PStr = T::PackedStringArray;

// The order and width of the parameters matter as much as their names. update takes dt at 64 bits
// but forward, right and yaw at 32, then an int and a bool: six arguments, the same six that frame
// in unload_peer_test.cpp passes.
ClassRow zelk_net() {
  Block lib{"lib",
            {
                mut("set_trunks_on", {p("on", Bool)}),
                mut("set_horse_on", {p("on", Bool)}),
                mut("start", {p("server", Str), p("user", Str), p("password", Str), p("join_json", Str),
                              p("new_world_json", Str), p("code", Str)}),
                mut("set_token_file", {p("path", Str)}),
                mut("update", {f64("dt"), f32("forward"), f32("right"), f32("yaw"), i64("buttons"), p("crouch", Bool)}),
                ro("phase", {}, r(Str)),
                ro("joined", {}, r(Bool)),
                ro("session_id", {}, r(Str)),
                ro("pads_rev", {}, r_i64()),
                ro("land", {}, r_obj("ZelkWorld")),
                ro("seed", {}, r_i64()),
                ro("me", {}, r(V3)),
                ro("me_yaw", {}, r_f32()),
                ro("me_velocity", {}, r(V3)),
                mut("set_decks", {p("d", PF64)}),
                mut("shove", {f64("vx"), f64("vz")}),
                mut("set_pace", {f64("k")}),
                mut("plan_route", {i64("seed")}, r(PStr)),
                ro("route", {}, r(Dict)),
                ro("me_state", {}, r(Dict)),
                ro("warm_air", {f64("x"), f64("y"), f64("z")}, r(Dict)),
                mut("fall_taken", {}),
                ro("bodies", {}, r(Dict)),
                ro("structures", {}, r(Dict)),
                ro("settlements", {}, r(Arr)),
                mut("send", {p("ty", Str), p("json", Str)}),
                mut("messages", {}, r(Arr)),
                mut("record", {}),
                ro("save_record", {p("dir", Str)}, r(Bool)),
                ro("stats", {}, r(Dict)),
            }};
  // The methods are listed under ZelkNet itself, not under a class of their own; the block only
  // groups them. villagers_count answers a Vector2i, a pair of whole numbers, while villagers_step
  // answers a single int.
  Block villagers{"villagers_net",
                  {
                      mut("villagers_step", {f64("dt"), p("camera", V3)}, r_i64()),
                      mut("villagers_off", {p("off", Bool)}),
                      ro("villagers_count", {}, r(T::Vector2i)),
                      ro("villager_strikeable",
                         {f64("x"), f64("z"), f64("yaw"), f64("range"), p("settlements", PStr)}, r(Dict)),
                  }};
  // Hexes are addressed by whole q and r, world places by 64-bit x and z, so map_world_to_hex
  // answers a Vector2i and map_hex_to_world a Vector2. map_base_take names Image, an engine class
  // that has no row in this table.
  Block map{"map",
            {
                ro("map_world_to_hex", {f64("x"), f64("z")}, r(T::Vector2i)),
                ro("map_hex_to_world", {i64("q"), i64("r")}, r(T::Vector2)),
                ro("map_hex_corners", {i64("q"), i64("r"), f64("scale")}, r(T::PackedVector2Array)),
                ro("map_hex_neighbors", {i64("q"), i64("r")}, r(Arr)),
                ro("map_tile", {i64("q"), i64("r")}, r(Dict)),
                ro("map_claimable", {}, r(Arr)),
                ro("map_attack_problem", {i64("q"), i64("r")}, r(Str)),
                ro("map_realm", {}, r(Str)),
                ro("map_homes", {}, r(Dict)),
                ro("map_roads", {}, r(Arr)),
                ro("map_all_hexes", {}, r(T::PackedVector3Array)),
                ro("map_trips", {f64("x"), f64("z")}, r(Arr)),
                ro("map_base_start",
                   {i64("px"), p("palette", T::PackedColorArray), p("trees", PF32), p("water", T::Color)}, r(Bool)),
                ro("map_base_take", {i64("px")}, r_obj("Image")),
            }};
  // state and table can answer any type, since what comes back depends on the path or name asked
  // for. set_teams and set_sides are the two mutating methods here.
  Block state{"state",
              {
                  ro("state", {p("path", Str)}, r_any()),
                  ro("state_sig", {p("path", Str)}, r_i64()),
                  ro("patches", {}, r_i64()),
                  ro("table", {p("name", Str)}, r_any()),
                  mut("set_teams", {p("red", PStr), p("blue", PStr)}),
                  mut("set_sides", {p("owners", PStr), p("colours", PI32)}),
                  ro("ruler_color", {p("id", Str)}, r(T::Color)),
              }};
  // Every method here is read-only, settle_simulate included: it takes the store, counts and time
  // step as arguments and answers a Dictionary. level and citizens are 64-bit floats, not ints,
  // although they read like whole numbers; rot and reach are ints.
  Block settle{"settle",
               {
                   ro("settle_found", {f64("x"), f64("z")}, r(Dict)),
                   ro("settle_ghost", {p("kind", Str), f64("px"), f64("pz"), i64("rot"), f64("fine")}, r(Dict)),
                   ro("settle_dock_snap", {f64("px"), f64("pz"), i64("rot"), f64("fine"), i64("reach")}, r(Dict)),
                   ro("settle_wall", {f64("gx"), f64("gz"), f64("angle"), f64("len")}, r(Str)),
                   ro("settle_owns", {f64("x"), f64("z")}, r(Bool)),
                   ro("settle_at", {f64("x"), f64("z")}, r(Dict)),
                   ro("settle_border", {}, r(T::PackedVector3Array)),
                   ro("settle_tile", {f64("x"), f64("z")}, r(Dict)),
                   ro("settle_income", {p("settlement", Str)}, r(V3)),
                   ro("settle_simulate",
                      {p("store", V3), f64("citizens"), p("counts", Dict), f64("dt"), f64("level"), p("working", Bool)},
                      r(Dict)),
                   ro("settle_levels", {f64("level"), f64("citizens"), p("counts", Dict), f64("food")}, r(Dict)),
                   ro("settle_level_short",
                      {f64("target"), f64("level"), f64("citizens"), p("counts", Dict), f64("food")}, r(Str)),
                   ro("settle_wall_cost", {f64("len")}, r_f64()),
               }};
  // ZelkWorld has a block of this name too, so a block name identifies a block only together with
  // its class.
  Block weather{"weather", {ro("weather_clock", {}, r_f64())}};
  Block buildings{"buildings",
                  {
                      ro("buildings", {}, r(Dict)),
                      ro("time_of_day", {}, r_f64()),
                      ro("gen_version", {}, r_i64()),
                      ro("rules", {}, r(Str)),
                  }};
  // The last number is the sum over the blocks: 30 + 4 + 14 + 7 + 13 + 1 + 4 = 73. It is typed in,
  // not computed, so a method added to any block has to raise it by one, and a block left out of
  // this list makes the sum fall short.
  return {"ZelkNet", {lib, villagers, map, state, settle, weather, buildings}, 73};
}

// generate is the one mutating method of the class; all the others only read. portage_to is
// declared to answer any type, unlike its neighbours with a fixed result.
ClassRow zelk_world() {
  Block lib{"lib",
            {
                mut("generate", {i64("seed"), i64("version")}, r_f64()),
                ro("ready", {}, r(Bool)),
                ro("height_at", {f64("x"), f64("z")}, r_f64()),
                ro("river_mask", {i64("size")}, r(PBytes)),
                ro("sample_at", {f64("x"), f64("z")}, r(Dict)),
                ro("snow_at", {f64("x"), f64("z")}, r_f64()),
                ro("water_at", {f64("x"), f64("z")}, r_f64()),
                ro("standing_at", {f64("x"), f64("z")}, r_f64()),
                ro("shallows_rule", {}, r(Dict)),
                ro("dock_ends", {f64("gx"), f64("gz"), f64("rot"), f64("angle")}, r(PF32)),
                ro("portage_to", {f64("x"), f64("z"), f64("dx"), f64("dz")}, r_any()),
                ro("shoals_near", {f64("x"), f64("z"), f64("radius")}, r(PF32)),
                ro("height_grid", {f64("x0"), f64("z0"), f64("step"), i64("n")}, r(PF32)),
                ro("terrain_patch", {f64("cx"), f64("cz"), f64("step"), i64("n")}, r(Arr)),
            }};
  Block land{"land",
             {
                 ro("seed_height_at", {f64("x"), f64("z")}, r_f64()),
                 ro("heights_at", {p("xz", PF32)}, r(PF32)),
             }};
  Block sound{"sound",
              {
                  ro("ambience_at", {f64("x"), f64("z"), f64("y")}, r(Dict)),
                  ro("biome_at", {f64("x"), f64("z")}, r_i64()),
              }};
  // The seed of hash01 is a 64-bit float, whereas weather_at and recent_rain below take theirs as
  // an int; the two must not be made alike for the sake of tidiness.
  Block mist{"mist",
             {
                 ro("mist_cell", {i64("cx"), i64("cz")}, r(PF32)),
                 ro("hash01", {f64("seed"), f64("x"), f64("z"), f64("salt")}, r_f64()),
             }};
  Block weather{"weather",
                {
                    ro("weather_at", {i64("seed"), f64("x"), f64("z"), f64("clock")}, r(Dict)),
                    ro("recent_rain", {i64("seed"), f64("x"), f64("z"), f64("clock")}, r_f64()),
                    ro("humidity_at", {f64("x"), f64("y"), f64("z")}, r_f64()),
                }};
  // 14 + 2 + 2 + 2 + 3 = 23 methods.
  return {"ZelkWorld", {lib, land, sound, mist, weather}, 23};
}

// The coordinates and steering are 32-bit here, while ZelkWorld takes its x and z at 64 bits.
// spawn is the method that boundary_test.cpp looks for by name among those with an object
// parameter.
ClassRow zelk_player() {
  Block lib{"lib",
            {
                mut("spawn", {obj("world", "ZelkWorld"), f32("x"), f32("z")}),
                mut("step", {f32("forward"), f32("right"), f32("yaw"), i64("buttons")}, r(V3)),
                ro("position", {}, r(V3)),
                ro("tick_seconds", {}, r_f32()),
            }};
  return {"ZelkPlayer", {lib}, 4};
}

// All seven are static, so none of them needs a ZelkApp object. Those that register or remove
// something answer a String and not a Bool.
ClassRow zelk_app() {
  Block app{"app",
            {
                st("verify_ed25519", {p("public_key_hex", Str), p("message", PBytes), p("signature_hex", Str)},
                   r(Bool)),
                st("register_url_scheme", {p("scheme", Str), p("exe", Str), p("description", Str)}, r(Str)),
                st("url_scheme_command", {p("scheme", Str)}, r(Str)),
                st("unregister_url_scheme", {p("scheme", Str)}, r(Str)),
                st("mac_key_down", {i64("vk")}, r_i64()),
                st("settlement_name", {i64("seed"), i64("n")}, r(Str)),
                st("process_running_exe", {i64("pid"), p("exe", Str)}, r_i64()),
            }};
  return {"ZelkApp", {app}, 7};
}

// Jobs are told apart by name: start, start_seed, busy and take all carry it, and bake_now, which
// answers its Dictionary directly, does not. start and start_seed have the same parameters, so
// only the method name separates their rows.
ClassRow zelk_land() {
  Block land{"land",
             {
                 mut("setup", {obj("world", "ZelkWorld")}),
                 mut("start", {p("name", Str), f64("x0"), f64("z0"), f64("step"), i64("n")}),
                 mut("start_seed", {p("name", Str), f64("x0"), f64("z0"), f64("step"), i64("n")}),
                 ro("busy", {p("name", Str)}, r(Bool)),
                 mut("take", {p("name", Str)}, r(Dict)),
                 ro("bake_now", {f64("x0"), f64("z0"), f64("step"), i64("n")}, r(Dict)),
             }};
  return {"ZelkLand", {land}, 6};
}

// take answers just a Bool; the bytes come from data, and their size and spacing from n and
// out_step. set_heights takes the side length beside the heights: unload_peer_test.cpp passes 2049
// * 2049 values with n = 2049.
ClassRow zelk_sun_shadow() {
  Block sunshadow{"sunshadow",
                  {
                      mut("set_heights", {p("heights", PF32), i64("n"), f64("step")}),
                      ro("busy", {}, r(Bool)),
                      mut("start", {f64("lx"), f64("ly"), f64("lz"), f64("out_step")}),
                      mut("take", {}, r(Bool)),
                      ro("n", {}, r_i64()),
                      ro("out_step", {}, r_f64()),
                      ro("ms", {}, r_f64()),
                      ro("data", {}, r(PBytes)),
                  }};
  return {"ZelkSunShadow", {sunshadow}, 8};
}

// The world is handed over by setup, and the position by update; unload_peer_test.cpp calls setup,
// set_impostors and update in that order before the job runs.
ClassRow zelk_far_trees() {
  Block fartrees{"fartrees",
                 {
                     mut("setup", {obj("world", "ZelkWorld")}),
                     mut("set_impostors", {f64("inner"), f64("move_by")}),
                     mut("update", {f64("x"), f64("z")}),
                     mut("take", {}, r(Dict)),
                 }};
  return {"ZelkFarTrees", {fartrees}, 4};
}

// Two of the three blocks carry the same name, "scatter", so code that looks up a block by name
// within this class would meet both. The count covers all three: 9 + 5 + 1 = 15.
ClassRow zelk_scatter() {
  Block streaming{"scatter",
                  {
                      mut("setup", {obj("world", "ZelkWorld")}),
                      mut("set_shadow_reach", {f64("m")}),
                      mut("set_tree_detail", {f64("m")}),
                      mut("set_cast_reach", {f64("m")}),
                      mut("set_impostor_reach", {f64("reach"), f64("overlap"), f64("lod_move"), f64("far_reach")}),
                      mut("set_depleted", {p("keys", PStr), p("on", Bool)}),
                      ro("depleted_count", {}, r_i64()),
                      mut("update", {f64("x"), f64("z")}),
                      mut("take", {}, r(Dict)),
                  }};
  Block query{"scatter",
              {
                  ro("felled", {p("key", Str)}, r(Dict)),
                  ro("fall_way", {f64("x"), f64("z"), f64("away_x"), f64("away_z"), f64("length")}, r(V3)),
                  ro("find_model", {f64("x"), f64("z"), f64("reach"), i64("model")}, r(Dict)),
                  ro("stone_mask", {f64("x0"), f64("z0"), i64("n"), f64("res")}, r(PBytes)),
                  ro("foot_mask", {f64("x0"), f64("z0"), i64("n"), f64("res")}, r(PBytes)),
              }};
  Block aim{"aim", {ro("nearby", {f64("x"), f64("z"), f64("reach"), p("kinds", PStr)}, r(Arr))}};
  return {"ZelkScatter", {streaming, query, aim}, 15};
}

// setup takes a ZelkWorld but update takes a ZelkNet, the one parameter in the table of that
// class. bare_window and preview are mutating although they answer a Dictionary like a query.
ClassRow zelk_roads() {
  Block roads{"roads",
              {
                  mut("setup", {obj("world", "ZelkWorld")}),
                  mut("update", {obj("net", "ZelkNet")}),
                  mut("take", {}, r(Dict)),
                  mut("bare_window", {f64("x"), f64("z"), i64("n"), p("force", Bool)}, r(Dict)),
                  ro("floor_at", {f64("x"), f64("z")}, r_f64()),
                  ro("decks", {}, r(PF64)),
                  ro("bare_at", {f64("x"), f64("z")}, r_f64()),
                  mut("preview", {p("pts", T::PackedVector2Array)}, r(Dict)),
                  ro("bridge_list", {}, r(PF32)),
              }};
  return {"ZelkRoads", {roads}, 9};
}

// Most scalars are 32-bit here: set_ground takes x0, z0 and step as f32, where ZelkLand's start
// takes the same names as f64. feed and people_feed share one signature, and people_ranks is the
// only static method of the class.
ClassRow zelk_crowd() {
  Block crowd{"crowd",
              {
                  mut("set_clips", {p("table", PF32)}),
                  mut("set_variants", {p("bodies", PI32), i64("lods")}),
                  mut("set_lod_ends", {p("ends", PF32)}),
                  mut("set_shadow_end", {f32("end")}),
                  mut("set_ground", {p("heights", PF32), p("water", PF32), f32("x0"), f32("z0"), f32("step"), i64("n")}),
                  mut("add_bucket", {p("rid", T::RID)}),
                  mut("spawn_battle", {i64("n"), f32("x"), f32("z"), f32("facing"), i64("seed")}),
                  ro("impostor_bake", {}, r(PF32)),
                  ro("line_half", {}, r_f32()),
                  mut("feed", {p("frame", Dict), f32("dt"), f32("delay")}, r(PBytes)),
                  mut("people_world", {obj("world", "ZelkWorld")}),
                  mut("people_flat", {f32("ground"), f32("water")}),
                  st("people_ranks", {}, r(PStr)),
                  mut("people_setup", {p("table", PF32), i64("lods")}),
                  mut("people_coats", {i64("body"), p("flat", PI32)}),
                  mut("people_ends",
                      {p("human", PF32), p("animal", PF32), i64("nearest"), f32("shadow_end"), p("impostors", Bool)}),
                  mut("people_bend", {i64("most"), f32("end")}),
                  mut("people_add_bucket", {p("rid", T::RID)}),
                  mut("people_palette", {}, r(T::PackedVector3Array)),
                  mut("people_feed", {p("frame", Dict), f32("dt"), f32("delay")}, r(PBytes)),
                  ro("mesh_arrays",
                     {p("f", PF32), p("idx", PI32), i64("stride"), i64("v0"), i64("nv"), i64("i0"), i64("ni")}, r(Arr)),
                  mut("people_hit", {p("key", Str), f32("dx"), f32("dz"), f32("amount"), i64("flags"), f32("delay")}),
                  mut("people_rig",
                      {p("anim", PBytes), i64("width"), p("bones", PI32), p("binds", PF32), p("masks", PI32)}),
                  mut("people_stick", {p("key", Str), p("at", V3), p("way", V3), p("head", Bool)}, r(Bool)),
                  mut("people_arrows", {f32("dt")}, r(PF32)),
                  ro("people_at", {p("key", Str)}, r(PF32)),
                  mut("frame", {f32("dt"), p("cam", V3), p("planes", PF32)}, r(Dict)),
              }};
  return {"ZelkCrowd", {crowd}, 27};
}

// end and finish take the same id but answer differently, a Bool and a PackedFloat32Array.
// capacity is static while buffer and shown, which take the same argument, need an object.
ClassRow zelk_fx() {
  Block fx{"fx",
           {
               mut("setup", {obj("world", "ZelkWorld")}),
               mut("spill", {p("at", V3), p("from", V3), p("has_from", Bool), f32("amount"), p("head", Bool)}),
               mut("launch", {i64("id"), i64("kind"), p("p", V3), p("v", V3), f32("gravity")}),
               mut("end", {i64("id")}, r(Bool)),
               mut("finish", {i64("id")}, r(PF32)),
               mut("step", {f32("dt"), f32("lifetime")}),
               ro("buffer", {i64("which")}, r(PF32)),
               ro("shown", {i64("which")}, r_i64()),
               st("capacity", {i64("which")}, r_i64()),
               ro("stats", {}, r(Dict)),
           }};
  return {"ZelkFx", {fx}, 10};
}

}  // namespace

// The rows are built on the first call, and later calls answer the same vector, so references into
// it hold until the program ends. The first call belongs in running code, not in another file's
// static initialiser, because mut copies the global kNone, which might not be constructed by then.
const std::vector<ClassRow>& class_table() {
  // Eleven rows, the number of classes boundary_test.cpp expects of the loaded library. A new
  // class needs its own function, an entry here and that number raised; a function that is written
  // but not listed here adds nothing to the table.
  static const std::vector<ClassRow> table = {zelk_net(),   zelk_world(),      zelk_player(),    zelk_app(),
                                              zelk_land(),  zelk_sun_shadow(), zelk_far_trees(), zelk_scatter(),
                                              zelk_roads(), zelk_crowd(),      zelk_fx()};
  return table;
}

}  // namespace registry_test
