#include "common/thread.hpp"

#include <link.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/failure.hpp"
#include "common/test_hook.hpp"

namespace common {

struct Thread::State {
  // Raised by the thread itself once its body has returned and released
  // what it held; shared with it, since the thread never sees this record.
  std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
  // What the thread's body watches, and the thread's handle copied once it
  // started, before anyone else sees this record: they stay valid and safe
  // to use from any thread while the thread object below is joined.
  std::stop_source stop;
  std::thread::native_handle_type handle{};
  // Its owner let go of it.
  std::atomic<bool> let_go{false};
  // Raised under join_mutex once `thread` has been joined.
  std::atomic<bool> joined{false};
  // Whoever comes first joins `thread` under this lock; the others find it
  // joined. An owner's join and the library's end may meet here.
  std::mutex join_mutex;
  StackThread thread;
};

namespace {

using StatePtr = std::shared_ptr<Thread::State>;

bool ended(const Thread::State& s) noexcept { return s.done->load(std::memory_order_acquire); }

bool is_self(const Thread::State& s) noexcept { return pthread_equal(s.handle, pthread_self()) != 0; }

// Joins the thread unless that has been done; false, without waiting, on
// the thread itself, which cannot wait for its own end.
bool join_once(Thread::State& s) noexcept {
  if (is_self(s)) return false;
  const std::lock_guard lock(s.join_mutex);
  if (s.thread.joinable()) s.thread.join();
  s.joined.store(true, std::memory_order_release);
  return true;
}

// Every thread started here that has not been joined yet, owned or let go
// of. A thread leaves the list only after it has been joined, so that when
// `end_all` returns no thread of the list runs any more, whoever joined it.
class Registry {
 public:
  // Makes room in the list for a thread about to start, so that taking it
  // once it runs cannot fail for want of memory; false when there is none.
  // Each room made is used by `add` or given back by `unreserve`.
  bool reserve() noexcept {
    const std::lock_guard lock(mutex_);
    const std::size_t wanted = live_.size() + reserved_ + 1;
    if (wanted > live_.capacity()) {
      try {
        live_.reserve(wanted * 2);
      } catch (const std::bad_alloc&) {
        return false;
      }
    }
    ++reserved_;
    return true;
  }

  void unreserve() noexcept {
    const std::lock_guard lock(mutex_);
    --reserved_;
  }

  // Takes a thread that has just started, into the room `reserve` made;
  // false once the list has been closed for good (the process is exiting).
  bool add(StatePtr state) noexcept {
    const std::lock_guard lock(mutex_);
    --reserved_;
    if (closed_) return false;
    live_.push_back(std::move(state));  // within capacity: never allocates
    return true;
  }

  // Marks a thread of the list as let go of; it is joined here when it has
  // ended already, like every other ended one.
  void let_go(const StatePtr& state) noexcept {
    state->let_go.store(true, std::memory_order_relaxed);
    join_ended();
  }

  // Drops the joined threads from the list.
  void forget_joined() noexcept {
    const std::lock_guard lock(mutex_);
    std::erase_if(live_, [](const StatePtr& s) { return s->joined.load(std::memory_order_acquire); });
  }

  // Stops and joins every thread but the calling one, until none is left:
  // a thread started while the others end is ended too.
  // Taken a batch at a time into fixed storage: ending threads must not
  // need memory, which may be what ran out.
  void end_all() noexcept {
    while (true) {
      Batch batch;
      const std::size_t n = take(batch, [](const Thread::State& s) {
        return !is_self(s) && !s.joined.load(std::memory_order_acquire);
      });
      if (n == 0) return;
      for (std::size_t i = 0; i < n; ++i) batch[i]->stop.request_stop();
      for (std::size_t i = 0; i < n; ++i) join_once(*batch[i]);
      forget_joined();
    }
  }

  void close() noexcept {
    {
      const std::lock_guard lock(mutex_);
      closed_ = true;
    }
    end_all();
    // The list's own memory goes too (see `registry`), unless a start that
    // made room in it has yet to find the list closed.
    const std::lock_guard lock(mutex_);
    if (live_.empty() && reserved_ == 0) std::vector<StatePtr>().swap(live_);
  }

  // The threads of the list whose body has not returned, only those let go
  // of or all of them.
  std::size_t running(bool let_go_only) noexcept {
    join_ended();
    const std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const StatePtr& s : live_) n += !ended(*s) && (!let_go_only || s->let_go.load(std::memory_order_relaxed));
    return n;
  }

 private:
  // Joins the threads whose body has returned (quick: they are about to
  // leave), and forgets them.
  void join_ended() noexcept {
    while (true) {
      Batch gone;
      const std::size_t n = take(gone, [](const Thread::State& s) {
        return ended(s) && !s.joined.load(std::memory_order_acquire);
      });
      if (n == 0) return;
      for (std::size_t i = 0; i < n; ++i) join_once(*gone[i]);
      forget_joined();
      if (n < gone.size()) return;
    }
  }

  using Batch = std::array<StatePtr, 32>;

  // Copies up to a batch of the listed threads that `pick` chooses.
  template <typename Pick>
  std::size_t take(Batch& batch, Pick pick) noexcept {
    const std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const StatePtr& s : live_) {
      if (n == batch.size()) break;
      if (pick(*s)) batch[n++] = s;
    }
    return n;
  }

  std::mutex mutex_;
  std::vector<StatePtr> live_;
  // Rooms made by `reserve` and not used yet.
  std::size_t reserved_ = 0;
  bool closed_ = false;
};

// Never destroyed, so that a thread let go of from any static destructor
// still finds it. It lives in the library's own static storage rather than
// on the heap: once the library is unloaded nothing of it is left behind as
// an unreachable allocation.
Registry& registry() {
  alignas(Registry) static unsigned char storage[sizeof(Registry)];
  static Registry* const r = ::new (static_cast<void*>(storage)) Registry;
  return *r;
}

// Ends the threads when the library is unloaded or the process exits.
// OpenSSL registers its own clean-up at exit when it is first used, and a
// thread still in a TLS call must end before that clean-up runs: making
// OpenSSL ready before this object is complete orders its clean-up after
// this object's destructor.
struct EndAtExit {
  EndAtExit() { OPENSSL_init_ssl(0, nullptr); }
  ~EndAtExit() { registry().close(); }
};

void arm() { static EndAtExit end_at_exit; }

TestHook<RefuseStart> g_refuse;

}  // namespace

// The stacks by kind of thread. What each kind was seen to use at most
// (stacks painted beforehand and read after the body returned, over every
// test, a session of the test room server, a TLS handshake and deep inputs;
// optimised build, the thread's own storage and bookkeeping included):
//   zelk-net, zelk-boot, zelk-restart, zelk-tokens: 30 KiB for a session
//     with a TLS handshake; 296 KiB to read, write and free a JSON text at
//     the reader's nesting limit (512), which a server's answer or a token
//     file may reach; 71 KiB for MessagePack at its limit (64). 2 MiB.
//   zelk-lookup (getaddrinfo, which may load the system's name service
//     modules): under 21 KiB. 512 KiB, for resolvers configured otherwise.
//   the pools' helpers and the jobs (world, solids, scatter, land, roads,
//     far trees, shadows, map, cells, grids, rivers, shallows, the pilot's
//     searches): 28 KiB at most (the scatter job). 256 KiB.
// A name not listed (a thread of a test, say) gets the largest.
constexpr std::size_t kNetStack = std::size_t{2} << 20;
constexpr std::size_t kLookupStack = std::size_t{512} << 10;
constexpr std::size_t kWorkStack = std::size_t{256} << 10;

constexpr std::string_view kWorkThreads[] = {
    // The jobs' threads.
    "zelk-world", "zelk-solids", "zelk-scatter", "zelk-land", "zelk-roads", "zelk-fartrees", "zelk-shadow",
    "zelk-job", "zelk-map", "zelk-map-roads", "zelk-map-tiles",
    // The pools' helpers.
    "zelk-scatter-w", "zelk-map-w", "zelk-cells", "zelk-grid", "zelk-rivers", "zelk-shallows", "zelk-pilot",
    "zelk-worldmap"};

std::size_t stack_size(std::string_view name) noexcept {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // Their frames are several times larger, and their run-time's own needs
  // are not measured here.
  (void)name;
  return 0;
#else
  if (name == "zelk-lookup") return kLookupStack;
  for (const std::string_view work : kWorkThreads) {
    if (name == work) return kWorkStack;
  }
  return kNetStack;
#endif
}

StackThread& StackThread::operator=(StackThread&& other) noexcept {
  if (this != &other) {
    if (joinable_) join();
    handle_ = other.handle_;
    joinable_ = std::exchange(other.joinable_, false);
    stack_ = std::exchange(other.stack_, nullptr);
    stack_bytes_ = std::exchange(other.stack_bytes_, 0);
  }
  return *this;
}

StackThread::~StackThread() {
  if (joinable_) join();
}

void StackThread::join() noexcept {
  pthread_join(handle_, nullptr);
  joinable_ = false;
  // Once joined, the system is done with the thread's stack: its address
  // space goes back at once (the system's own stacks would stay mapped in
  // its cache for later threads).
  if (stack_ != nullptr) ::munmap(std::exchange(stack_, nullptr), std::exchange(stack_bytes_, 0));
}

void StackThread::detach() noexcept {
  pthread_detach(handle_);
  joinable_ = false;
  // Nobody can tell when a thread let run on is done with its stack: the
  // mapping stays (only threads left at the process's exit are let go).
  stack_ = nullptr;
  stack_bytes_ = 0;
}

void* StackThread::enter(void* start) noexcept {
  const std::unique_ptr<Start> entry(static_cast<Start*>(start));
  entry->run();
  return nullptr;
}

namespace {

// On a stack the library maps itself, the C library puts the thread's own
// record and the static thread-local storage of every module loaded so far
// (the host's included, however much it holds) at the stack's top, out of
// the size given: that much is added, so the work keeps the size measured
// for it. The sum of every module's block and its alignment is an upper
// bound of what lies there; the record is under 4 KiB.
std::size_t thread_storage_bytes() noexcept {
  std::size_t sum = std::size_t{4} << 10;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& h = info->dlpi_phdr[i];
          if (h.p_type == PT_TLS) *static_cast<std::size_t*>(data) += h.p_memsz + h.p_align;
        }
        return 0;
      },
      &sum);
  return sum;
}

}  // namespace

void StackThread::launch(std::size_t stack, std::unique_ptr<Start> entry) {
  pthread_attr_t attr;
  if (const int rc = pthread_attr_init(&attr); rc != 0) throw std::system_error(rc, std::generic_category());
  void* mapped = nullptr;
  std::size_t bytes = 0;
  if (stack != 0) {
    // The stack with a guard page below it, which stops an overflow.
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t usable = (stack + thread_storage_bytes() + page - 1) / page * page;
    bytes = usable + page;
    mapped = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (mapped == MAP_FAILED) {
      pthread_attr_destroy(&attr);
      // No memory for a stack: what the system says when it has none.
      throw std::system_error(EAGAIN, std::generic_category());
    }
    if (::mprotect(mapped, page, PROT_NONE) != 0 ||
        pthread_attr_setstack(&attr, static_cast<char*>(mapped) + page, usable) != 0) {
      // The system makes a stack of the size instead.
      ::munmap(mapped, bytes);
      mapped = nullptr;
      pthread_attr_setstacksize(&attr, usable);
    }
  }
  int rc = pthread_create(&handle_, &attr, &StackThread::enter, entry.get());
  // The program's static thread-local storage sits on every thread's stack:
  // should it leave too little of the size, the system's default serves.
  if (rc == EINVAL && mapped != nullptr) {
    ::munmap(mapped, bytes);
    mapped = nullptr;
    rc = pthread_create(&handle_, nullptr, &StackThread::enter, entry.get());
  }
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    if (mapped != nullptr) ::munmap(mapped, bytes);
    throw std::system_error(rc, std::generic_category());
  }
  entry.release();  // the thread's own now
  joinable_ = true;
  stack_ = mapped;
  stack_bytes_ = mapped != nullptr ? bytes : 0;
}

RefuseStart set_refuse_start(RefuseStart refuse) { return g_refuse.set(std::move(refuse)); }

void check_start(std::string_view name) {
  if (const RefuseStart refuse = g_refuse.get(); refuse && refuse(name))
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
}

void name_thread(std::thread::native_handle_type handle, std::string_view name) noexcept {
#if defined(__APPLE__)
  (void)handle;
  (void)name;
#else
  if (name.empty()) return;
  char short_name[16] = {};
  name.copy(short_name, sizeof short_name - 1);
  pthread_setname_np(handle, short_name);
#endif
}

void name_this_thread(std::string_view name) noexcept {
  if (name.empty()) return;
  // The system keeps 15 bytes and the terminating zero.
  char short_name[16] = {};
  name.copy(short_name, sizeof short_name - 1);
#if defined(__APPLE__)
  pthread_setname_np(short_name);  // names the calling thread only
#else
  pthread_setname_np(pthread_self(), short_name);
#endif
}

std::expected<Thread, std::string> Thread::start(std::string name, Body body) {
  arm();  // made before any thread can need it
  std::shared_ptr<State> state;
  try {
    state = std::make_shared<State>();
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("out of memory"));
  }
  if (!registry().reserve()) return std::unexpected(std::string("out of memory"));
  // Kept for the starter's naming: the thread takes the name itself.
  char short_name[16] = {};
  name.copy(short_name, sizeof short_name - 1);
  try {
    check_start(name);
    const std::size_t stack = stack_size(name);
    state->thread = StackThread(stack, [name = std::move(name), body = std::move(body), done = state->done,
                                        stop = state->stop.get_token()]() mutable noexcept {
      name_this_thread(name);
      {
        // The body and everything it holds go before the thread says it is
        // done, so that joining an ended thread never waits for them.
        Body local = std::exchange(body, nullptr);
        try {
          local(std::move(stop));
        } catch (...) {
          // A failing body ends its thread, not the process. Job runners
          // catch their work's failures themselves and hand the reason to
          // the job's owner, so what still gets here is a fault of the code:
          // said on standard error (the engine's outputs are beyond this
          // layer) rather than lost.
          const std::string why = current_failure();
          std::fprintf(stderr, "thread %s ended by a failure: %s\n", name.empty() ? "(unnamed)" : name.c_str(),
                       why.c_str());
          std::fflush(stderr);
        }
      }
      done->store(true, std::memory_order_release);
    });
  } catch (const std::system_error& e) {
    registry().unreserve();
    return std::unexpected(std::string(e.what()));
  } catch (const std::bad_alloc&) {
    registry().unreserve();
    return std::unexpected(std::string("out of memory"));
  }
  state->handle = state->thread.native_handle();
  name_thread(state->handle, short_name);
  if (!registry().add(state)) {
    // The process is exiting and the library's threads have been ended for
    // good: nothing would end this one.
    state->stop.request_stop();
    join_once(*state);
    return std::unexpected(std::string("the library's threads have ended"));
  }
  return Thread(std::move(state));
}

Thread::Thread() noexcept = default;
Thread::Thread(std::shared_ptr<State> state) noexcept : state_(std::move(state)) {}
Thread::Thread(Thread&&) noexcept = default;

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    if (state_) registry().let_go(state_);
    state_ = std::move(other.state_);
  }
  return *this;
}

Thread::~Thread() {
  if (state_) registry().let_go(state_);
}

void Thread::request_stop() noexcept {
  if (state_) state_->stop.request_stop();
}

std::stop_source Thread::stop_source() const noexcept {
  return state_ ? state_->stop : std::stop_source(std::nostopstate);
}

bool Thread::done() const noexcept { return !state_ || ended(*state_); }

void Thread::join() noexcept {
  if (!state_) return;
  if (!join_once(*state_)) {
    // On the thread itself: let go of it instead (it is about to leave the
    // code it runs anyway, and the list joins it from another thread).
    registry().let_go(state_);
    state_.reset();
    return;
  }
  state_.reset();
  registry().forget_joined();
}

void Thread::stop_and_join() noexcept {
  request_stop();
  join();
}

void end_threads() noexcept { registry().end_all(); }

std::size_t let_go_threads() noexcept { return registry().running(true); }

std::size_t running_threads() noexcept { return registry().running(false); }

}  // namespace common
