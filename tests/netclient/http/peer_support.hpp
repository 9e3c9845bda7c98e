// Shared by the tests that talk to the local test room server.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/value.hpp"
#include "netclient/http/endpoint.hpp"
#include "tests/support/node_oracle.hpp"
#include "tests/support/test_server.hpp"

namespace peer {

inline std::vector<json::Value> events(const std::vector<std::string>& lines) {
  std::vector<json::Value> out;
  for (const std::string& line : lines) {
    auto v = json::parse(line);
    EXPECT_TRUE(v) << v.error() << ": " << line;
    if (v) out.push_back(std::move(*v));
  }
  return out;
}

inline std::string text(const json::Value& event, std::string_view key) {
  const json::Value* v = event.find(key);
  return v != nullptr && v->is_string() ? v->as_string() : std::string();
}

// The bytes of every HTTP request the server received, in order.
inline std::vector<std::string> requests(const test_support::TestServer& server) {
  std::vector<std::string> out;
  for (const json::Value& e : events(server.record())) {
    if (text(e, "kind") != "http") continue;
    const auto bytes = test_support::from_hex(text(e, "hex"));
    out.emplace_back(bytes.begin(), bytes.end());
  }
  return out;
}

inline http::Endpoint endpoint(const std::string& url) {
  auto e = http::Endpoint::parse(url);
  EXPECT_TRUE(e) << e.error();
  return e.value_or(http::Endpoint{});
}

}  // namespace peer

// Skips the test when node is missing; fails it when the server does not
// start.
#define START_SERVER(name, ...)                                                 \
  if (test_support::find_node().empty()) GTEST_SKIP() << "node is not installed"; \
  test_support::TestServer name(__VA_ARGS__);                                   \
  ASSERT_TRUE(name.ok()) << name.error()
