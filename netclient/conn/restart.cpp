/*
 * Asks a game server over HTTP whether it is up, and lets the owner learn the answer without
 * blocking. Boot and Watch each run one thread that queries through the Seam and leaves its result
 * in a shared atomic, which the owner reads from value() or poll(). Destroying or replacing either
 * object only requests a stop and does not wait, so a thread captures what it needs by value or
 * shared pointer and never refers back to its object.
 */
#include "netclient/conn/restart.hpp"

#include <new>
#include <utility>

#include "common/stop.hpp"
#include "netclient/conn/connection.hpp"
#include "netclient/http/endpoint.hpp"
#include "netclient/http/request.hpp"

namespace restart {

namespace {

class SteadyClock final : public Clock {
 public:
  Instant now() const override { return std::chrono::steady_clock::now(); }
  bool sleep(std::chrono::nanoseconds duration, std::stop_token stop) override {
    return common::sleep_unless_stopped(duration, stop);
  }
};

// One health query that cannot end its thread.
struct Asked {
  std::optional<Health> health;  // none: no answer (the server counts as down)
  // Memory ran out while it asked: no word of the server's either way.
  bool short_of_memory = false;
};

// Turns each way a query can end into a value, since an exception must not leave the thread's
// body. Running out of memory is kept apart from other failures, because Watch takes an empty
// health as a server seen down.
Asked ask(const Seam::Query& query, const std::string& url, std::stop_token stop) noexcept {
  try {
    return {query(url, std::move(stop)), false};
  } catch (const std::bad_alloc&) {
    return {std::nullopt, true};
  } catch (...) {
    return {};
  }
}

}  // namespace

std::optional<Health> health(std::string_view url, std::stop_token stop) {
  auto endpoint = http::Endpoint::parse(url);
  if (!endpoint) return std::nullopt;
  http::Limits limits;
  limits.stop = std::move(stop);
  auto answer = http::request(*endpoint, "GET", "/api/health", std::nullopt, std::nullopt, limits);
  // A request that failed only for want of memory is no answer of the
  // server's: told as the shortage it is.
  if (!answer && conn::for_memory(answer.error())) throw std::bad_alloc();
  if (!answer) return std::nullopt;
  Health h;
  const json::Value* ok = answer->reply.find("ok");
  // Any other status, or an "ok" that is missing or not a boolean, still gives a Health, with ok
  // false; boot is read below all the same.
  h.ok = answer->status == 200 && ok != nullptr && ok->is_bool() && ok->as_bool();
  if (const json::Value* boot = answer->reply.find("boot"); boot != nullptr && boot->is_number()) {
    h.boot = boot->as_double();
  }
  return h;
}

std::shared_ptr<Clock> steady_clock() {
  static const std::shared_ptr<Clock> clock = std::make_shared<SteadyClock>();
  return clock;
}

Seam Seam::real() {
  return Seam{steady_clock(), [](const std::string& url, std::stop_token stop) { return health(url, stop); }};
}

// --- Boot --------------------------------------------------------------------

Boot Boot::note(std::string url, Seam seam) {
  Boot b;
  b.found_ = std::make_shared<Found>();
  auto thread = conn::Thread::start(
      "zelk-boot", [url = std::move(url), query = std::move(seam.query), out = b.found_](std::stop_token stop) {
        const auto h = ask(query, url, stop).health;
        // Leaving the state at 0 keeps value() at Unknown, while done() tells that nothing more
        // will come.
        if (!h || !h->ok) return;
        // The value goes in before the state: the release store below pairs with the acquire load
        // in value(), so a reader that sees 2 also sees this number.
        if (h->boot) out->value.store(*h->boot, std::memory_order_relaxed);
        out->state.store(h->boot ? 2 : 1, std::memory_order_release);
      });
  if (thread) b.thread_ = std::move(*thread);
  return b;
}

Boot& Boot::operator=(Boot&& other) noexcept {
  if (this != &other) {
    if (thread_) thread_->request_stop();
    found_ = std::move(other.found_);
    cached_ = other.cached_;
    thread_ = std::move(other.thread_);
  }
  return *this;
}

Boot::~Boot() {
  if (thread_) thread_->request_stop();
}

BootValue Boot::value() {
  // Once the kind is known the atomics are not read again. A moved-from Boot has no found_ and
  // answers from its cache.
  if (cached_.kind == BootValue::Kind::Unknown && found_) {
    switch (found_->state.load(std::memory_order_acquire)) {
      case 1:
        cached_ = BootValue::none();
        break;
      case 2:
        cached_ = BootValue::of(found_->value.load(std::memory_order_relaxed));
        break;
      default:
        break;
    }
  }
  return cached_;
}

// --- Watch -------------------------------------------------------------------

Watch Watch::start(std::string url, uint16_t code, BootValue boot, Seam seam) {
  Watch w;
  w.outcome_ = std::make_shared<std::atomic<uint8_t>>(0);
  w.clock_ = seam.clock;
  w.code_ = code;
  // Read before the lambda below moves the seam; the thread and elapsed() count from this same
  // instant.
  w.started_ = seam.clock->now();
  auto thread = conn::Thread::start(
      "zelk-restart", [url = std::move(url), code, boot, seam = std::move(seam), start = w.started_,
                       out = w.outcome_](std::stop_token stop) {
        const auto tell = [&](Outcome o) { out->store(static_cast<uint8_t>(1 + static_cast<uint8_t>(o))); };
        bool seen_down = false;
        while (true) {
          const auto since = seam.clock->now() - start;
          // The cast drops fractions: at 119.7 s the count is 119, so one more sleep and query
          // follow, and an answer after 120 s can still give Ready.
          if (std::chrono::duration_cast<std::chrono::seconds>(since) >= kGiveUp) {
            tell(Outcome::GaveUp);
            return;
          }
          if (!seam.clock->sleep(kPollEvery, stop)) return;
          const Asked asked = ask(seam.query, url, stop);
          // A stopped query comes back empty, which must not be taken for a server that is down.
          if (stop.stop_requested()) return;
          if (asked.short_of_memory) continue;  // asked again at the next poll
          const auto& h = asked.health;
          const bool up = h && h->ok;
          if (code != 4001) {
            if (up) {
              tell(Outcome::Ready);
              return;
            }
            continue;
          }
          if (!up) {
            // Stays set for the rest of the watch, so after a single failed poll the next ok
            // answer is enough.
            seen_down = true;
            continue;
          }
          // Any difference, NaN included.
          const bool new_boot = boot.kind == BootValue::Kind::Value && h->boot && *h->boot != boot.value;
          // With an unchanged boot value and no failure seen, an ok at exactly 6 s is not enough;
          // the next one, about half a second later, is.
          if (seen_down || new_boot || seam.clock->now() - start > kAnnouncedRestart) {
            tell(Outcome::Ready);
            return;
          }
        }
      });
  if (thread) w.thread_ = std::move(*thread);
  return w;
}

Watch& Watch::operator=(Watch&& other) noexcept {
  if (this != &other) {
    if (thread_) thread_->request_stop();
    outcome_ = std::move(other.outcome_);
    clock_ = std::move(other.clock_);
    started_ = other.started_;
    code_ = other.code_;
    thread_ = std::move(other.thread_);
  }
  return *this;
}

Watch::~Watch() {
  if (thread_) thread_->request_stop();
}

std::optional<Outcome> Watch::poll() {
  if (!outcome_) return std::nullopt;
  // Reading and clearing in one step hands the outcome out once: a stored 1 gives Ready, 2 gives
  // GaveUp, and later calls find 0.
  const uint8_t o = outcome_->exchange(0);
  if (o == 0) return std::nullopt;
  return static_cast<Outcome>(o - 1);
}

std::chrono::nanoseconds Watch::elapsed() const {
  return clock_ ? std::chrono::duration_cast<std::chrono::nanoseconds>(clock_->now() - started_)
                : std::chrono::nanoseconds::zero();
}

}  // namespace restart
