// The world clock as the scripts see it: the server's day fraction
// ("timeOfDay" of the root), run on locally between the server's updates so
// that the sun moves smoothly. A new server value restarts the extrapolation
// from that value; while the value stands still the clock runs on from the
// moment it was first seen, for at most 30 seconds; while the world is
// "paused" it shows the server's value itself.
//
// The anchor lives as long as its owner (across sessions). Main thread
// only; the instant is passed in, so tests need no sleeping.
#pragma once

#include <chrono>
#include <optional>

#include "netclient/schema.hpp"

namespace state {

class Clock {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  // Longest local run-on, seconds.
  static constexpr double kMaxCatchUp = 30;

  // The day fraction (0 up to 1) at `now`; -1 without a decoder or when the
  // root's "timeOfDay" is not a number (the anchor is then left alone).
  double read(const schema::Decoder* d, Instant now);
  // The same from the root's values.
  double read(std::optional<double> time_of_day, bool paused, Instant now);

 private:
  struct Anchor {
    double value;
    Instant at;
  };
  std::optional<Anchor> anchor_;
};

}  // namespace state
