#include "netclient/session/world_build.hpp"

#include <chrono>
#include <utility>

#include "common/failure.hpp"
#include "common/saturate.hpp"
#include "sim/world/world_gen.hpp"

namespace session {

namespace {

// A numeric root field as a double: unsigned, signed or float.
std::optional<double> root_number(const schema::Decoder& d, std::string_view name) {
  const schema::Val* v = d.field(0, name);
  const json::Value* p = v ? schema::as_prim(*v) : nullptr;
  if (p == nullptr || !p->is_number()) return std::nullopt;
  return p->as_double();
}

}  // namespace

std::optional<WorldKey> world_key(const schema::Decoder& d) {
  const auto seed = root_number(d, "seed");
  if (!seed) return std::nullopt;
  const double version = root_number(d, "genVersion").value_or(2.0);
  return WorldKey{common::saturate_cast<uint32_t>(*seed), common::saturate_cast<uint8_t>(version)};
}

BuiltWorld build_world(WorldKey key) {
  common::fault_point("world build");
  const auto t0 = std::chrono::steady_clock::now();
  BuiltWorld out;
  out.gen = world::WorldGen::create(key.seed, key.version);
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
  out.ms = (static_cast<double>(ns / 1000000000) + static_cast<double>(ns % 1000000000) / 1e9) * 1000.0;
  return out;
}

WorldBuild WorldBuild::start(WorldKey key, bool worker, Warm warm) {
  WorldBuild b;
  b.key_ = key;
  // Without a drainage model a generator is a few noise tables: not worth
  // a thread.
  if (worker && world::generation_level(key.seed, key.version) >= 5 &&
      b.result_.start("zelk-world", [key, warm = std::move(warm)] {
        BuiltWorld built = build_world(key);
        if (warm) warm(*built.gen);
        return built;
      }))
    return b;
  const auto here = [key] { return build_world(key); };
  // Built here when no worker is wanted or the system refuses it: the
  // drainage model's helper threads run as many as the system gives (none,
  // at worst). What fails here (memory, say) is handed back as a worker's
  // failure would be.
  b.result_.make_here(here);
  return b;
}

std::optional<BuiltWorld> WorldBuild::take() { return result_.take(); }

}  // namespace session
