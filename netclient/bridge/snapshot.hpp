// The bodies snapshot as plain arrays: everything the crowd draws as a
// person or an animal (the frame's interpolated bodies and the local
// player), laid out as parallel arrays in the order the engine class writes
// them. The engine class copies each vector into a packed array of the same
// name and then appends "swings", "draws" and the villager arrays
// (villagers_net::put_snapshot_tail).
//
// Body i is element i of every per-body array and elements 4i..4i+3 of
// `xforms`. Pure function of the record; main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "netclient/bridge/net.hpp"

namespace bridge {

// The local player's own record, written with any session.
struct MeKeys {
  std::string key;  // the session id
  std::string name, look, weapon;
  // The server's flag bits; once the pilot exists, crouching, gliding and
  // climbing (bits 3 to 5) come from the local prediction instead.
  uint32_t flags = 0;
  float health = 0;
};

struct BodiesSnapshot {
  std::vector<std::string> keys;
  std::vector<int32_t> kinds;   // 0 player, 1 bot, 2 animal or mount
  std::vector<float> xforms;    // x, y, z, yaw per body
  std::vector<int32_t> flags;   // flag bits (bit 31 never set)
  std::vector<float> health;
  std::vector<std::string> names, details, sides;
  std::vector<int32_t> realms;  // ruler palette index 0..11, or -1 (always for kind 2)
  std::vector<std::string> looks, classes;
  std::optional<MeKeys> me;                      // with a session
  std::optional<std::array<float, 4>> me_xform;  // once the pilot exists: drawn x, y, z and yaw

  size_t count() const noexcept { return keys.size(); }
};

// Fills `out` (its vectors keep their capacity from frame to frame).
void snapshot(const Net& net, BodiesSnapshot& out);

// The flag bits with crouching, gliding and climbing taken from the walker.
uint32_t predicted_flags(uint32_t server_flags, const walker::Walker& w) noexcept;

}  // namespace bridge
