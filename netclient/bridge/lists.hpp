// The settlement buildings and wall runs of the replicated state as
// parallel arrays (the engine class copies each into a packed array), and
// the session's statistics gathered into one record. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "netclient/bridge/net.hpp"
#include "netclient/state/stats.hpp"
#include "netclient/views/records.hpp"

namespace bridge {

struct StructureArrays {
  std::vector<std::string> keys;
  std::vector<std::string> kinds;  // the "type" text
  std::vector<float> rects;        // x0, z0, x1, z1 each: a building's rectangle, a wall run's ends
  std::vector<float> ys;
  std::vector<int32_t> walls;      // 1 for a wall run
  std::vector<std::string> settlements;

  size_t count() const noexcept { return keys.size(); }
};

// In the entry order of the "buildings" map (zelk::structures).
StructureArrays structure_arrays(const std::vector<zelk::Structure>& list);

// The session's counters and timings at this moment; the movement group
// while there is a pilot, the decoder group while there is a decoded state.
state::Stats session_stats(const session::Session& s);

}  // namespace bridge
