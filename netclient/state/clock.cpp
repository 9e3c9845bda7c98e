#include "netclient/state/clock.hpp"

#include <algorithm>
#include <cstdint>

#include "sim/world/time_of_day.hpp"

namespace state {

double Clock::read(const schema::Decoder* d, Instant now) {
  if (d == nullptr) return -1;
  return read(d->num(0, "timeOfDay"), d->boolean(0, "paused").value_or(false), now);
}

double Clock::read(std::optional<double> time_of_day, bool paused, Instant now) {
  if (!time_of_day) return -1;
  const double t = *time_of_day;
  // A NaN never equals the anchor's value, so it re-anchors on every read.
  if (!anchor_ || anchor_->value != t || paused) anchor_ = Anchor{t, now};
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - anchor_->at).count();
  double elapsed = 0;
  if (ns > 0) {
    // Whole seconds plus the nanoseconds of the rest.
    elapsed = static_cast<double>(ns / 1'000'000'000) + static_cast<double>(ns % 1'000'000'000) / 1e9;
  }
  return world::time::advance_time(t, std::min(elapsed, kMaxCatchUp));
}

}  // namespace state
