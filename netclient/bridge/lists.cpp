/*
 * Flattens structures into parallel arrays and gathers a session's figures into one record. Both
 * functions only read their argument and build a fresh result, so a caller sees the values of the
 * moment it asked.
 */
#include "netclient/bridge/lists.hpp"

#include <chrono>

namespace bridge {

StructureArrays structure_arrays(const std::vector<zelk::Structure>& list) {
  StructureArrays a;
  const size_t n = list.size();
  a.keys.reserve(n);
  a.kinds.reserve(n);
  a.rects.reserve(4 * n);
  a.ys.reserve(n);
  a.walls.reserve(n);
  a.settlements.reserve(n);
  for (const zelk::Structure& s : list) {
    a.keys.push_back(s.key);
    a.kinds.push_back(s.kind);
    // Four floats per structure against one element in the other arrays: entry i starts at 4 * i,
    // so entry 2 holds rects[8] to rects[11].
    a.rects.insert(a.rects.end(), s.rect.begin(), s.rect.end());
    a.ys.push_back(s.y);
    a.walls.push_back(s.wall ? 1 : 0);
    a.settlements.push_back(s.settlement);
  }
  return a;
}

state::Stats session_stats(const session::Session& s) {
  state::Stats st;
  const room::Room& r = s.room;
  // back() needs a non-empty list; before the first round trip ping_ms keeps its default.
  if (!r.rtts.empty()) st.ping_ms = r.rtts.back();
  if (const auto p = s.ping_stats()) {
    st.ping_p50 = p->first;
    st.ping_p99 = p->second;
  }
  st.pings = r.rtts.size();
  st.frames = r.frames;
  st.patches = r.patches;
  st.messages = r.received;
  st.bytes = r.bytes;
  st.decode_us = r.decode_us;
  st.decode_max_us = r.decode_max_us;
  if (s.first_state) {
    // Fractional milliseconds: 1.5 s between the two instants gives 1500.0.
    st.join_ms = std::chrono::duration<double, std::milli>(*s.first_state - s.started).count();
  }
  st.gen_ms = s.gen_ms;
  st.world = r.world_id;
  st.code = r.world_code.value_or(std::string());
  st.server_errors = s.server_errors.size();
  if (s.pilot) {
    const pilot::Stats p = s.pilot->stats();
    // Filled by position, so the order here must follow the fields of MovementStats.
    st.movement = state::MovementStats{p.moves,  p.teleports, p.moves_clamped, p.snapbacks,  p.swim_s,    p.boat_s,
                                       p.air_s,  p.crouch_s,  p.walked_m,      p.pushes,     p.held_steps};
  }
  st.rejoins = s.rejoins;
  st.solids = s.solids ? s.solids->placed().size() : 0;
  st.depleted = s.rocks ? s.rocks->depleted_count() : 0;
  if (r.decoder) st.decoder = state::decoder_stats(*r.decoder);
  return st;
}

}  // namespace bridge
