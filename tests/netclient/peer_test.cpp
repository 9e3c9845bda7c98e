// Model-based check against an independent encoder (tests/peer): random
// state trees and patches with every operation and shared references.
#include <algorithm>
#include <charconv>

#include <gtest/gtest.h>

#include "netclient/msgpack.hpp"
#include "netclient/schema.hpp"
#include "tests/support/node_oracle.hpp"

namespace {

json::Value expected_view(std::string_view hex) {
  const auto bytes = test_support::from_hex(hex);
  wire::Unpacker u(bytes);
  auto v = u.read(0);
  EXPECT_TRUE(v) << v.error();
  return v ? *v : json::Value();
}

std::string brief(const json::Value& v) {
  std::string s = json::write(v);
  return s.size() > 2000 ? s.substr(0, 2000) + "..." : s;
}

void check_run(std::string_view handshake, const std::vector<std::string_view>& lines, int run) {
  auto made = schema::Decoder::from_handshake(test_support::from_hex(handshake));
  ASSERT_TRUE(made) << made.error();
  schema::Decoder d = std::move(*made);
  int step = 0;
  for (std::string_view line : lines) {
    const auto parts = test_support::split(line, ' ');
    if (parts[0] == "P") {
      ASSERT_EQ(parts.size(), 4u);
      d.decode(test_support::from_hex(parts[1]));
      ASSERT_EQ(d.failures, 0u) << "run " << run << " patch " << step << ": " << d.last_error.value_or("");
      const json::Value want = expected_view(parts[2]);
      const json::Value got = d.to_json(0);
      ASSERT_EQ(got, want) << "run " << run << " patch " << step << "\n got: " << brief(got)
                           << "\nwant: " << brief(want);
      std::vector<uint32_t> live;
      for (auto id : test_support::split(parts[3], ',')) {
        uint32_t v = 0;
        std::from_chars(id.data(), id.data() + id.size(), v);
        live.push_back(v);
      }
      std::vector<uint32_t> have;
      for (const auto& [id, e] : d.refs) have.push_back(id);
      std::sort(have.begin(), have.end());
      ASSERT_EQ(have, live) << "run " << run << " patch " << step;
      ASSERT_EQ(d.reachable_refs(), d.refs.size()) << "run " << run << " patch " << step;
      for (const auto& [id, e] : d.refs) ASSERT_GT(e.count, 0) << "refId " << id;
      ++step;
    } else if (parts[0] == "F") {
      // The same state sent whole to a newly joined client.
      auto fresh = schema::Decoder::from_handshake(test_support::from_hex(handshake));
      ASSERT_TRUE(fresh);
      fresh->decode(test_support::from_hex(parts[1]));
      EXPECT_EQ(fresh->failures, 0u) << fresh->last_error.value_or("");
      EXPECT_EQ(fresh->to_json(0), expected_view(parts[2])) << "run " << run << " full state";
      EXPECT_EQ(fresh->reachable_refs(), fresh->refs.size());
    }
  }
  EXPECT_GT(step, 0);
}

TEST(Peer, RandomStatesAndPatchesDecodeLikeTheModel) {
  if (test_support::find_node().empty()) GTEST_SKIP() << "node is not installed";
  const auto run_out =
      test_support::run_node(std::string(ZELK_SOURCE_DIR) + "/tests/peer/model_check.mjs", {"1", "50", "24"});
  ASSERT_TRUE(run_out) << "the peer failed";
  const std::string& out = run_out.output;
  std::string_view handshake;
  std::vector<std::string_view> lines;
  int run = 0;
  for (std::string_view line : test_support::split(out, '\n')) {
    if (line.empty()) continue;
    if (line[0] == 'H') {
      if (!handshake.empty()) check_run(handshake, lines, run++);
      if (HasFatalFailure()) return;
      handshake = line.substr(2);
      lines.clear();
    } else {
      lines.push_back(line);
    }
  }
  check_run(handshake, lines, run++);
  EXPECT_EQ(run, 24);
}

}  // namespace
