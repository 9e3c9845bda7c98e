// ZelkNet's weather block: the server's weather clock, which the scripts
// pass to ZelkWorld's weather queries.
#include "engine/load_registry.hpp"
#include "extension/net.hpp"

namespace extension {

double ZelkNet::weather_clock() const { return net_.weather_clock(); }

namespace {

const engine::MethodBlock<ZelkNet> kNetWeather([](engine::ClassBinder<ZelkNet>& c) {
  c.bind("weather_clock", &ZelkNet::weather_clock);
});

}  // namespace

}  // namespace extension
