#include "netclient/http/lookup.hpp"

#include <dlfcn.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/thread.hpp"

namespace http {

using Clock = std::chrono::steady_clock;

namespace {

// One lookup on its thread. The thread, the callers waiting for it and the
// list of running lookups share it, so a caller that gives up just lets go
// of it and the last one left frees it.
struct Pending {
  std::string host;
  std::string port;
  // When it was asked for: callers that asked later take no failure of it.
  Clock::time_point asked;
  // Written once by the thread under the registry's lock, read under it.
  bool done = false;
  addrinfo* found = nullptr;
  std::string error;  // the resolver's text; empty on success
  // Raised when done. Waited on under the registry's lock, with a stop
  // token that wakes the waiter at once.
  std::condition_variable_any answered;

  Pending(std::string h, std::string p, Clock::time_point at) : host(std::move(h)), port(std::move(p)), asked(at) {}
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;
  ~Pending() {
    if (found != nullptr) ::freeaddrinfo(found);
  }
};

struct Runner {
  std::shared_ptr<Pending> pending;
  common::StackThread thread;
};

// The lookup threads started and not joined yet. A thread is joined (by the
// next lookup, or at the library's end) once its resolver has returned:
// until it is joined it may still be running this library's code.
struct Registry {
  std::mutex mutex;
  // Raised when any lookup is done.
  std::condition_variable finished;
  std::vector<Runner> runners;
};

// Never destroyed: a lookup thread that the process's exit finds inside its
// resolver locks it when the resolver returns. It lives in the library's own
// static storage rather than on the heap, and its list gives its memory back
// when it empties, so that a library closed with no lookup running leaves no
// unreachable allocation behind (with one running, the library stays loaded,
// see `end_lookups`).
Registry& registry() {
  alignas(Registry) static unsigned char storage[sizeof(Registry)];
  static Registry* const r = ::new (static_cast<void*>(storage)) Registry;
  return *r;
}

// At the process's exit (and at a closing of the library that skipped
// `end_lookups`): joins the lookup threads that have returned, so that none
// is left unjoined, and lets go of those still inside their resolver, which
// may return while the process ends (they touch only the registry and their
// own heap blocks).
struct EndAtExit {
  EndAtExit() = default;
  EndAtExit(const EndAtExit&) = delete;
  EndAtExit& operator=(const EndAtExit&) = delete;
  ~EndAtExit();
};

void arm() { static EndAtExit end_at_exit; }

addrinfo tcp_hints(int flags) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = flags;
  return hints;
}

std::string gai_text(int rc) { return rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc); }

constexpr const char* kThreadName = "zelk-lookup";

// A lookup thread's body: the resolver, for as long as it takes.
void run(const std::shared_ptr<Pending>& p) {
  const addrinfo hints = tcp_hints(0);
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(p->host.c_str(), p->port.c_str(), &hints, &found);
  // errno is this thread's. Nothing may escape this thread: a text that
  // finds no memory becomes one that needs none (it fits in the string).
  std::string error;
  if (rc != 0) {
    try {
      error = gai_text(rc);
    } catch (const std::bad_alloc&) {
      error = "out of memory";
    }
  }
  Registry& r = registry();
  {
    const std::lock_guard lock(r.mutex);
    p->found = rc == 0 ? found : nullptr;
    p->error = std::move(error);
    p->done = true;
  }
  p->answered.notify_all();
  r.finished.notify_all();
}

// The lookups whose resolver has returned leave the list; their threads,
// about to end, are handed back for joining outside the lock. With no
// memory for that list they are joined here instead: a returned thread
// takes the lock no more, and a joinable thread must never be dropped. The
// caller holds the lock.
std::vector<common::StackThread> take_returned(Registry& r) noexcept {
  std::vector<common::StackThread> ended;
  const auto returned = static_cast<std::size_t>(
      std::count_if(r.runners.begin(), r.runners.end(), [](const Runner& x) { return x.pending->done; }));
  bool room = true;
  try {
    ended.reserve(returned);
  } catch (const std::bad_alloc&) {
    room = false;
  }
  std::erase_if(r.runners, [&](Runner& x) {
    if (!x.pending->done) return false;
    if (room) {
      ended.push_back(std::move(x.thread));  // within the room made
    } else if (x.thread.joinable()) {
      x.thread.join();
    }
    return true;
  });
  if (r.runners.empty()) std::vector<Runner>().swap(r.runners);
  return ended;
}

void join_all(std::vector<common::StackThread>& threads) noexcept {
  for (common::StackThread& t : threads) {
    if (t.joinable()) t.join();  // not when let go of at exit
  }
}

void join_returned() {
  Registry& r = registry();
  std::vector<common::StackThread> ended;
  {
    const std::lock_guard lock(r.mutex);
    ended = take_returned(r);
  }
  join_all(ended);
}

std::size_t running(const Registry& r) {
  std::size_t n = 0;
  for (const Runner& x : r.runners) n += !x.pending->done;
  return n;
}

// The running lookup of `host` and `port`, or a new one; an error when none
// can start. The caller holds the lock.
std::expected<std::shared_ptr<Pending>, std::string> find_or_start(Registry& r, const std::string& host,
                                                                   const std::string& port) {
  for (const Runner& x : r.runners) {
    if (!x.pending->done && x.pending->host == host && x.pending->port == port) return x.pending;
  }
  if (running(r) >= kMaxLookups) return std::unexpected(std::string("too many name lookups waiting for an answer"));
  arm();
  std::shared_ptr<Pending> p;
  try {
    p = std::make_shared<Pending>(host, port, Clock::now());
    // Room first: a thread that started must find its place in the list.
    r.runners.reserve(r.runners.size() + 1);
    common::check_start(kThreadName);
    r.runners.push_back(
        Runner{p, common::StackThread(kThreadName, common::stack_size(kThreadName), [p]() noexcept { run(p); })});
  } catch (const std::system_error& e) {
    // Said as every refused thread of the library is.
    return std::unexpected("failed to spawn thread: " + std::string(e.what()));
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("out of memory"));
  }
  return p;
}

EndAtExit::~EndAtExit() {
  Registry& r = registry();
  std::vector<common::StackThread> ended;
  {
    const std::lock_guard lock(r.mutex);
    ended = take_returned(r);
    for (Runner& x : r.runners) {
      if (x.thread.joinable()) x.thread.detach();
    }
  }
  join_all(ended);
}

// Keeps the library that holds this code loaded for the rest of the process:
// a closing afterwards leaves it mapped. In an executable it does nothing.
void keep_library_loaded() noexcept {
  static std::atomic<bool> kept{false};
  if (kept.load()) return;
  Dl_info info{};
  if (::dladdr(reinterpret_cast<const void*>(&keep_library_loaded), &info) == 0 || info.dli_fname == nullptr) return;
  // Never closed: the handle is what holds the library.
  if (::dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE) != nullptr) kept.store(true);
}

}  // namespace

std::expected<Addresses, std::string> look_up(const std::string& host, const std::string& port,
                                              Clock::time_point deadline, const std::stop_token& stop) {
  // An address needs no resolver and no thread. Anything it refuses goes
  // the whole way, which also gives the error text.
  const addrinfo numeric = tcp_hints(AI_NUMERICHOST);
  addrinfo* literal = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &numeric, &literal) == 0) return Addresses(literal, ::freeaddrinfo);

  const std::string canceled = std::strerror(ECANCELED);
  if (stop.stop_requested()) return std::unexpected(canceled);
  join_returned();

  const auto asked = Clock::now();
  Registry& r = registry();
  std::expected<Addresses, std::string> outcome;
  {
    std::unique_lock lock(r.mutex);
    while (true) {
      auto pending = find_or_start(r, host, port);
      if (!pending) {
        outcome = std::unexpected(std::move(pending.error()));
        break;
      }
      const std::shared_ptr<Pending> p = std::move(*pending);
      // Wakes when answered, at a stop and at the deadline.
      if (!p->answered.wait_until(lock, stop, deadline, [&] { return p->done; })) {
        outcome = std::unexpected(stop.stop_requested() ? canceled : std::string("timed out"));
        break;
      }
      if (p->error.empty()) {
        // Shares the block: the list lives as long as anyone holds it.
        outcome = Addresses(p, p->found);
        break;
      }
      if (p->asked >= asked) {
        outcome = std::unexpected(p->error);
        break;
      }
      // A failure of a lookup asked for before this call (it may have
      // waited for its DNS server long before): asks again.
    }
  }
  // The thread that answered, among others, is about to end.
  join_returned();
  return outcome;
}

std::size_t end_lookups(std::chrono::milliseconds grace) noexcept {
  Registry& r = registry();
  std::vector<common::StackThread> ended;
  std::size_t left = 0;
  {
    std::unique_lock lock(r.mutex);
    r.finished.wait_for(lock, grace, [&] { return running(r) == 0; });
    ended = take_returned(r);
    // Each one left had not returned under the lock: it will run this
    // library's code afterwards, whenever its resolver returns.
    left = r.runners.size();
  }
  join_all(ended);
  if (left > 0) keep_library_loaded();
  return left;
}

std::size_t lookup_threads() noexcept {
  Registry& r = registry();
  const std::lock_guard lock(r.mutex);
  return r.runners.size();
}

}  // namespace http
