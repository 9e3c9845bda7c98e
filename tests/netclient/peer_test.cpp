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

// A view as the flat token list of the model's flatView: [0, n] opens an
// object of n members (key, then value), [1, n] an array of n items, [2, v]
// is a primitive. Walked without recursion: the views can be 1000 deep.
json::Value flat(const json::Value& view) {
  json::Array out;
  auto token = [&](uint64_t kind, json::Value v) { out.push_back(json::Value(json::Array{json::Value(kind), std::move(v)})); };
  // Values to write, last first; a key goes before its value.
  std::vector<std::pair<const std::string*, const json::Value*>> todo{{nullptr, &view}};
  while (!todo.empty()) {
    auto [key, v] = todo.back();
    todo.pop_back();
    if (key) out.push_back(json::Value(*key));
    if (v->is_object()) {
      token(0, json::Value(uint64_t{v->as_object().size()}));
      const auto& o = v->as_object();
      for (auto it = o.end(); it != o.begin();) {
        --it;
        todo.emplace_back(&it->first, &it->second);
      }
    } else if (v->is_array()) {
      token(1, json::Value(uint64_t{v->as_array().size()}));
      const auto& a = v->as_array();
      for (auto it = a.rbegin(); it != a.rend(); ++it) todo.emplace_back(nullptr, &*it);
    } else {
      token(2, *v);
    }
  }
  return json::Value(std::move(out));
}

std::string brief(const json::Value& v) {
  std::string s = json::write(v);
  return s.size() > 2000 ? s.substr(0, 2000) + "..." : s;
}

// `flat_views`: the expected views are flat token lists.
void check_run(std::string_view handshake, const std::vector<std::string_view>& lines, int run, bool flat_views) {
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
      const json::Value got = flat_views ? flat(d.to_json(0)) : d.to_json(0);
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
      const json::Value view = fresh->to_json(0);
      EXPECT_EQ(flat_views ? flat(view) : view, expected_view(parts[2])) << "run " << run << " full state";
      EXPECT_EQ(fresh->reachable_refs(), fresh->refs.size());
    }
  }
  EXPECT_GT(step, 0);
}

// Runs the model with `args` and checks every run it prints.
void check_model(const std::vector<std::string>& args, int runs, bool flat_views) {
  const auto run_out = test_support::run_node(std::string(ZELK_SOURCE_DIR) + "/tests/peer/model_check.mjs", args);
  ASSERT_TRUE(run_out) << "the peer failed";
  const std::string& out = run_out.output;
  std::string_view handshake;
  std::vector<std::string_view> lines;
  int run = 0;
  for (std::string_view line : test_support::split(out, '\n')) {
    if (line.empty()) continue;
    if (line[0] == 'H') {
      if (!handshake.empty()) check_run(handshake, lines, run++, flat_views);
      if (testing::Test::HasFatalFailure()) return;
      handshake = line.substr(2);
      lines.clear();
    } else {
      lines.push_back(line);
    }
  }
  check_run(handshake, lines, run++, flat_views);
  EXPECT_EQ(run, runs);
}

TEST(Peer, RandomStatesAndPatchesDecodeLikeTheModel) {
  if (test_support::find_node().empty()) GTEST_SKIP() << "node is not installed";
  check_model({"1", "50", "24"}, 24, false);
}

// A linked list of 1000 structures, 5000 holders of one 20-field structure
// and arrays of thousands of items under removals by id and reversals.
TEST(Peer, DeepChainsSharedStructuresAndLargeArraysDecodeLikeTheModel) {
  if (test_support::find_node().empty()) GTEST_SKIP() << "node is not installed";
  for (const char* scenario : {"chain", "shared"}) {
    SCOPED_TRACE(scenario);
    check_model({"1", "0", "1", scenario}, 1, true);
  }
  check_model({"3", "0", "1", "churn"}, 1, true);
}

}  // namespace
