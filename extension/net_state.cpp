// ZelkNet's state block: the replicated state under a slash path and its
// signature, the count of state messages decoded, the game data documents,
// and the realm colours the scripts set and read.
#include <algorithm>
#include <cstdint>
#include <limits>

#include "engine/load_registry.hpp"
#include "extension/net.hpp"
#include "extension/state_values.hpp"
#include "netclient/state/path.hpp"
#include "netclient/state/signature.hpp"

namespace extension {

engine::Variant ZelkNet::state(const std::string& path) const {
  return state_value(net_.decoder(), net_.session_id(), path);
}

int64_t ZelkNet::state_sig(const std::string& path) const {
  return state::signature(net_.decoder(), net_.session_id(), path);
}

int64_t ZelkNet::patches() const {
  const uint64_t n = state::patches(net_.decoder());
  return static_cast<int64_t>(std::min<uint64_t>(n, std::numeric_limits<int64_t>::max()));
}

engine::Variant ZelkNet::table(const std::string& name) const { return table_value(name); }

void ZelkNet::set_teams(const engine::PackedStringArray& red, const engine::PackedStringArray& blue) {
  net_.rulers.set_fixed(teams_table(red, blue));
}

void ZelkNet::set_sides(const engine::PackedStringArray& owners, const engine::PackedInt32Array& colours) {
  net_.rulers.set_fixed(sides_table(owners, colours));
}

engine::Color ZelkNet::ruler_color(const std::string& id) const { return extension::ruler_color(net_.rulers, id); }

namespace {

const engine::MethodBlock<ZelkNet> kNetState([](engine::ClassBinder<ZelkNet>& c) {
  c.bind("state", &ZelkNet::state, "path");
  c.bind("state_sig", &ZelkNet::state_sig, "path");
  c.bind("patches", &ZelkNet::patches);
  c.bind("table", &ZelkNet::table, "name");
  c.bind("set_teams", &ZelkNet::set_teams, "red", "blue");
  c.bind("set_sides", &ZelkNet::set_sides, "owners", "colours");
  c.bind("ruler_color", &ZelkNet::ruler_color, "id");
});

}  // namespace

}  // namespace extension
