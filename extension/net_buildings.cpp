// ZelkNet's buildings block: the building export, the world clock, the
// generation version and the rule-set text of the world.
#include <chrono>

#include "engine/load_registry.hpp"
#include "extension/net.hpp"
#include "extension/state_values.hpp"
#include "netclient/state/path.hpp"

namespace extension {

engine::Dictionary ZelkNet::buildings() const { return buildings_value(net_.decoder(), net_.rulers); }

double ZelkNet::time_of_day() const { return net_.time_of_day(std::chrono::steady_clock::now()); }

int64_t ZelkNet::gen_version() const { return net_.gen_version(); }

engine::String ZelkNet::rules() const { return engine::String(state::rules(net_.decoder())); }

namespace {

const engine::MethodBlock<ZelkNet> kNetBuildings([](engine::ClassBinder<ZelkNet>& c) {
  c.bind("buildings", &ZelkNet::buildings);
  c.bind("time_of_day", &ZelkNet::time_of_day);
  c.bind("gen_version", &ZelkNet::gen_version);
  c.bind("rules", &ZelkNet::rules);
});

}  // namespace

}  // namespace extension
