// The session's statistics as one plain record, for the scripts'
// diagnostics panel: round trips, the current room's counters, timings,
// the local movement's counters while there is a pilot and the decoder's
// figures while there is a decoder. The engine side fills it from the
// session and hands it over as a Dictionary. Main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "netclient/schema.hpp"
#include "netclient/views/records.hpp"

namespace state {

// The pilot's counters.
struct MovementStats {
  uint64_t moves = 0;          // movement messages built
  uint64_t teleports = 0;
  uint64_t moves_clamped = 0;  // movement messages whose values were clamped
  uint64_t snapbacks = 0;
  double swim_s = 0, boat_s = 0, air_s = 0, crouch_s = 0;  // seconds
  double walked_m = 0;                                      // world units
  uint64_t pushes = 0;
  uint64_t held_steps = 0;
};

// The decoder's figures.
struct DecoderStats {
  uint64_t decode_errors = 0;  // failed decodes and unreadable frames
  std::string last_error;      // empty when none
  uint64_t refs = 0;           // objects in its table
  uint64_t reachable = 0;      // refIds reachable from the root
  std::vector<zelk::Count> counts;  // entries of each root collection
};

struct Stats {
  std::optional<double> ping_ms;   // newest round trip, milliseconds
  std::optional<double> ping_p50;  // median of the round trips
  std::optional<double> ping_p99;  // 99th percentile
  uint64_t pings = 0;              // round trips in the history
  // The current room's counters (they restart with a new room).
  uint64_t frames = 0;
  uint64_t patches = 0;     // state patches (not full states), failed ones included
  uint64_t messages = 0;    // typed game messages
  uint64_t bytes = 0;       // of all received frames
  uint64_t decode_us = 0;   // time spent decoding state messages
  uint64_t decode_max_us = 0;
  std::optional<double> join_ms;  // from the session's start to its join
  double gen_ms = 0;              // the latest world generator build
  std::optional<int64_t> world;   // the world id, once known
  std::string code;               // the world code, empty when none
  uint64_t server_errors = 0;
  std::optional<MovementStats> movement;  // while there is a pilot
  uint64_t rejoins = 0;
  uint64_t solids = 0;    // building solids of the collision world
  uint64_t depleted = 0;  // depleted rocks of the collision world
  std::optional<DecoderStats> decoder;  // while there is a decoder
};

DecoderStats decoder_stats(const schema::Decoder& d);

}  // namespace state
