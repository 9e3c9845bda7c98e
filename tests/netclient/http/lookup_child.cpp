// The process in which the lookup tests run what needs a process of its
// own, started afresh: namespaces of its own, and a count of the threads and
// memory that lookups leave, where none ran before.
//
// Against a DNS server that never answers:
//   http_lookup_child stop|deadline       one lookup given up
//   http_lookup_child abandoned COUNT     COUNT lookups given up, then localhost
//   http_lookup_child bounded COUNT       COUNT lookups of one name given up: threads, memory
//   http_lookup_child cap                 more distinct names given up than may run at once
//   http_lookup_child late-failure        a name asked again while its lookup runs
//   http_lookup_child unload-stuck MODULE a library closed while its lookup still runs
// As the system resolves:
//   http_lookup_child unload-done MODULE  a library closed after its lookup ended
//   http_lookup_child names               the threads a lookup leaves
//
// MODULE is the shared library http_lookup_module. Prints "skip: {why}" when
// the system refuses the namespaces, else one "key: value" line per figure.
#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "netclient/http/endpoint.hpp"
#include "netclient/http/lookup.hpp"
#include "netclient/http/stream.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/mapped.hpp"
#include "tests/support/unanswering_dns.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kUnanswered = test_support::kUnansweredName;

http::Endpoint endpoint(const std::string& url) {
  auto e = http::Endpoint::parse(url);
  if (!e) {
    std::printf("bad url %s: %s\n", url.c_str(), e.error().c_str());
    std::exit(1);
  }
  return *e;
}

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

std::string failed(const std::string& what) { return what + ": " + std::strerror(errno); }

// A lookup that DNS never answers, stopped 100 ms in; then a name from the
// hosts file while the abandoned one still runs.
void stop_mode() {
  std::stop_source stop;
  Clock::time_point asked;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(100ms);
    asked = Clock::now();
    stop.request_stop();
  });
  auto s = http::Stream::connect(endpoint(std::string("http://") + kUnanswered + ":9"), 60s, stop.get_token());
  const auto back = Clock::now();
  stopper.join();
  std::printf("after_stop_ms: %.1f\n", ms_between(asked, back));
  std::printf("error: %s\n", s ? "none" : s.error().c_str());

  const auto listener = test_support::listen_loopback();
  if (listener.fd < 0) {
    std::printf("localhost: %s\n", failed("listen").c_str());
    return;
  }
  auto local = http::Stream::connect(endpoint("http://localhost:" + std::to_string(listener.port)), 10s,
                                     std::stop_source().get_token());
  std::printf("localhost: %s\n", local ? "connected" : local.error().c_str());
}

// The connect's own timeout against a DNS server that never answers.
void deadline_mode() {
  const auto start = Clock::now();
  auto s = http::Stream::connect(endpoint(std::string("http://") + kUnanswered + ":9"), 300ms);
  std::printf("took_ms: %.1f\n", ms_between(start, Clock::now()));
  std::printf("error: %s\n", s ? "none" : s.error().c_str());
}

// The names of this process's threads but the calling one.
std::vector<std::string> other_threads() {
  std::vector<std::string> names;
  const std::string self = std::to_string(::gettid());
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    if (task.path().filename() == self) continue;
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names.push_back(name);
  }
  return names;
}

std::size_t lookup_threads() {
  std::size_t n = 0;
  for (const std::string& name : other_threads()) n += name == "zelk-lookup";
  return n;
}

// Waits until at most `count` other threads are left, or a second passes: a
// thread that has been joined can stay in the task list for a moment.
std::vector<std::string> settle_to(std::size_t count) {
  const auto end = Clock::now() + 1s;
  std::vector<std::string> left = other_threads();
  while (left.size() > count && Clock::now() < end) {
    std::this_thread::sleep_for(1ms);
    left = other_threads();
  }
  return left;
}

long rss_kb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return resident * ::sysconf(_SC_PAGESIZE) / 1024;
}

std::string unanswered_url(const std::string& host) { return "http://" + host + ":9"; }

// The error of a connect, without the host it names.
std::string reason(const std::expected<http::Stream, std::string>& s) {
  if (s) return "connected";
  const std::string& e = s.error();
  const auto colon = e.find(": ");
  return e.starts_with("can't resolve ") && colon != std::string::npos ? e.substr(colon + 2) : e;
}

// A lookup given up at a deadline `after` in.
std::string give_up_at_deadline(const std::string& host, std::chrono::milliseconds after) {
  return reason(http::Stream::connect(endpoint(unanswered_url(host)), after));
}

// A lookup given up by a stop `after` in.
std::string give_up_on_stop(const std::string& host, std::chrono::milliseconds after) {
  std::stop_source stop;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(after);
    stop.request_stop();
  });
  return reason(http::Stream::connect(endpoint(unanswered_url(host)), 60s, stop.get_token()));
}

// A name from the hosts file, with the connect's ordinary 10 s and a stop
// token that is never stopped (taken from the caller: GCC 12 warns about a
// stop source made here).
void print_localhost(const std::stop_token& never) {
  const auto listener = test_support::listen_loopback();
  if (listener.fd < 0) {
    std::printf("localhost: %s\n", failed("listen").c_str());
    return;
  }
  const auto start = Clock::now();
  auto local = http::Stream::connect(endpoint("http://localhost:" + std::to_string(listener.port)), 10s, never);
  std::printf("localhost_ms: %.1f\n", ms_between(start, Clock::now()));
  std::printf("localhost: %s\n", local ? "connected" : local.error().c_str());
  ::close(listener.fd);
}

// Adds `item` to a " | "-separated list of distinct items.
void add_distinct(std::string& list, const std::string& item) {
  if (list.find(item) == std::string::npos) list += (list.empty() ? "" : " | ") + item;
}

// `count` lookups given up: half of them at a 30 ms deadline, all of one
// name (a script starting again and again against one server), half by a
// stop 30 ms in, each of a name of its own. Then a name from the hosts file.
void abandoned_mode(int count) {
  std::string errors;
  for (int i = 0; i < count; ++i) {
    add_distinct(errors, i < count / 2 ? give_up_at_deadline(kUnanswered, 30ms)
                                       : give_up_on_stop("s" + std::to_string(i) + "." + kUnanswered, 30ms));
  }
  std::printf("abandoned_errors: %s\n", errors.c_str());
  std::printf("lookup_threads: %zu\n", lookup_threads());
  print_localhost(std::stop_source().get_token());
}

// `count` lookups of one name given up, half at a deadline and half by a
// stop, each 2 ms in: the threads and memory they leave behind.
void bounded_mode(int count) {
  print_localhost(std::stop_source().get_token());  // what a first lookup sets up once
  const std::size_t threads_before = settle_to(0).size();
  const long rss_before = rss_kb();
  std::string errors;
  for (int i = 0; i < count; ++i) {
    add_distinct(errors, i % 2 == 0 ? give_up_at_deadline(kUnanswered, 2ms) : give_up_on_stop(kUnanswered, 2ms));
  }
  const std::size_t lookups = lookup_threads();
  std::printf("abandoned_errors: %s\n", errors.c_str());
  std::printf("threads_before: %zu\n", threads_before);
  std::printf("threads_after: %zu\n", settle_to(threads_before + lookups).size());
  std::printf("lookup_threads: %zu\n", lookups);
  std::printf("rss_before_kb: %ld\n", rss_before);
  std::printf("rss_after_kb: %ld\n", rss_kb());
  print_localhost(std::stop_source().get_token());
}

// As many distinct names given up as may run at once, then one more; then
// the first of them again, whose lookup still runs.
void cap_mode() {
  const long rss_before = rss_kb();
  const auto name = [](std::size_t i) { return "c" + std::to_string(i) + "." + kUnanswered; };
  std::string errors;
  for (std::size_t i = 0; i < http::kMaxLookups; ++i) add_distinct(errors, give_up_at_deadline(name(i), 2ms));
  std::printf("abandoned_errors: %s\n", errors.c_str());
  std::printf("lookup_threads: %zu\n", lookup_threads());
  std::printf("rss_growth_kb: %ld\n", rss_kb() - rss_before);
  const auto start = Clock::now();
  std::printf("one_more: %s\n", give_up_at_deadline(name(http::kMaxLookups), 10s).c_str());
  std::printf("one_more_ms: %.1f\n", ms_between(start, Clock::now()));
  std::printf("first_again: %s\n", give_up_at_deadline(name(0), 30ms).c_str());
}

// A lookup given up half a second in, then the same name again while the
// first still runs, with 5 s: it waits for that lookup, and when the
// resolver gives up on it (a second in), asks again rather than taking a
// failure older than its question.
void late_failure_mode() {
  std::printf("first: %s\n", give_up_at_deadline(kUnanswered, 500ms).c_str());
  const auto start = Clock::now();
  std::printf("again: %s\n", give_up_at_deadline(kUnanswered, 5s).c_str());
  std::printf("again_ms: %.1f\n", ms_between(start, Clock::now()));
}

// Loads the module, has it connect to `host` within `timeout_ms` (a name
// DNS never answers is given up, "localhost" is refused on the discard port)
// and end its lookups as the library's end does; then closes it. After the
// lookup thread has gone, the process lives on a moment: a thread that ran
// on in the unmapped code would have killed it.
void unload_mode(const std::string& module, const std::string& host, int timeout_ms) {
  void* lib = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    std::printf("error: %s\n", ::dlerror());
    return;
  }
  using Connect = int (*)(const char*, int, char*, std::size_t);
  using End = std::size_t (*)(int);
  const auto connect = reinterpret_cast<Connect>(::dlsym(lib, "zelk_lookup_module_connect"));
  const auto end = reinterpret_cast<End>(::dlsym(lib, "zelk_lookup_module_end"));
  if (connect == nullptr || end == nullptr) {
    std::printf("error: the module lacks its functions\n");
    return;
  }
  char error[256] = {};
  connect(unanswered_url(host).c_str(), timeout_ms, error, sizeof error);
  std::printf("error: %s\n", error);
  std::printf("running: %zu\n", end(50));
  ::dlclose(lib);
  std::printf("mapped: %s\n", test_support::mapped(module) ? "yes" : "no");
  std::fflush(stdout);
  const auto closed = Clock::now();
  while (lookup_threads() > 0 && Clock::now() - closed < 20s) std::this_thread::sleep_for(5ms);
  std::printf("lookup_thread_ms: %.1f\n", ms_between(closed, Clock::now()));
  std::printf("lookup_threads: %zu\n", lookup_threads());
  std::this_thread::sleep_for(200ms);
  std::printf("survived: yes\n");
}

// A thread named like the library's network thread looks a name up and
// ends: no thread is left behind, neither one named like it nor the lookup's.
void names_mode() {
  const auto listener = test_support::listen_loopback();
  const std::size_t before = settle_to(0).size();
  std::string outcome;
  std::thread([&] {
    pthread_setname_np(pthread_self(), "zelk-net");
    auto s = http::Stream::connect(endpoint("http://localhost:" + std::to_string(listener.port)), 10s,
                                   std::stop_source().get_token());
    outcome = s ? "connected" : s.error();
  }).join();
  std::printf("localhost: %s\n", outcome.c_str());
  std::string left;
  for (const std::string& n : settle_to(before)) left += (left.empty() ? "" : ", ") + n;
  std::printf("threads: %s\n", left.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const std::string arg = argc > 2 ? argv[2] : "";
  const bool unanswered = mode == "stop" || mode == "deadline" || mode == "abandoned" || mode == "bounded" ||
                          mode == "cap" || mode == "late-failure" || mode == "unload-stuck";
  if (unanswered) {
    // The resolver gives up after 15 s, after 1 s where a test waits for
    // that.
    const bool short_wait = mode == "late-failure" || mode == "unload-stuck";
    const std::string why =
        short_wait ? test_support::make_unanswering_dns(1, 1) : test_support::make_unanswering_dns(5, 3);
    if (!why.empty()) {
      std::printf("skip: %s\n", why.c_str());
      return 0;
    }
  }
  if (mode == "stop") {
    stop_mode();
  } else if (mode == "deadline") {
    deadline_mode();
  } else if (mode == "abandoned") {
    abandoned_mode(std::atoi(arg.c_str()));
  } else if (mode == "bounded") {
    bounded_mode(std::atoi(arg.c_str()));
  } else if (mode == "cap") {
    cap_mode();
  } else if (mode == "late-failure") {
    late_failure_mode();
  } else if (mode == "unload-stuck") {
    unload_mode(arg, kUnanswered, 50);
  } else if (mode == "unload-done") {
    unload_mode(arg, "localhost", 10000);
  } else if (mode == "names") {
    names_mode();
  } else {
    std::printf("usage: %s stop|deadline|abandoned N|bounded N|cap|late-failure|unload-stuck M|unload-done M|names\n", argv[0]);
    return 2;
  }
  return 0;
}
