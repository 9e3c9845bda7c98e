// The threads the library starts, with one life cycle for all of them: a
// thread has a name (for debuggers) and a stop token, and its owner either
// waits for it (`stop_and_join`) or lets go of it without waiting (by
// dropping the `Thread`), so that the engine's main thread never has to wait
// for a job. Every thread started here is known in one process-wide list
// from its start until it has been joined, whether its owner still holds it
// or let go of it: `end_threads` asks all of them to stop and joins them. The
// library runs it when the engine deinitialises it, and again when the
// library is unloaded or the process exits. So no thread of ours runs
// library code after the library has gone, not even one that an object the
// scripts never freed still holds. A thread let go of is joined once it has
// ended; one whose owner joins it after `end_threads` did is simply found
// joined.
//
// Thread safety: a `Thread` belongs to its owner; the free functions may be
// called from any thread, also while an owner joins.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

namespace common {

// The stack, in bytes, that the library gives the work of a thread named
// `name`: sized for the work of its kind with ample room (the figures are in
// thread.cpp), well below the system's default of 8 MiB, so that a process
// under an address-space limit can afford one thread per processor. The
// thread's stack is larger by `stack_reserve()`. 0 (the system's default)
// in sanitizer builds, whose frames are several times larger.
std::size_t stack_size(std::string_view name) noexcept;

// What a thread's stack holds besides its work, in bytes: the C library
// puts the static thread-local storage of every module (the host's and its
// libraries', however much they hold, with the reserve it keeps for
// libraries opened later: glibc.rtld.optional_static_tls) and the thread's
// own record at the top of every thread's stack, out of the stack's size,
// and its own calls need PTHREAD_STACK_MIN beside. The C library's own
// figure (glibc's __pthread_get_minstack); where it has none, what
// `measure_stack_reserve` finds. The same for the whole process (0 only
// while no thread can be started to measure it).
std::size_t stack_reserve() noexcept;

// What a thread started on a stack of its own really has above its first
// frame, with PTHREAD_STACK_MIN and a page added: the fallback of
// `stack_reserve`, measured on a probe thread each time it is called (0
// when no probe thread can be started).
std::size_t measure_stack_reserve() noexcept;

// Unmaps the stacks that joined threads left for the next ones to start on,
// at once. For work that ran short of memory (a pool whose tasks met
// std::bad_alloc runs them again on fewer threads): an allocation that
// finds no memory (through the C++ runtime's new handler, which this
// module sets, passing on to the one set before it once none is kept, and
// which stays in force when that one takes itself out), a stack that
// cannot be mapped, `end_threads` and the library's unloading do the same
// by themselves. Callable from any thread at any time.
void release_spare_stacks() noexcept;

// What a pool whose threads ran short of memory gives back before it runs
// again on fewer threads, and before it returns: the kept stacks
// (release_spare_stacks), and the free room at the top of the C library's
// heap, which its threads grew side by side and which the system would
// otherwise keep counted as the process's (glibc: malloc_trim). Asks for
// no memory. Callable from any thread at any time.
void release_spare_memory() noexcept;

// How many stacks are kept for the next threads now (at most a few; tests).
std::size_t spare_stacks_kept() noexcept;

// A stack the library mapped for one of its threads: the whole mapping,
// whose first page is the guard below the stack.
struct MappedStack {
  void* base = nullptr;
  std::size_t bytes = 0;
};

// A joinable thread, as std::jthread without the stop token, that starts
// with a stack of a given size: what every thread of the library runs on.
// The stack (`stack_reserve()` larger than asked, with a guard page below
// it that an overflow faults on: the code is built with stack-clash
// protection, so no frame jumps it) is mapped here, or taken from the few
// that joined threads left; once
// the thread is joined it is kept for the next thread while those few are
// under their bounds (4 stacks, 1.5 MiB in all) and unmapped otherwise, so
// that a pool's helpers give their address space back when the pool ends
// (the system keeps the stacks it makes in a cache of its own, up to
// 40 MiB mapped). When no stack can be mapped, the kept ones are unmapped
// before the one try more. Starting throws std::system_error with the
// system's refusal (std::errc::resource_unavailable_try_again when it has
// no thread or no memory for the stack), as std::thread does, or
// std::bad_alloc. Dropping a joinable one joins it.
class StackThread {
 public:
  StackThread() noexcept = default;
  // Starts `body()` (which must throw nothing) on a stack that holds
  // `stack` bytes of its work (0: the system's default stack; also when
  // `stack_reserve()` is not known).
  template <typename Body>
  StackThread(std::size_t stack, Body&& body) {
    launch({}, stack, std::make_unique<Entry<std::decay_t<Body>>>(std::forward<Body>(body)));
  }
  // The same, for a thread that names itself `name` (at most 15 bytes are
  // kept; empty: it keeps its starter's name) before it runs `body`: one
  // small system call on the thread itself, where naming it from its
  // starter costs a write of its entry under /proc, as much as the rest
  // of its start.
  template <typename Body>
  StackThread(std::string_view name, std::size_t stack, Body&& body) {
    launch(name, stack, std::make_unique<Entry<std::decay_t<Body>>>(std::forward<Body>(body)));
  }
  StackThread(StackThread&& other) noexcept
      : handle_(other.handle_),
        joinable_(std::exchange(other.joinable_, false)),
        stack_(std::exchange(other.stack_, {})) {}
  StackThread& operator=(StackThread&& other) noexcept;
  ~StackThread();

  bool joinable() const noexcept { return joinable_; }
  // Waits for the body to return. Only while joinable, never on the thread
  // itself.
  void join() noexcept;
  // Lets the thread run on by itself. Only while joinable.
  void detach() noexcept;
  std::thread::native_handle_type native_handle() const noexcept { return handle_; }

 private:
  struct Start {
    virtual ~Start() = default;
    virtual void run() noexcept = 0;
    // The name the thread gives itself first (empty: none).
    char name[16] = {};
  };
  template <typename Body>
  struct Entry final : Start {
    template <typename B>
    explicit Entry(B&& b) : body(std::forward<B>(b)) {}
    void run() noexcept override { body(); }
    Body body;
  };
  void launch(std::string_view name, std::size_t stack, std::unique_ptr<Start> entry);
  static void* enter(void* start) noexcept;

  std::thread::native_handle_type handle_{};
  bool joinable_ = false;
  // The stack mapped for the thread (none: the system's), kept or unmapped
  // once the thread has been joined.
  MappedStack stack_;
};

// Why no thread starts any more: the library is being unloaded, or the
// process exits.
inline constexpr std::string_view kThreadsEnded = "the library's threads have ended";

class Thread {
 public:
  using Body = std::function<void(std::stop_token)>;

  // Starts `body` on a new thread named `name` (at most 15 bytes are kept;
  // an empty name leaves the thread unnamed; it names itself before the
  // body runs), on a stack for stack_size(name). The body should return soon
  // after its stop token is stopped. An exception that escapes the body ends
  // only its thread (its text is said on standard error: a body hands its
  // own failures to its owner), and everything the body holds is released
  // before the thread counts as done. Fails with the system's text when no
  // thread can be started, and with kThreadsEnded once the library is being
  // unloaded or the process exits.
  static std::expected<Thread, std::string> start(std::string name, Body body);

  // Holds no thread (tests hand one out for a job they run themselves).
  Thread() noexcept;
  Thread(Thread&&) noexcept;
  // Lets go of the thread held before, without waiting.
  Thread& operator=(Thread&&) noexcept;
  // Lets go of the thread without waiting (see the top of this file).
  ~Thread();

  // Holds a thread that this handle has not joined (`end_threads` may have).
  explicit operator bool() const noexcept { return state_ != nullptr; }
  // Asks the body to stop; does not wait.
  void request_stop() noexcept;
  // The thread's stop source (one without a stop state when none is held).
  std::stop_source stop_source() const noexcept;
  // True once the body has returned; true when no thread is held.
  bool done() const noexcept;
  // Waits for the body to return; afterwards no thread is held. At once when
  // the thread has been joined already (by `end_threads`). Called on the
  // thread itself, it lets go of the thread instead of waiting forever.
  void join() noexcept;
  // request_stop, then join.
  void stop_and_join() noexcept;

  struct State;

 private:
  explicit Thread(std::shared_ptr<State> state) noexcept;
  // Shared with the process-wide list.
  std::shared_ptr<State> state_;
};

// How a module starts its threads, so that tests can hold a job back or
// refuse to start it. The modules' default is Thread::start.
using StartThread = std::function<std::expected<Thread, std::string>(Thread::Body)>;

// Test seam: refusing the library's thread starts. While a refusal is set,
// every thread the library starts (`Thread::start`, and the helpers of the
// scoped pools of common/together.hpp) first asks it, with the thread's
// name; a start it refuses fails as the system's own refusal does
// (std::errc::resource_unavailable_try_again, "Resource temporarily
// unavailable"). It may be asked from several threads at once. Without one
// (always, outside tests) nothing is asked.
using RefuseStart = std::function<bool(std::string_view name)>;

// Sets `refuse` (empty: none) and answers the one set before.
RefuseStart set_refuse_start(RefuseStart refuse);

// For the scoped pools, which start plain threads that they join themselves
// before they return (so they need no place in the list below): throws the
// system's refusal (std::system_error) when the seam above refuses a thread
// named `name`, and does nothing otherwise.
void check_start(std::string_view name);

// Names the calling thread `name` (at most 15 bytes are kept; empty: left
// as it is).
void name_this_thread(std::string_view name) noexcept;

// Asks every thread started here and not joined yet to stop, whether its
// owner holds it or let go of it, and waits until all of them have ended
// (but the calling thread, when it is one of them). A thread that one of
// them starts as it ends is ended too. Threads started later are kept as
// before. Runs by itself when the library is unloaded or the process exits
// (after which no thread can start any more); callable at any time (the
// extension's deinitialisation, tests). Owners find their threads joined
// afterwards. The stacks kept for later threads are unmapped too (and once
// the library is unloaded or the process exits, none is kept any more).
void end_threads() noexcept;

// The threads let go of whose body has not returned yet (ended ones are
// joined here and whenever another thread is let go of).
std::size_t let_go_threads() noexcept;

// Every thread started here whose body has not returned yet, held by an
// owner or let go of.
std::size_t running_threads() noexcept;

}  // namespace common
