// What the villagers read of the replicated state, a few times a second:
// the settlements as homes (citizen counts, campfires, farms, docks), the
// raids and battles they flee from, the ground that buildings and wall runs
// take, and whether it is night. The per-frame step then works from this
// snapshot alone.
//
// Every read is a pure function of the decoded state: a missing root
// collection reads as empty, an entry that is not a structure is skipped,
// an absent or mistyped field takes its default. Main thread only, like the
// decoder.
#pragma once

#include <optional>
#include <vector>

#include "netclient/schema.hpp"
#include "netclient/villagers/blocked.hpp"
#include "sim/villagers/place.hpp"

namespace villagers_net {

// Day lasts from kDawn to kDusk of the state's "timeOfDay", both ends
// included.
inline constexpr double kDawn = 0.22;
inline constexpr double kDusk = 0.78;

// Whether a time of day is night: present and below kDawn or above kDusk.
// Without a time of day it is day.
bool is_night(std::optional<double> time_of_day) noexcept;

struct Glue {
  // The settlements in the state's entry order.
  std::vector<villagers::Home> homes;
  // Raided settlements and battles not over.
  std::vector<villagers::XZ> dangers;
  // The rectangles buildings stand on and the wall runs.
  Blocked blocked;
  bool night = false;

  // Replaces everything above from the decoded state.
  void read(const schema::Decoder& d);
};

}  // namespace villagers_net
