/*
 * Answers the scripts' platform calls through static methods, so no call depends on an instance.
 * Signature checks parse the hex text first and pass on only what parsed. Key queries go through
 * one process-wide slot, which holds an installed key state or is empty, and then the platform's
 * own state is read. The constants at the end bind the methods under their script names.
 */
#include "extension/app.hpp"

#include <span>

#include "engine/load_registry.hpp"
#include "extension/ed25519.hpp"
#include "sim/settlement/names.hpp"

namespace extension {
namespace {

// The slot is built on first use, so it is ready whatever the order in which other statics start
// up. The reference lets the setter and the reader share it.
std::shared_ptr<const KeyState>& key_state_slot() {
  static std::shared_ptr<const KeyState> slot;
  return slot;
}

}  // namespace

void set_key_state(std::shared_ptr<const KeyState> state) {
  key_state_slot() = std::move(state);
}

#if !defined(__APPLE__)
// No keyboard state to read outside macOS: every key is up.
const KeyState& platform_key_state() {
  class NoKeys final : public KeyState {
   public:
    bool key_down(uint16_t) const override { return false; }
  };
  static const NoKeys kNoKeys;
  return kNoKeys;
}
#endif

bool ZelkApp::verify_ed25519(const std::string& public_key_hex,
                             const engine::PackedByteArray& message,
                             const std::string& signature_hex) {
  auto key = ed25519::parse_key_hex(public_key_hex);
  auto sig = ed25519::parse_signature_hex(signature_hex);
  // Either text failing to parse ends the check here, before the dereferences below.
  if (!key || !sig) return false;
  return ed25519::verify(*key, std::span<const uint8_t>(message.ptr(), message.size()), *sig);
}

std::string ZelkApp::register_url_scheme(const std::string&, const std::string&,
                                         const std::string&) {
  return "not Windows";
}

std::string ZelkApp::url_scheme_command(const std::string&) { return ""; }

std::string ZelkApp::unregister_url_scheme(const std::string&) { return "not Windows"; }

int64_t ZelkApp::mac_key_down(int64_t vk) {
  // The unsigned cast turns negatives into huge values, so one comparison covers both ends: -1
  // becomes 2^64 - 1 and gives -1, while 127 passes. The narrowing to uint16_t below then loses
  // nothing.
  if (static_cast<uint64_t>(vk) > 127) return -1;
  const auto& state = key_state_slot();
  const KeyState& keys = state ? *state : platform_key_state();
  return keys.key_down(static_cast<uint16_t>(vk)) ? 1 : 0;
}

std::string ZelkApp::settlement_name(int64_t seed, int64_t n) {
  // Both numbers travel as doubles, exact up to 2^53 in size: a seed of 9007199254740993 arrives
  // as 9007199254740992.
  return settlement::settlement_name(static_cast<double>(seed), static_cast<double>(n));
}

int64_t ZelkApp::process_running_exe(int64_t, const std::string&) { return -1; }

namespace {

const engine::ClassRecord<ZelkApp> kAppClass;

// The strings after each method pointer name its parameters in declaration order, so a changed
// signature needs its line here changed too.
const engine::MethodBlock<ZelkApp> kAppMethods([](engine::ClassBinder<ZelkApp>& c) {
  c.bind("verify_ed25519", &ZelkApp::verify_ed25519, "public_key_hex", "message",
         "signature_hex");
  c.bind("register_url_scheme", &ZelkApp::register_url_scheme, "scheme", "exe", "description");
  c.bind("url_scheme_command", &ZelkApp::url_scheme_command, "scheme");
  c.bind("unregister_url_scheme", &ZelkApp::unregister_url_scheme, "scheme");
  c.bind("mac_key_down", &ZelkApp::mac_key_down, "vk");
  c.bind("settlement_name", &ZelkApp::settlement_name, "seed", "n");
  c.bind("process_running_exe", &ZelkApp::process_running_exe, "pid", "exe");
});

}  // namespace

}  // namespace extension
