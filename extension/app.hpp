// ZelkApp: platform services for the scripts, all static: Ed25519 signature
// checks, settlement names, the macOS key state (behind a seam), and the
// URL-scheme and process queries that do nothing on this build.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/object.hpp"
#include "engine/packed.hpp"

namespace extension {

// The platform's keyboard state (CoreGraphics on macOS). Tests replace it.
class KeyState {
 public:
  virtual ~KeyState() = default;
  // True while the virtual key `code` (0 to 127) is held down.
  virtual bool key_down(uint16_t code) const = 0;
};

// Installs the key state that mac_key_down reads; null restores the
// platform's own (on Linux every key reads as up). Main thread only.
void set_key_state(std::shared_ptr<const KeyState> state);

// The platform's own key state: the hardware key state on macOS (in
// key_state_mac.cpp, built there only), every key up elsewhere. Lives for the
// whole process.
const KeyState& platform_key_state();

class ZelkApp : public engine::RefCounted {
  ZELK_ENGINE_CLASS(ZelkApp, engine::RefCounted)

 public:
  // True when signature_hex is a valid strict Ed25519 signature by the key
  // public_key_hex over the message bytes; false for any ill-formed text.
  static bool verify_ed25519(const std::string& public_key_hex,
                             const engine::PackedByteArray& message,
                             const std::string& signature_hex);
  // "not Windows": nothing is registered on this build.
  static std::string register_url_scheme(const std::string& scheme, const std::string& exe,
                                         const std::string& description);
  // "" on this build.
  static std::string url_scheme_command(const std::string& scheme);
  // "not Windows": nothing is changed on this build.
  static std::string unregister_url_scheme(const std::string& scheme);
  // 1 while key vk is down, 0 while up, -1 when vk is not 0 to 127.
  static int64_t mac_key_down(int64_t vk);
  // The name of settlement number n in the world of seed `seed`.
  static std::string settlement_name(int64_t seed, int64_t n);
  // -1: no process is looked at on this build.
  static int64_t process_running_exe(int64_t pid, const std::string& exe);
};

}  // namespace extension
