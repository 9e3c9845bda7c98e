// One HTTP request round trip on loopback against the local test server
// (Node.js), plain and over TLS: the cost of each step of the sign-in.
#include <chrono>
#include <memory>

#include <benchmark/benchmark.h>

#include "netclient/http/request.hpp"
#include "netclient/http/stream.hpp"
#include "tests/support/test_server.hpp"

namespace {

using namespace std::chrono_literals;

// One server per kind for the whole run.
test_support::TestServer& server(bool tls) {
  // Slot 0 holds the plain server and slot 1 the TLS one. Each is started by the first benchmark
  // that asks for it and then kept until the process exits. A server that failed to start stays in
  // its slot too, so later benchmarks report its error instead of starting another.
  static std::unique_ptr<test_support::TestServer> servers[2];
  auto& s = servers[tls ? 1 : 0];
  if (!s) s = std::make_unique<test_support::TestServer>(test_support::TestServer::Options{.tls = tls});
  return *s;
}

// Starting the server and parsing its URL happen before the loop, so the figure covers the request
// alone.
void round_trip(benchmark::State& state, bool tls, const char* method, const char* path,
                std::optional<json::Value> body) {
  auto& s = server(tls);
  if (!s.ok()) {
    state.SkipWithError(s.error().c_str());
    return;
  }
  const auto e = http::Endpoint::parse(s.url());
  for (auto _ : state) {
    auto a = http::request(*e, method, path, std::nullopt, body);
    // Any status but 200 ends the benchmark with an error, since the time of a refused request
    // would pass for that of a real one.
    if (!a || a->status != 200) {
      state.SkipWithError(a ? "status is not 200" : a.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(a->reply);
  }
}

void BM_HealthPlain(benchmark::State& state) { round_trip(state, false, "GET", "/api/health", std::nullopt); }
void BM_HealthTls(benchmark::State& state) { round_trip(state, true, "GET", "/api/health", std::nullopt); }

// Built once as an argument of round_trip, before timing starts; every iteration then posts this
// same body.
json::Value auth_body() {
  json::Object o;
  o["username"] = "ana";
  o["password"] = "secret";
  o["invite"] = "";
  return json::Value(std::move(o));
}
void BM_SignInPlain(benchmark::State& state) { round_trip(state, false, "POST", "/api/auth", auth_body()); }
void BM_SignInTls(benchmark::State& state) { round_trip(state, true, "POST", "/api/auth", auth_body()); }

// Connecting alone: TCP, and TCP with the TLS handshake and verification.
void connect(benchmark::State& state, bool tls) {
  auto& s = server(tls);
  if (!s.ok()) {
    state.SkipWithError(s.error().c_str());
    return;
  }
  const auto e = http::Endpoint::parse(s.url());
  for (auto _ : state) {
    // The stream is destroyed at the end of each iteration, so tearing the connection down is
    // timed along with opening it.
    auto stream = http::Stream::connect(*e, 5s);
    if (!stream) {
      state.SkipWithError(stream.error().c_str());
      return;
    }
  }
}
void BM_ConnectPlain(benchmark::State& state) { connect(state, false); }
void BM_ConnectTls(benchmark::State& state) { connect(state, true); }

BENCHMARK(BM_HealthPlain)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HealthTls)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SignInPlain)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SignInTls)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConnectPlain)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConnectTls)->Unit(benchmark::kMicrosecond);

}  // namespace
