// Whether a lost server is back. The server answers "GET /api/health" with
// whether it is ready and a boot value that changes each time its process
// starts. Two short-lived threads ask it, each reporting over a channel of
// its own that the session polls without waiting: "zelk-boot" once per full
// state, to note the boot value of the server the player is connected to
// (`Boot`), and "zelk-restart" after a connection loss, polling every half
// second until the server is back or 120 s have passed (`Watch`).
//
// The clock and the health query reach the threads through `Seam`, so that
// tests run the half-second, 6-second and 120-second rules in milliseconds.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/channel.hpp"
#include "netclient/conn/threads.hpp"

namespace restart {

using Instant = std::chrono::steady_clock::time_point;

// A health answer that came back.
struct Health {
  bool ok = false;                // status 200 and "ok" is true
  std::optional<double> boot;     // "boot" when it is a number, whatever the status
};

// One health query of the server at `url`; none when the address is bad or
// the request failed (the server counts as down). A stop request ends it
// early (none).
std::optional<Health> health(std::string_view url, std::stop_token stop = {});

// Time as the threads see it.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual Instant now() const = 0;
  // Waits `duration`; false when a stop was requested first.
  virtual bool sleep(std::chrono::nanoseconds duration, std::stop_token stop) = 0;
};

// The monotonic clock, with a sleep that a stop request cuts short.
std::shared_ptr<Clock> steady_clock();

struct Seam {
  using Query = std::function<std::optional<Health>(const std::string& url, std::stop_token stop)>;

  std::shared_ptr<Clock> clock;
  Query query;

  // The steady clock and `health`.
  static Seam real();
};

// The boot value as the session keeps it.
struct BootValue {
  enum class Kind : uint8_t {
    Unknown,  // nothing received, or the query failed or was not ok
    None,     // the server answered ok without a boot value
    Value,
  };
  Kind kind = Kind::Unknown;
  double value = 0;

  static BootValue unknown() { return {}; }
  static BootValue none() { return {Kind::None, 0}; }
  static BootValue of(double v) { return {Kind::Value, v}; }
};

// The boot value of the server, asked once on "zelk-boot".
class Boot {
 public:
  // Starts the thread; one that cannot be started leaves the value unknown.
  static Boot note(std::string url, Seam seam = Seam::real());

  Boot(Boot&&) noexcept = default;
  Boot& operator=(Boot&&) noexcept;
  // Lets go of the thread without waiting, asking it to stop.
  ~Boot();

  // The cached value; takes the thread's answer when it has come. Unknown
  // while nothing came, or when the query failed or was not ok. Never
  // blocks.
  BootValue value();
  // True once the query has ended (whatever it gave).
  bool done() const noexcept { return !thread_ || thread_->done(); }

 private:
  Boot() = default;
  // What the thread found, told without memory: the boot value, then the
  // state (0 nothing yet or a query that failed or was not ok, 1 ok
  // without a boot value, 2 ok with one).
  struct Found {
    std::atomic<double> value{0};
    std::atomic<uint8_t> state{0};
  };
  std::shared_ptr<Found> found_;
  BootValue cached_;
  std::optional<conn::Thread> thread_;
};

enum class Outcome : uint8_t {
  Ready,   // the server is back: reconnect
  GaveUp,  // 120 s without a usable answer
};

// How long the watch waits before giving up, and between two queries.
inline constexpr std::chrono::seconds kGiveUp{120};
inline constexpr std::chrono::milliseconds kPollEvery{500};
// With code 4001 (a restart announced) an ok answer counts after this long
// even when the server was never seen down and its boot value is the same.
inline constexpr std::chrono::seconds kAnnouncedRestart{6};

// Watches a lost server on "zelk-restart" until it is back.
class Watch {
 public:
  // Starts watching after the room closed with `code` (1006 when a
  // reconnection failed); `boot` is the session's cached boot value. The
  // thread loops: when 120 whole seconds have passed since the start it
  // reports GaveUp; else it sleeps 0.5 s and asks. For code 4001 an ok
  // answer makes it Ready when the server was seen down (a failed or not ok
  // answer) before, when both boot values are values and differ, or when
  // more than 6 s have passed; for any other code the first ok answer does.
  // A query that fails only for want of memory is no answer either way: it
  // counts neither as the server down nor up. A thread that cannot be
  // started never reports (`running` is false: the session starts another).
  // The outcome is told without memory, so that a thread short of it still
  // tells it.
  static Watch start(std::string url, uint16_t code, BootValue boot, Seam seam = Seam::real());

  Watch(Watch&&) noexcept = default;
  Watch& operator=(Watch&&) noexcept;
  // Lets go of the thread without waiting, asking it to stop.
  ~Watch();

  // The outcome once it has come (then none again). Never blocks.
  std::optional<Outcome> poll();

  uint16_t code() const noexcept { return code_; }
  Instant started() const noexcept { return started_; }
  // Its thread was started (it may have ended since).
  bool running() const noexcept { return thread_.has_value(); }
  // Time since the start, on the watch's clock.
  std::chrono::nanoseconds elapsed() const;

 private:
  Watch() = default;
  // 0 until the outcome comes, then 1 + the Outcome; taken once.
  std::shared_ptr<std::atomic<uint8_t>> outcome_;
  std::shared_ptr<Clock> clock_;
  Instant started_{};
  uint16_t code_ = 0;
  std::optional<conn::Thread> thread_;
};

}  // namespace restart
