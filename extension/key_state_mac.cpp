// The macOS key state behind ZelkApp.mac_key_down: CoreGraphics's view of the
// hardware (HID system) key state, so a key reads as down whichever
// application has the keyboard focus. Built on macOS only.
#include <CoreGraphics/CoreGraphics.h>

#include "extension/app.hpp"

namespace extension {
namespace {

class HidKeyState final : public KeyState {
 public:
  bool key_down(uint16_t code) const override {
    return CGEventSourceKeyState(kCGEventSourceStateHIDSystemState, static_cast<CGKeyCode>(code));
  }
};

}  // namespace

const KeyState& platform_key_state() {
  static const HidKeyState kHid;
  return kHid;
}

}  // namespace extension
