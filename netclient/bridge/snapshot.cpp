/*
 * Flattens the bodies into parallel arrays in one pass, then writes the local player separately.
 * Readers match the arrays by position, so a body pushes to each of them, and a new per-body array
 * needs both a reset and a push. The player's name, look, weapon and health come from the
 * session's view; position, yaw and stance come from the pilot when there is one.
 */
#include "netclient/bridge/snapshot.hpp"

#include "netclient/bridge/player.hpp"

namespace bridge {

uint32_t predicted_flags(uint32_t server_flags, const walker::Walker& w) noexcept {
  // The three bits are cleared first; otherwise a crouch the server still reports would stay on
  // after the walker stood up.
  uint32_t f = server_flags & ~(zelk::flag::kCrouching | zelk::flag::kGliding | zelk::flag::kClimbing);
  if (w.crouching) f |= zelk::flag::kCrouching;
  if (w.gliding) f |= zelk::flag::kGliding;
  if (w.climbing) f |= zelk::flag::kClimbing;
  return f;
}

void snapshot(const Net& net, BodiesSnapshot& out) {
  const std::vector<zelk::Body>& list = net.bodies;
  const size_t n = list.size();
  auto reset = [n](auto& v, size_t per) {
    v.clear();
    v.reserve(n * per);
  };
  reset(out.keys, 1);
  reset(out.kinds, 1);
  reset(out.xforms, 4);
  reset(out.flags, 1);
  reset(out.health, 1);
  reset(out.names, 1);
  reset(out.details, 1);
  reset(out.sides, 1);
  reset(out.realms, 1);
  reset(out.looks, 1);
  reset(out.classes, 1);
  for (const zelk::Body& b : list) {
    out.keys.push_back(b.key);
    out.kinds.push_back(static_cast<int32_t>(b.kind));
    out.xforms.insert(out.xforms.end(), {b.x, b.y, b.z, b.yaw});
    // Dropping bit 31 keeps the signed value from being negative.
    out.flags.push_back(static_cast<int32_t>(b.flags & 0x7fffffffu));
    out.health.push_back(b.health);
    out.names.push_back(b.name);
    out.details.push_back(b.detail);
    out.sides.push_back(b.side);
    int32_t realm = -1;
    // Animals keep -1 even when their side has a colour, as does a body whose side has none.
    if (b.kind != zelk::Kind::Animal) {
      if (const auto c = net.rulers.colour(b.side)) realm = static_cast<int32_t>(*c);
    }
    out.realms.push_back(realm);
    out.looks.push_back(b.look);
    out.classes.push_back(b.cls);
  }

  // Cleared before the early return, so the previous frame's player doesn't linger without a
  // session.
  out.me.reset();
  out.me_xform.reset();
  if (!net.session) return;
  const session::Session& s = *net.session;
  const zelk::MeLook& look = s.view.me();
  MeKeys me{s.room.session_id, look.name, look.look, look.weapon, look.flags, look.health};
  if (s.pilot) {
    const walker::Walker& w = s.pilot->walker;
    me.flags = predicted_flags(look.flags, w);
    const pilot::Vec3f at = s.pilot->drawn();
    out.me_xform = std::array<float, 4>{at.x, at.y, at.z, drawn_yaw(w)};
  }
  out.me = std::move(me);
}

}  // namespace bridge
