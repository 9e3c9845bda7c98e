// One frame of the local player's input as the engine side hands it to the
// session: movement axes, heading and a button byte. The pilot turns it into
// walker steps; the autopilot produces it in place of the scripts.
#pragma once

#include <cstdint>

namespace pilot {

// Button values of `InputFrame::buttons`; other bits are ignored.
inline constexpr uint8_t kRun = 2;      // held: run (while stamina lasts)
inline constexpr uint8_t kJump = 4;     // acts on the frame in which it rises
inline constexpr uint8_t kCrouch = 16;  // toggle; acts on the frame in which it rises

struct InputFrame {
  float forward = 0;  // -1..1, forward positive
  float right = 0;    // -1..1, right positive
  float yaw = 0;      // radians; yaw a faces (-sin a, -cos a)
  uint8_t buttons = 0;
};

}  // namespace pilot
