#include "engine/names.hpp"

#include <map>
#include <memory>
#include <string>

#include "engine/thread.hpp"

namespace engine {
namespace {

using Cache = std::map<std::string, std::unique_ptr<StringName>, std::less<>>;

// Emptied by release_names while the engine is there, so that nothing is
// left for its destructor to give back when the library is unloaded.
Cache& cache() {
  static Cache c;
  return c;
}

}  // namespace

const StringName& name(std::string_view text) {
  require_main_thread();
  Cache& c = cache();
  auto it = c.find(text);
  if (it == c.end()) it = c.emplace(std::string(text), std::make_unique<StringName>(text)).first;
  return *it->second;
}

void release_names() { cache().clear(); }

}  // namespace engine
