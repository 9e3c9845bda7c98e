// ZelkNet's settle block: the settlement screens' tools (what stands at a
// point, tile panels and the territory border, founding, walls, the building
// ghost and dock snap, the economy preview). Bridges over the settlement
// tools of the core (sim/settle_view): each call builds a view of the
// replicated state for itself, calls one core function and packs the answer.
#include <array>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/load_registry.hpp"
#include "extension/helpers.hpp"
#include "extension/net.hpp"
#include "netclient/settle/state.hpp"
#include "sim/settle_view/settle.hpp"
#include "sim/settlement/buildings.hpp"

namespace extension {
namespace {

// The view of one call: none without a session, a decoded state, a world
// generator or the own player in the state.
std::optional<settle::View> settle_view(const bridge::Net& net) {
  const schema::Decoder* d = net.decoder();
  // The session is tested as well as the decoder because its rocks are read through the pointer
  // below. Both tests must stay ahead of the first dereference.
  if (d == nullptr || !net.session) return std::nullopt;
  // Fetched before the snapshot, so that a call without a generator returns before the replicated
  // state is read.
  auto world = net.world();
  if (!world) return std::nullopt;
  std::optional<settle::Snapshot> snap = settle::net::read_snapshot(*d, net.session_id());
  if (!snap) return std::nullopt;
  // Stays as default-constructed when the session has no rocks; the view is still built then, so
  // missing rocks do not make the tools answer empty.
  settlement::placement::Depleted depleted;
  // The callback takes over its own shared pointer to the rocks, so they live as long as it does,
  // even if the session lets go of its pointer meanwhile.
  if (std::shared_ptr<walker::Rocks> rocks = net.session->rocks)
    depleted = [rocks = std::move(rocks)](std::string_view key) { return rocks->is_depleted(key); };
  // Snapshot, world and callback belong to this one call and are handed over by move; none of the
  // three locals may be read after this line.
  return settle::View(std::move(*snap), settle::world_env(std::move(world), std::move(depleted)));
}

// The second vector is the width and height, not the far corner: x 2, y 3, w 4, h 5 becomes (2, 3)
// and (4, 5).
engine::Rect2 rect2(const settle::Rect2f& r) {
  return engine::Rect2{engine::Vector2{r.x, r.y}, engine::Vector2{r.w, r.h}};
}

engine::PackedVector3Array points(const std::vector<settle::Vec3f>& v) {
  std::vector<engine::Vector3> out;
  out.reserve(v.size());
  for (const settle::Vec3f& p : v) out.push_back(engine::Vector3{p.x, p.y, p.z});
  return engine::PackedVector3Array(std::move(out));
}

// Shared by settle_ghost and settle_dock_snap, so a key added or renamed here changes both
// answers. It writes into the caller's dictionary, which lets the dock snap add its own key
// afterwards.
void put_ghost(engine::Dictionary& d, const settle::Ghost& g) {
  put(d, "grades", g.grades);
  put(d, "floor", g.floor);
  put(d, "gx", g.gx);
  put(d, "gz", g.gz);
  put(d, "problem", g.problem);
  put(d, "snapped", g.snapped);
  put(d, "x", g.x);
  put(d, "z", g.z);
  put(d, "y", g.y);
  put(d, "angle", g.angle);
  put(d, "rect", rect2(g.rect));
}

// The scripts' building counts: a float as it is, an integer converted,
// anything else (or nothing) 0.
settlement::Counts counts(const engine::Dictionary& d) {
  // Slot i belongs to the kind named by kKindNames[i], so that table needs at least kCount names,
  // in the order counts_of expects. The braces give the slots their default value, which is what a
  // skipped kind keeps.
  std::array<settle::CountValue, settlement::BuildingType::kCount> values{};
  // The loop runs over the known kinds and not over the dictionary, so a key that names no kind is
  // ignored without an error.
  for (std::size_t i = 0; i < values.size(); ++i) {
    const engine::Variant key(engine::String(settle::kKindNames[i]));
    if (!d.has(key)) continue;
    const engine::Variant v = d.get(key);
    // The float is tried first, then the integer. A value of another type, such as a text, matches
    // neither branch and leaves the slot at its default.
    if (const double* f = v.get_if<double>())
      values[i] = *f;
    else if (const int64_t* n = v.get_if<int64_t>())
      values[i] = *n;
  }
  return settle::counts_of(values);
}

}  // namespace

// An empty dictionary means there was no view to ask; once there is one, all six keys are present
// and a refusal is told under "problem".
engine::Dictionary ZelkNet::settle_found(double x, double z) const {
  engine::Dictionary d;
  const auto view = settle_view(net_);
  if (!view) return d;
  const settle::Found f = settle::found(*view, x, z);
  put(d, "gx", f.gx);
  put(d, "gz", f.gz);
  put(d, "x", f.x);
  put(d, "z", f.z);
  put(d, "y", f.y);
  put(d, "problem", f.problem);
  return d;
}

// Empty in two cases that the caller cannot tell apart: no view, or no ghost from the core for
// these arguments.
engine::Dictionary ZelkNet::settle_ghost(const std::string& kind, double px, double pz, int64_t rot,
                                         double fine) const {
  engine::Dictionary d;
  const auto view = settle_view(net_);
  if (!view) return d;
  const auto g = settle::ghost(*view, kind, px, pz, rot, fine);
  if (g) put_ghost(d, *g);
  return d;
}

engine::Dictionary ZelkNet::settle_dock_snap(double px, double pz, int64_t rot, double fine, int64_t reach) const {
  engine::Dictionary d;
  const auto view = settle_view(net_);
  if (!view) return d;
  const auto snap = settle::dock_snap(*view, px, pz, rot, fine, reach);
  if (!snap) return d;
  put_ghost(d, snap->ghost);
  // The rotation comes from the snap's result, not from the `rot` argument, so a caller should go
  // on with this value.
  put(d, "rot", snap->rot);
  return d;
}

// Without a view the answer is an empty text, the same as any empty text from the core.
engine::String ZelkNet::settle_wall(double gx, double gz, double angle, double len) const {
  const auto view = settle_view(net_);
  if (!view) return {};
  return engine::String(settle::wall_problem(*view, gx, gz, angle, len));
}

bool ZelkNet::settle_owns(double x, double z) const {
  const auto view = settle_view(net_);
  // The view is tested first, since reading through an empty optional is undefined; without a view
  // the answer is false.
  return view && view->owns(x, z);
}

// Works from the decoded buildings alone instead of a full view, so it can answer while the world
// generator or the own player is still missing. The buildings are read anew on each call.
engine::Dictionary ZelkNet::settle_at(double x, double z) const {
  engine::Dictionary d;
  const schema::Decoder* decoder = net_.decoder();
  if (decoder == nullptr) return d;
  const auto hit = settle::hit_at(settle::net::read_buildings(*decoder), x, z);
  if (!hit) return d;
  put(d, "key", hit->key);
  put(d, "type", hit->type);
  put(d, "settlement", hit->settlement);
  put(d, "rect", rect2(hit->rect));
  put(d, "y", hit->y);
  return d;
}

engine::PackedVector3Array ZelkNet::settle_border() const {
  const auto view = settle_view(net_);
  if (!view) return {};
  return points(settle::border(*view));
}

engine::Dictionary ZelkNet::settle_tile(double x, double z) const {
  engine::Dictionary d;
  const auto view = settle_view(net_);
  if (!view) return d;
  const settle::TilePanel t = settle::tile_panel(*view, x, z);
  put(d, "q", t.q);
  put(d, "r", t.r);
  put(d, "key", t.key);
  put(d, "owner", t.owner);
  put(d, "settlement", t.settlement);
  put(d, "land", t.land);
  put(d, "mine", t.mine);
  put(d, "borders", t.borders);
  // The cost is a dictionary nested under "cost". It is filled completely before the move below,
  // after which it must not be used.
  engine::Dictionary cost;
  put(cost, "food", t.cost.food);
  put(cost, "wood", t.cost.wood);
  put(cost, "stone", t.cost.stone);
  put(d, "cost", std::move(cost));
  put(d, "realm", t.realm);
  put(d, "corners", points(t.corners));
  return d;
}

// Without a view the default vector comes back, so the caller gets no separate sign that nothing
// was computed.
engine::Vector3 ZelkNet::settle_income(const std::string& settlement) const {
  const auto view = settle_view(net_);
  if (!view) return {};
  const settle::Vec3f v = settle::income(*view, settlement);
  return engine::Vector3{v.x, v.y, v.z};
}

// Reads nothing from net_: the result depends on the arguments alone, so it also works without a
// session, and the new stock is returned rather than stored. The parameter is called counts_in
// because `counts` would hide the helper that converts it.
engine::Dictionary ZelkNet::settle_simulate(engine::Vector3 store, double citizens, const engine::Dictionary& counts_in,
                                            double dt, double level, bool working) const {
  engine::Dictionary d;
  const auto s = settle::simulate(settle::Vec3f{store.x, store.y, store.z}, citizens, counts(counts_in), dt, level,
                                  working);
  if (!s) return d;
  put(d, "food", s->food);
  put(d, "wood", s->wood);
  put(d, "stone", s->stone);
  put(d, "citizens", s->citizens);
  put(d, "cap", s->cap);
  put(d, "housing", s->housing);
  put(d, "farmers", s->farmers);
  put(d, "gatherers", s->gatherers);
  return d;
}

// Like settle_simulate, computed from the arguments without a view, so scripts can ask about a
// settlement that does not exist.
engine::Dictionary ZelkNet::settle_levels(double level, double citizens, const engine::Dictionary& counts_in,
                                          double food) const {
  const settle::Levels l = settle::levels(level, citizens, counts(counts_in), food);
  engine::Dictionary d;
  engine::Array checklist;
  for (const settlement::Check& c : l.checklist) {
    // Declared inside the loop because it is moved into the checklist at the end of each pass; the
    // next check needs a fresh dictionary.
    engine::Dictionary line;
    put(line, "label", c.label);
    put(line, "have", c.have);
    put(line, "need", c.need);
    put(line, "done", c.done);
    checklist.push_back(engine::Variant(std::move(line)));
  }
  put(d, "checklist", std::move(checklist));
  put(d, "needs", packed_texts(l.needs));
  put(d, "housing", l.housing);
  put(d, "storage", l.storage);
  return d;
}

// Converts the counts through the same helper as settle_levels, so missing or mistyped kinds are
// treated alike in both answers.
engine::String ZelkNet::settle_level_short(double target, double level, double citizens,
                                           const engine::Dictionary& counts_in, double food) const {
  return engine::String(settle::level_short(target, level, citizens, counts(counts_in), food));
}

double ZelkNet::settle_wall_cost(double len) const { return settlement::wall_cost(len); }

namespace {

// The texts after each method pointer name its arguments in parameter order, so a changed
// signature needs its line here changed too. Scripts see "counts" where the C++ parameter is
// counts_in.
const engine::MethodBlock<ZelkNet> kNetSettle([](engine::ClassBinder<ZelkNet>& c) {
  c.bind("settle_found", &ZelkNet::settle_found, "x", "z");
  c.bind("settle_ghost", &ZelkNet::settle_ghost, "kind", "px", "pz", "rot", "fine");
  c.bind("settle_dock_snap", &ZelkNet::settle_dock_snap, "px", "pz", "rot", "fine", "reach");
  c.bind("settle_wall", &ZelkNet::settle_wall, "gx", "gz", "angle", "len");
  c.bind("settle_owns", &ZelkNet::settle_owns, "x", "z");
  c.bind("settle_at", &ZelkNet::settle_at, "x", "z");
  c.bind("settle_border", &ZelkNet::settle_border);
  c.bind("settle_tile", &ZelkNet::settle_tile, "x", "z");
  c.bind("settle_income", &ZelkNet::settle_income, "settlement");
  c.bind("settle_simulate", &ZelkNet::settle_simulate, "store", "citizens", "counts", "dt", "level", "working");
  c.bind("settle_levels", &ZelkNet::settle_levels, "level", "citizens", "counts", "food");
  c.bind("settle_level_short", &ZelkNet::settle_level_short, "target", "level", "citizens", "counts", "food");
  c.bind("settle_wall_cost", &ZelkNet::settle_wall_cost, "len");
});

}  // namespace

}  // namespace extension
