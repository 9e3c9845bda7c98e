// Starts the local test room server (tests/peer/server/server.js) for one
// test: on a free port, waits until it listens, talks to it over its
// control input, reads what it recorded, and stops it when the object goes.
//
//   test_support::TestServer server({.scenario = R"({"reject_tokens": true})"});
//   ASSERT_TRUE(server.ok()) << server.error();
//   ... http::Endpoint::parse(server.url()) ...
//   auto events = server.record();   // one JSON text per recorded event
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/node_oracle.hpp"

extern char** environ;

namespace test_support {

class TestServer {
 public:
  struct Options {
    // A built-in scenario's name, a file, or an inline JSON object.
    std::string scenario = "default";
    bool tls = false;
    // With tls: "good", "wrongname" or "untrusted".
    std::string cert = "good";
    std::string host = "127.0.0.1";
    // With tls: the trust store the client is pointed at (SSL_CERT_FILE).
    bool trust_ca = true;
  };

  explicit TestServer(Options options) : options_(std::move(options)), dir_("server") {
    // A server that died must not take the test with it on the next write.
    ::signal(SIGPIPE, SIG_IGN);
    const std::string node = find_node();
    if (node.empty()) {
      error_ = "node not found";
      return;
    }
    record_path_ = (dir_ / "record.jsonl").string();
    std::vector<std::string> args = {node,
                                     std::string(ZELK_SOURCE_DIR) + "/tests/peer/server/server.js",
                                     "--port",
                                     "0",
                                     "--host",
                                     options_.host,
                                     "--scenario",
                                     options_.scenario,
                                     "--record",
                                     record_path_,
                                     "--control"};
    if (options_.tls) {
      args.insert(args.end(), {"--tls", "--cert", options_.cert, "--certs", certs_dir().string()});
    }
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
      error_ = "pipe failed";
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = ::posix_spawn(&pid_, node.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_server_ = in[1];
    from_server_ = out[0];
    if (rc != 0) {
      pid_ = -1;
      error_ = std::string("can't start node: ") + std::strerror(rc);
      return;
    }
    // "listening PORT CA": the authority's path is the rest of the line,
    // spaces and all (a TMPDIR may hold them).
    const auto line = read_line(std::chrono::seconds(30));
    if (!line || !line->starts_with("listening ")) {
      error_ = "the test server did not start: " + line.value_or("(no answer)");
      return;
    }
    const std::string rest = line->substr(std::string_view("listening ").size());
    const std::size_t space = rest.find(' ');
    port_ = static_cast<uint16_t>(std::atoi(rest.substr(0, space).c_str()));
    if (options_.tls) {
      ca_file_ = space == std::string::npos ? std::string() : rest.substr(space + 1);
      if (options_.trust_ca) ::setenv("SSL_CERT_FILE", ca_file_.c_str(), 1);
    }
  }

  ~TestServer() {
    if (to_server_ >= 0) ::close(to_server_);  // the server stops when its input closes
    if (pid_ > 0) {
      for (int i = 0; i < 100; ++i) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
          pid_ = -1;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
      }
    }
    if (from_server_ >= 0) ::close(from_server_);
  }

  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  uint16_t port() const { return port_; }
  const std::string& ca_file() const { return ca_file_; }
  const std::filesystem::path& dir() const { return dir_.path(); }

  // "http://127.0.0.1:PORT", or https with the name the certificate holds
  // ("localhost") unless `host` is given.
  std::string url(std::string host = {}) const {
    if (host.empty()) host = options_.tls ? "localhost" : options_.host;
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    return (options_.tls ? "https://" : "http://") + host + ":" + std::to_string(port_);
  }

  // Runs one action (a JSON object, see the server's README) and waits for
  // the server to confirm it. False, with the server's text, when it failed.
  bool act(const std::string& json, std::string* why = nullptr) {
    const std::string line = json + "\n";
    if (::write(to_server_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return false;
    const auto answer = read_line(std::chrono::seconds(10));
    if (answer && answer->starts_with("done ")) return true;
    if (why != nullptr) *why = answer.value_or("(no answer)");
    return false;
  }

  // Every event recorded so far, one JSON text each, oldest first. A line
  // the server is still writing (no newline yet) is not an event yet.
  std::vector<std::string> record() const {
    std::vector<std::string> out;
    std::ifstream f(record_path_, std::ios::binary);
    const std::string all{std::istreambuf_iterator<char>(f), {}};
    std::size_t at = 0;
    for (std::size_t end; (end = all.find('\n', at)) != std::string::npos; at = end + 1) {
      if (end > at) out.push_back(all.substr(at, end - at));
    }
    return out;
  }

  // Polls the record until `done` holds for it or `timeout` passes; the
  // last record read.
  std::vector<std::string> wait_record(const std::function<bool(const std::vector<std::string>&)>& done,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (true) {
      auto r = record();
      if (done(r) || std::chrono::steady_clock::now() >= until) return r;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

 private:
  // Certificates are made once per test process: it takes a second.
  static const std::filesystem::path& certs_dir() {
    static const TempDir dir("certs");
    return dir.path();
  }

  std::optional<std::string> read_line(std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (true) {
      if (const auto nl = pending_.find('\n'); nl != std::string::npos) {
        std::string line = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{from_server_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::read(from_server_, buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      pending_.append(buf, static_cast<std::size_t>(n));
    }
  }

  Options options_;
  TempDir dir_;
  std::string record_path_;
  std::string ca_file_;
  std::string error_;
  std::string pending_;
  pid_t pid_ = -1;
  int to_server_ = -1;
  int from_server_ = -1;
  uint16_t port_ = 0;
};

}  // namespace test_support
