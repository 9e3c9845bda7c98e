// Ed25519 signatures made by Node's crypto module over random keys and
// messages verify through ZelkApp; one changed byte of the message, the key
// or the signature makes them fail.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "extension/app.hpp"
#include "library.hpp"

namespace {

namespace fs = std::filesystem;

std::string find_node() {
  if (fs::exists("/usr/bin/node")) return "/usr/bin/node";
  if (const char* path = std::getenv("PATH")) {
    std::stringstream ss(path);
    std::string dir;
    while (std::getline(ss, dir, ':'))
      if (!dir.empty() && fs::exists(fs::path(dir) / "node")) return (fs::path(dir) / "node").string();
  }
  return {};
}

std::vector<uint8_t> unhex(const std::string& h) {
  std::vector<uint8_t> out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return out;
}

TEST(Ed25519Oracle, NodeSignaturesVerify) {
  extension_test::load_library();
  const std::string node = find_node();
  ASSERT_FALSE(node.empty()) << "node not found";
  const fs::path out = fs::temp_directory_path() / ("zelk_ed_" + std::to_string(::getpid()));
  const std::string cmd = "'" + node + "' '" + ZELK_TEST_DIR + "/sign.js' 200 > '" + out.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ifstream in(out);
  std::string key, msg, sig;
  int n = 0;
  while (in >> key >> msg >> sig) {
    if (msg == "-") msg.clear();
    auto m = unhex(msg);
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
  fs::remove(out);
}

}  // namespace
