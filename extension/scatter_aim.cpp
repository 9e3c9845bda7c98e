// ZelkScatter's aim block: the scatter items of some kinds near a point.
#include <string>
#include <vector>

#include "engine/load_registry.hpp"
#include "extension/helpers.hpp"
#include "extension/scatter.hpp"
#include "scene/scatter/keys.hpp"

namespace extension {

// The kind names become std::string first because the core query compares against those. Each hit
// then gets a Dictionary of its own, appended in the order the query returned it; no hits give an
// empty Array, not nil.
engine::Array ZelkScatter::nearby(double x, double z, double reach, const engine::PackedStringArray& kinds) const {
  engine::Array out;
  std::vector<std::string> names;
  names.reserve(kinds.size());
  for (const engine::String& k : kinds) names.push_back(k.utf8());
  for (scene::scatter::NearbyHit& hit : scene::scatter::nearby(items(), x, z, reach, names)) {
    engine::Dictionary d;
    // hit.kind is an index into kKindNames, so scripts receive the name and never the number.
    put(d, "kind", scene::scatter::kKindNames[hit.kind]);
    put(d, "x", hit.x);
    put(d, "y", hit.y);
    put(d, "z", hit.z);
    put(d, "scale", hit.scale);
    put(d, "depleted", hit.depleted);
    put(d, "chopped", hit.chopped);
    put(d, "key", hit.key);
    out.push_back(engine::Variant(std::move(d)));
  }
  return out;
}

namespace {

// The argument names follow the parameter order of nearby.
const engine::MethodBlock<ZelkScatter> kScatterAim([](engine::ClassBinder<ZelkScatter>& c) {
  c.bind("nearby", &ZelkScatter::nearby, "x", "z", "reach", "kinds");
});

}  // namespace

}  // namespace extension
