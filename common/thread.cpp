#include "common/thread.hpp"

#include <dlfcn.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/failure.hpp"
#include "common/test_hook.hpp"

namespace common {

namespace {

std::size_t page_bytes() noexcept {
  static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return page;
}

std::size_t round_to_pages(std::size_t bytes) noexcept {
  const std::size_t page = page_bytes();
  return (bytes + page - 1) / page * page;
}

// glibc's own reckoning of the least stack a thread of this process can
// start on: a page, the static thread-local storage of every module loaded
// at the start with the reserve it keeps for libraries opened later
// (glibc.rtld.optional_static_tls), the thread's own record, and the least
// stack its own calls need (PTHREAD_STACK_MIN). A private symbol, so looked
// up at run time; null where the C library has none.
using MinStack = std::size_t (*)(const pthread_attr_t*);

MinStack c_library_minstack() noexcept {
  static const auto found = reinterpret_cast<MinStack>(::dlsym(RTLD_DEFAULT, "__pthread_get_minstack"));
  return found;
}

// The stacks of ended threads kept for the next ones, so that a start
// reuses a stack already mapped, guarded and touched instead of making one
// (the system's stack cache does the same, but keeps up to 40 MiB mapped).
// Bounded in count and bytes, so that what it holds is small beside the
// work; given back at once whenever memory runs short (a stack that cannot
// be mapped, `release_spare_stacks`) and when the library ends.
class SpareStacks {
 public:
  // At most 4 kept (three helpers of a pool of four and a job, or a pool
  // of five), of at most 1.5 MiB of mappings between them: a network
  // thread's 2 MiB is never kept, nor are more than one or two stacks of a
  // host whose storage on every stack is large.
  static constexpr std::size_t kCount = 4;
  static constexpr std::size_t kBytes = std::size_t{3} << 19;

  // The smallest kept mapping of at least `bytes` and at most a quarter
  // more (a thread of one kind never takes another kind's larger stack);
  // empty when none fits.
  MappedStack take(std::size_t bytes) noexcept {
    const std::lock_guard lock(mutex_);
    std::size_t best = count_;
    for (std::size_t i = 0; i < count_; ++i) {
      const std::size_t b = kept_[i].bytes;
      if (b >= bytes && b - bytes <= bytes / 4 && (best == count_ || b < kept_[best].bytes)) best = i;
    }
    if (best == count_) return {};
    const MappedStack found = kept_[best];
    kept_[best] = kept_[--count_];
    bytes_ -= found.bytes;
    return found;
  }

  // Keeps a joined thread's stack for a later one, or unmaps it when the
  // bounds are reached or the library has ended.
  void give(MappedStack stack) noexcept {
    {
      const std::lock_guard lock(mutex_);
      if (!closed_ && count_ < kCount && bytes_ + stack.bytes <= kBytes) {
        kept_[count_++] = stack;
        bytes_ += stack.bytes;
        return;
      }
    }
    ::munmap(stack.base, stack.bytes);
  }

  // Unmaps every kept stack (outside the lock: the starts go on meanwhile),
  // and answers how many went. Asks for no memory, so that it may run
  // where an allocation has just failed.
  std::size_t release() noexcept {
    std::array<MappedStack, kCount> gone;
    std::size_t n = 0;
    {
      const std::lock_guard lock(mutex_);
      n = std::exchange(count_, 0);
      bytes_ = 0;
      std::copy_n(kept_.begin(), n, gone.begin());
    }
    for (std::size_t i = 0; i < n; ++i) ::munmap(gone[i].base, gone[i].bytes);
    return n;
  }

  // Unmaps every kept stack and keeps none from now on: the library is
  // being unloaded, or the process exits.
  void close() noexcept {
    {
      const std::lock_guard lock(mutex_);
      closed_ = true;
    }
    release();
  }

  std::size_t kept() noexcept {
    const std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::array<MappedStack, kCount> kept_{};
  std::size_t count_ = 0;
  std::size_t bytes_ = 0;
  bool closed_ = false;
};

// Never destroyed, as the registry: a thread joined in any static
// destructor still finds it (closed by then, so its stack is unmapped).
SpareStacks& spare_stacks() noexcept {
  alignas(SpareStacks) static unsigned char storage[sizeof(SpareStacks)];
  static SpareStacks* const s = ::new (static_cast<void*>(storage)) SpareStacks;
  return *s;
}

// Made when the library is loaded, so it is destroyed when the library is
// unloaded or the process exits, whichever threads ran (a pool's helpers
// are in no list): no kept stack outlives the library's code.
struct CloseSparesAtExit {
  ~CloseSparesAtExit() { spare_stacks().close(); }
} g_close_spares_at_exit;

// An allocation that finds no memory is the plainest sign of a shortage,
// wherever the work runs: the C++ runtime calls its new handler then and
// tries again, so the kept stacks go back to the system before anything
// fails for want of their address space (a picture allocated after a
// pool's helpers were joined, say). With none kept, the handler set
// before (if any) has its say, else the allocation fails as it would have.
// In the library the handler is its own runtime's, which it links in; in
// the tools and tests, the process's, which others set too.
std::atomic<std::new_handler> g_earlier_new_handler{nullptr};

void release_stacks_for_allocation();

// A handler set before this one may take itself out once it has had its
// say, as the common pattern does (give back a reserve, then
// set_new_handler(nullptr), so that the next shortage fails at once). That
// would take out the handler in force with it, this one or one set later
// that hands on to it, and stacks kept afterwards would never go back on a
// shortage. So the one in force before it was called is put back, and
// what that handler set instead (none, or another it named) is the one
// handed on to from now on.
void keep_in_force(std::new_handler in_force) noexcept {
  const std::new_handler now = std::get_new_handler();
  if (now == in_force) return;
  g_earlier_new_handler.store(now == &release_stacks_for_allocation ? nullptr : now);
  std::set_new_handler(in_force);
}

void release_stacks_for_allocation() {
  if (spare_stacks().release() > 0) return;
  const std::new_handler earlier = g_earlier_new_handler.load();
  if (earlier == nullptr) throw std::bad_alloc();
  const std::new_handler in_force = std::get_new_handler();
  try {
    earlier();
  } catch (...) {
    keep_in_force(in_force);
    throw;
  }
  keep_in_force(in_force);
}

struct ReleaseOnShortage {
  ReleaseOnShortage() { g_earlier_new_handler.store(std::set_new_handler(&release_stacks_for_allocation)); }
} g_release_on_shortage;

// A stack of `bytes` (the guard page included) mapped for a thread, or
// one kept; empty when there is no memory for one even after the kept
// ones went back to the system.
MappedStack map_stack(std::size_t bytes) noexcept {
  if (const MappedStack kept = spare_stacks().take(bytes); kept.base != nullptr) return kept;
  for (int attempt = 0; attempt < 2; ++attempt) {
    void* const mapped =
        ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (mapped != MAP_FAILED) {
      // The guard page below the stack: with every frame larger than a
      // page probing each page on its way down (-fstack-clash-protection),
      // an overflow faults there and never reaches the mapping below.
      if (::mprotect(mapped, page_bytes(), PROT_NONE) == 0) return {mapped, bytes};
      ::munmap(mapped, bytes);  // no room for one more mapping
    }
    // The kept stacks hold address space the new one may need.
    spare_stacks().release();
  }
  return {};
}

}  // namespace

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
    spare_stacks().close();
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

// The stacks by kind of thread: the room each kind's work has, below the C
// library's part at the stack's top (`stack_reserve`, added to these). What
// each kind's work was seen to use at most below that part (stacks painted
// beforehand and read when the body returned, over every test, a session of
// the test room server, a TLS handshake, deep inputs and the map tool's
// pictures; optimised build with stack-clash protection):
//   zelk-net, zelk-boot, zelk-restart, zelk-tokens: 30 KiB for a session
//     with a TLS handshake; 290 KiB to read, write and free a JSON text at
//     the reader's nesting limit (512), which a server's answer or a token
//     file may reach; 71 KiB for MessagePack at its limit (64). 2 MiB.
//   zelk-lookup (getaddrinfo, which may load the system's name service
//     modules): under 21 KiB. 512 KiB, for resolvers configured otherwise.
//   the pools' helpers and the jobs (world, solids, scatter, land, roads,
//     far trees, shadows, map, cells, grids, rivers, shallows, the pilot's
//     searches, the map tool's rows): 24 KiB at most (the scatter job; the
//     roads, land, world and the pilot's searches 22 to 23 KiB). 256 KiB.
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

std::size_t stack_reserve() noexcept {
  // The same for the whole process once known: the modules loaded at the
  // start and the reserve for later ones are fixed then.
  static std::atomic<std::size_t> known{0};
  if (const std::size_t r = known.load(std::memory_order_relaxed); r != 0) return r;
  std::size_t r = 0;
  if (const MinStack minstack = c_library_minstack(); minstack != nullptr) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) == 0) {
      r = minstack(&attr);
      pthread_attr_destroy(&attr);
    }
  }
  if (r == 0) r = measure_stack_reserve();
  known.store(r, std::memory_order_relaxed);
  return r;
}

std::size_t measure_stack_reserve() noexcept {
  // A probe on a stack of its own, grown while the C library finds it too
  // small for what it puts there: the distance from the stack's top to the
  // probe's frame is that, and the entry's few frames. PTHREAD_STACK_MIN
  // and a page are added for the C library's own calls, as its own
  // reckoning adds them.
  struct Probe {
    std::uintptr_t top = 0;
    std::size_t below_top = 0;
  };
  const std::size_t page = page_bytes();
  for (std::size_t bytes = std::size_t{64} << 10; bytes <= std::size_t{1} << 30; bytes *= 4) {
    void* const mapped = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (mapped == MAP_FAILED) return 0;
    Probe probe{reinterpret_cast<std::uintptr_t>(mapped) + bytes, 0};
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc == 0) {
      rc = pthread_attr_setstack(&attr, mapped, bytes);
      pthread_t probe_thread;
      if (rc == 0) {
        rc = pthread_create(
            &probe_thread, &attr,
            [](void* p) -> void* {
              auto* const at = static_cast<Probe*>(p);
              at->below_top = at->top - reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
              return nullptr;
            },
            &probe);
      }
      if (rc == 0) pthread_join(probe_thread, nullptr);
      pthread_attr_destroy(&attr);
    }
    ::munmap(mapped, bytes);
    if (rc == 0) return round_to_pages(probe.below_top) + PTHREAD_STACK_MIN + page;
    if (rc != EINVAL) return 0;  // no thread to probe with now
  }
  return 0;
}

void release_spare_stacks() noexcept { spare_stacks().release(); }

void release_spare_memory() noexcept {
  spare_stacks().release();
#if defined(__GLIBC__)
  // Only the heap's free top goes back to the system (the pages of free
  // room inside it are dropped too, but their addresses stay counted).
  malloc_trim(0);
#endif
}

std::size_t spare_stacks_kept() noexcept { return spare_stacks().kept(); }

StackThread& StackThread::operator=(StackThread&& other) noexcept {
  if (this != &other) {
    if (joinable_) join();
    handle_ = other.handle_;
    joinable_ = std::exchange(other.joinable_, false);
    stack_ = std::exchange(other.stack_, {});
  }
  return *this;
}

StackThread::~StackThread() {
  if (joinable_) join();
}

void StackThread::join() noexcept {
  pthread_join(handle_, nullptr);
  joinable_ = false;
  // Once joined, the C library is done with the thread's stack: it is kept
  // for the next thread or goes back to the system at once (the system's
  // own stacks would stay mapped in its cache, up to 40 MiB of them).
  if (stack_.base != nullptr) spare_stacks().give(std::exchange(stack_, {}));
}

void StackThread::detach() noexcept {
  pthread_detach(handle_);
  joinable_ = false;
  // Nobody can tell when a thread let run on is done with its stack: the
  // mapping stays (only threads left at the process's exit are let go).
  stack_ = {};
}

void* StackThread::enter(void* start) noexcept {
  const std::unique_ptr<Start> entry(static_cast<Start*>(start));
  name_this_thread(entry->name);
  entry->run();
  return nullptr;
}

void StackThread::launch(std::string_view name, std::size_t stack, std::unique_ptr<Start> entry) {
  // The thread names itself first thing: naming it from here once it is
  // made would cost a write of its entry under /proc, as
  // much as the rest of a start.
  name.copy(entry->name, sizeof entry->name - 1);
  pthread_attr_t attr;
  if (const int rc = pthread_attr_init(&attr); rc != 0) throw std::system_error(rc, std::generic_category());
  MappedStack mapped;
  // The C library puts its own part at the top of the stack, out of the
  // size given (every module's static thread-local storage, the reserve
  // for libraries opened later, the thread's record): that part is added,
  // so that the work keeps the size measured for it. Unknown (no memory
  // for the probe): the system's default stack serves.
  const std::size_t reserve = stack != 0 ? stack_reserve() : 0;
  if (reserve != 0) {
    const std::size_t page = page_bytes();
    mapped = map_stack(round_to_pages(stack + reserve) + page);
    if (mapped.base == nullptr) {
      pthread_attr_destroy(&attr);
      // No memory for a stack: what the system says when it has none.
      throw std::system_error(EAGAIN, std::generic_category());
    }
    if (pthread_attr_setstack(&attr, static_cast<char*>(mapped.base) + page, mapped.bytes - page) != 0) {
      ::munmap(mapped.base, mapped.bytes);  // the system's default stack serves
      mapped = {};
    }
  }
  int rc = pthread_create(&handle_, &attr, &StackThread::enter, entry.get());
  if (rc == EAGAIN && mapped.base != nullptr) {
    // The system's part of a thread may need what the kept stacks hold.
    spare_stacks().release();
    rc = pthread_create(&handle_, &attr, &StackThread::enter, entry.get());
  }
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    if (mapped.base != nullptr) ::munmap(mapped.base, mapped.bytes);
    throw std::system_error(rc, std::generic_category());
  }
  entry.release();  // the thread's own now
  joinable_ = true;
  stack_ = mapped;
}

RefuseStart set_refuse_start(RefuseStart refuse) { return g_refuse.set(std::move(refuse)); }

void check_start(std::string_view name) {
  if (const RefuseStart refuse = g_refuse.get(); refuse && refuse(name))
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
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
    // The kept stacks went back before the allocation gave up (this
    // module's new handler gives them back first).
    return std::unexpected(std::string("out of memory"));
  }
  if (!registry().reserve()) return std::unexpected(std::string("out of memory"));
  // The name the thread gives itself (the body's copy goes with it).
  char short_name[16] = {};
  name.copy(short_name, sizeof short_name - 1);
  try {
    check_start(name);
    const std::size_t stack = stack_size(name);
    state->thread = StackThread(short_name, stack, [name = std::move(name), body = std::move(body), done = state->done,
                                                    stop = state->stop.get_token()]() mutable noexcept {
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
    return std::unexpected(failure_text(e.what()));
  } catch (const std::bad_alloc&) {
    registry().unreserve();
    release_spare_stacks();
    return std::unexpected(std::string("out of memory"));
  }
  state->handle = state->thread.native_handle();
  if (!registry().add(state)) {
    // The process is exiting and the library's threads have been ended for
    // good: nothing would end this one.
    state->stop.request_stop();
    join_once(*state);
    return std::unexpected(failure_text(kThreadsEnded));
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

void end_threads() noexcept {
  registry().end_all();
  // What the ended threads kept for later ones goes too: the library may be
  // about to be unloaded.
  spare_stacks().release();
}

std::size_t let_go_threads() noexcept { return registry().running(true); }

std::size_t running_threads() noexcept { return registry().running(false); }

}  // namespace common
