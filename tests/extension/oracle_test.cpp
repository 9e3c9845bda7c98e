// Ed25519 signatures made by Node's crypto module over random keys and
// messages verify through ZelkApp; one changed byte of the message, the key
// or the signature makes them fail.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "extension/app.hpp"
#include "library.hpp"
#include "tests/support/node_oracle.hpp"

namespace {

TEST(Ed25519Oracle, NodeSignaturesVerify) {
  extension_test::load_library();
  ASSERT_FALSE(test_support::find_node().empty()) << "node not found";
  const auto run = test_support::run_node(std::string(ZELK_TEST_DIR) + "/sign.js", {"200"});
  ASSERT_TRUE(run);
  std::istringstream in(run.output);
  std::string key, msg, sig;
  int n = 0;
  while (in >> key >> msg >> sig) {
    if (msg == "-") msg.clear();
    auto m = test_support::from_hex(msg);
    engine::PackedByteArray bytes{std::vector<uint8_t>(m)};
    ASSERT_TRUE(extension::ZelkApp::verify_ed25519(key, bytes, sig)) << key << " " << msg;
    if (!m.empty()) {
      auto changed = m;
      changed[n % changed.size()] ^= 0x40;
      EXPECT_FALSE(extension::ZelkApp::verify_ed25519(
          key, engine::PackedByteArray(std::vector<uint8_t>(changed)), sig));
    }
    std::string k2 = key;
    k2[(n * 2) % 64] = k2[(n * 2) % 64] == 'a' ? 'b' : 'a';
    EXPECT_FALSE(extension::ZelkApp::verify_ed25519(k2, bytes, sig));
    std::string s2 = sig;
    s2[(n * 5) % 128] = s2[(n * 5) % 128] == '3' ? '4' : '3';
    EXPECT_FALSE(extension::ZelkApp::verify_ed25519(key, bytes, s2));
    ++n;
  }
  EXPECT_EQ(n, 200);
}

}  // namespace
