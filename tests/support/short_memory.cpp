// The allocation functions that can run short (short_memory.hpp). Nothing
// here may allocate: it runs inside malloc. Every state is an atomic, read
// without a lock; the thread test and the clock are system calls that take
// no memory.
#include "tests/support/short_memory.hpp"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Leaves the replacement functions, the signal handler and the reading of the environment out of
// the build. The window's state and `refuse` stay, so that `Window` still compiles, but nothing
// calls `refuse` then and the count stays 0.
#define ZELK_SHORT_MEMORY_OFF 1
#endif

namespace {

constexpr uint64_t kForGood = UINT64_MAX;

enum class Who : int { Nobody, Thread, Main, Named };

// The window: whose requests, from when (ns on the monotonic clock; 0 with
// a signal that has not come yet), for how long, of what size.
std::atomic<int> g_who{static_cast<int>(Who::Nobody)};
std::atomic<pid_t> g_thread{0};
std::atomic<uint64_t> g_from{0};
std::atomic<uint64_t> g_length{kForGood};
std::atomic<std::size_t> g_min{1};
std::atomic<std::size_t> g_max{SIZE_MAX};
std::atomic<uint64_t> g_refused{0};
char g_name[16] = {};  // Named: set once at start, read-only afterwards
std::size_t g_name_length = 0;
[[maybe_unused]] uint64_t g_delay = 0;  // after the signal
[[maybe_unused]] bool g_report = false;

uint64_t now_ns() noexcept {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
}

pid_t this_thread() noexcept { return static_cast<pid_t>(syscall(SYS_gettid)); }

// Decides whether a request of `n` bytes fails now. With no window set it costs one atomic load;
// the clock and the thread are asked only once the size fits. The acquire load pairs with the
// release stores of `g_who`, so a thread that sees a window also sees the bounds stored before it.
[[maybe_unused]] bool refuse(std::size_t n) noexcept {
  const auto who = static_cast<Who>(g_who.load(std::memory_order_acquire));
  if (who == Who::Nobody) return false;
  if (n < g_min.load(std::memory_order_relaxed) || n > g_max.load(std::memory_order_relaxed)) return false;
  const uint64_t from = g_from.load(std::memory_order_relaxed);
  if (from == 0) return false;  // the signal has not come
  const uint64_t t = now_ns();
  // `from` may still lie ahead, and the unsigned subtraction below would then wrap. With from=200
  // and for=100 the window covers 200 ms up to, but not including, 300 ms.
  if (t < from) return false;
  const uint64_t length = g_length.load(std::memory_order_relaxed);
  if (length != kForGood && t - from >= length) return false;
  switch (who) {
    case Who::Nobody:
      return false;
    case Who::Thread:
      if (this_thread() != g_thread.load(std::memory_order_relaxed)) return false;
      break;
    case Who::Main:
      // On Linux the first thread's id equals the process id.
      if (this_thread() != getpid()) return false;
      break;
    case Who::Named: {
      char name[17] = {};
      // Compares only the first `g_name_length` characters, so "zelk-net" also matches a thread
      // named "zelk-net-2".
      if (prctl(PR_GET_NAME, name) != 0 || strncmp(name, g_name, g_name_length) != 0) return false;
      break;
    }
  }
  g_refused.fetch_add(1, std::memory_order_relaxed);
  return true;
}

#ifndef ZELK_SHORT_MEMORY_OFF

// Each arrival of the signal moves the window's start again, so a later signal reopens a window
// that has run out.
void on_signal(int) { g_from.store(now_ns() + g_delay, std::memory_order_relaxed); }

// "key=value" pairs separated by commas, read from the environment as the
// program starts (getenv and the parsing take no memory).
uint64_t number(const char* s, const char* end) noexcept {
  // Stops at the first character that is no digit: "200ms" gives 200, an empty value 0.
  uint64_t v = 0;
  for (; s < end && *s >= '0' && *s <= '9'; ++s) v = v * 10 + static_cast<uint64_t>(*s - '0');
  return v;
}

// Sets up the window from the variable; when that is unset or empty, `g_who` stays `Nobody` and
// nothing is refused. Pairs without "=" and unknown keys are passed over.
void from_environment() noexcept {
  const char* given = getenv("ZELK_SHORT_MEMORY");
  if (given == nullptr || *given == '\0') return;
  Who who = Who::Main;
  uint64_t from_ms = 0, for_ms = kForGood;
  int sig = 0;
  for (const char* p = given; *p != '\0';) {
    const char* end = strchr(p, ',');
    if (end == nullptr) end = p + strlen(p);
    const char* eq = static_cast<const char*>(memchr(p, '=', static_cast<std::size_t>(end - p)));
    if (eq != nullptr) {
      const std::size_t key = static_cast<std::size_t>(eq - p);
      const char* value = eq + 1;
      const auto is = [&](const char* k) { return strlen(k) == key && strncmp(p, k, key) == 0; };
      const std::size_t length = static_cast<std::size_t>(end - value);
      if (is("thread")) {
        if (length == 4 && strncmp(value, "main", 4) == 0) {
          who = Who::Main;
        } else {
          who = Who::Named;
          // Linux keeps at most 15 characters of a thread's name, so a longer one is cut to what
          // the kernel can report.
          g_name_length = length < 15 ? length : 15;
          memcpy(g_name, value, g_name_length);
        }
      } else if (is("from")) {
        from_ms = number(value, end);
      } else if (is("for")) {
        for_ms = number(value, end);
      } else if (is("min")) {
        g_min.store(static_cast<std::size_t>(number(value, end)), std::memory_order_relaxed);
      } else if (is("signal")) {
        sig = length == 4 && strncmp(value, "USR2", 4) == 0 ? SIGUSR2 : SIGUSR1;
      } else if (is("report")) {
        g_report = length > 0 && *value != '0';
      }
    }
    p = *end == ',' ? end + 1 : end;
  }
  // Milliseconds become nanoseconds (200 gives 200000000). `kForGood` is kept as it is, since
  // multiplying it would wrap to some finite length.
  g_length.store(for_ms == kForGood ? kForGood : for_ms * 1000000u, std::memory_order_relaxed);
  if (sig != 0) {
    // Set before the handler is installed, because the handler reads it. `g_from` stays 0 until
    // the signal comes, which keeps the window shut.
    g_delay = from_ms * 1000000u;
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(sig, &action, nullptr);
  } else {
    g_from.store(now_ns() + from_ms * 1000000u, std::memory_order_relaxed);
  }
  // Stored last, so that no thread acts on a half-read setting.
  g_who.store(static_cast<int>(who), std::memory_order_release);
}

void report() noexcept {
  if (!g_report) return;
  // The longest line, with a 20-digit count, is 43 characters and fits. It goes out by `write`,
  // without a stdio stream's buffer.
  char line[64];
  const int n = snprintf(line, sizeof line, "short memory: %llu refused\n",
                         static_cast<unsigned long long>(g_refused.load(std::memory_order_relaxed)));
  if (n > 0) (void)!write(2, line, static_cast<std::size_t>(n));
}

// Runs when the module or program is loaded, before `main`. The report hangs on `atexit`, so a
// process ended by `_exit` or a signal prints none.
__attribute__((constructor)) void start() noexcept {
  from_environment();
  if (g_report) atexit(report);
}

#endif

}  // namespace

#ifndef ZELK_SHORT_MEMORY_OFF

// The C library's own allocator, which the replacements hand on to.
extern "C" {
// Calling `malloc` from the replacements would lead back into them; these glibc entry points do
// not.
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);

#define ZELK_EXPORT __attribute__((visibility("default")))

ZELK_EXPORT void* malloc(std::size_t n) {
  if (refuse(n)) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_malloc(n);
}

ZELK_EXPORT void free(void* p) { __libc_free(p); }

ZELK_EXPORT void* calloc(std::size_t count, std::size_t size) {
  // Must come before the product is formed: a count of 2^63 with size 2 would wrap to 0 and pass
  // as a tiny request.
  if (size != 0 && count > SIZE_MAX / size) {
    errno = ENOMEM;
    return nullptr;
  }
  if (refuse(count * size)) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_calloc(count, size);
}

ZELK_EXPORT void* realloc(void* p, std::size_t n) {
  // A size of 0 is always handed on, as glibc takes it as a request to free `p`.
  if (n != 0 && refuse(n)) {
    errno = ENOMEM;
    return nullptr;  // the old block stays, as when memory runs out
  }
  return __libc_realloc(p, n);
}

ZELK_EXPORT void* memalign(std::size_t alignment, std::size_t n) {
  if (refuse(n)) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_memalign(alignment, n);
}

// The refusal happens in `memalign`, so each request is tested and counted once.
ZELK_EXPORT void* aligned_alloc(std::size_t alignment, std::size_t n) { return memalign(alignment, n); }

ZELK_EXPORT int posix_memalign(void** out, std::size_t alignment, std::size_t n) {
  // The alignment must be a power of two: 16 & 15 is 0, but 24 & 23 is 16 and gives EINVAL. Errors
  // are returned, and `*out` is written only on success.
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
  if (refuse(n)) return ENOMEM;
  void* p = __libc_memalign(alignment, n);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}

ZELK_EXPORT void* valloc(std::size_t n) { return memalign(static_cast<std::size_t>(sysconf(_SC_PAGESIZE)), n); }

ZELK_EXPORT void* pvalloc(std::size_t n) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  // Rounds up to whole pages before the size is tested: with 4096-byte pages, 5000 becomes 8192.
  return memalign(page, (n + page - 1) / page * page);
}
}

#endif

namespace short_memory {

bool available() noexcept {
#ifdef ZELK_SHORT_MEMORY_OFF
  return false;
#else
  return true;
#endif
}

uint64_t refused() noexcept { return g_refused.load(std::memory_order_relaxed); }

// Overwrites the one process-wide window. A start of 1 ns is not the "no signal yet" 0 and has
// long passed, so the window is open at once; `g_who` comes last to publish the rest.
Window::Window(std::size_t min_bytes, std::size_t max_bytes) noexcept : before_(short_memory::refused()) {
  g_min.store(min_bytes == 0 ? 1 : min_bytes, std::memory_order_relaxed);
  g_max.store(max_bytes, std::memory_order_relaxed);
  g_length.store(kForGood, std::memory_order_relaxed);
  g_from.store(1, std::memory_order_relaxed);
  g_thread.store(this_thread(), std::memory_order_relaxed);
  g_who.store(static_cast<int>(Who::Thread), std::memory_order_release);
}

void Window::end() noexcept {
  // A second call, such as the destructor's after an explicit `end`, must not shut a window opened
  // since.
  if (!open_) return;
  open_ = false;
  g_who.store(static_cast<int>(Who::Nobody), std::memory_order_release);
}

// The global count is never reset, so this is the growth since construction; it can still be read
// after `end`.
uint64_t Window::refused() const noexcept { return short_memory::refused() - before_; }

}  // namespace short_memory
