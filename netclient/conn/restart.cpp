#include "netclient/conn/restart.hpp"

#include <utility>

#include "common/stop.hpp"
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

// One health query that cannot end its thread: a query that throws (memory
// ran out while it asked) counts as no answer, as a server that does not
// answer does, and the watch asks again at its next poll.
std::optional<Health> ask(const Seam::Query& query, const std::string& url, std::stop_token stop) noexcept {
  try {
    return query(url, std::move(stop));
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<Health> health(std::string_view url, std::stop_token stop) {
  auto endpoint = http::Endpoint::parse(url);
  if (!endpoint) return std::nullopt;
  http::Limits limits;
  limits.stop = std::move(stop);
  auto answer = http::request(*endpoint, "GET", "/api/health", std::nullopt, std::nullopt, limits);
  if (!answer) return std::nullopt;
  Health h;
  const json::Value* ok = answer->reply.find("ok");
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
  b.channel_ = std::make_shared<common::Channel<std::optional<double>>>();
  auto thread = conn::Thread::start(
      "zelk-boot", [url = std::move(url), query = std::move(seam.query), out = b.channel_](std::stop_token stop) {
        const auto h = ask(query, url, stop);
        if (h && h->ok) out->push(h->boot);
        out->close();
      });
  if (thread) b.thread_ = std::move(*thread);
  return b;
}

Boot& Boot::operator=(Boot&& other) noexcept {
  if (this != &other) {
    if (thread_) thread_->request_stop();
    channel_ = std::move(other.channel_);
    cached_ = other.cached_;
    thread_ = std::move(other.thread_);
  }
  return *this;
}

Boot::~Boot() {
  if (thread_) thread_->request_stop();
}

BootValue Boot::value() {
  if (cached_.kind == BootValue::Kind::Unknown && channel_) {
    if (auto got = channel_->try_pop()) cached_ = *got ? BootValue::of(**got) : BootValue::none();
  }
  return cached_;
}

// --- Watch -------------------------------------------------------------------

Watch Watch::start(std::string url, uint16_t code, BootValue boot, Seam seam) {
  Watch w;
  w.channel_ = std::make_shared<common::Channel<Outcome>>();
  w.clock_ = seam.clock;
  w.code_ = code;
  w.started_ = seam.clock->now();
  auto thread = conn::Thread::start(
      "zelk-restart", [url = std::move(url), code, boot, seam = std::move(seam), start = w.started_,
                       out = w.channel_](std::stop_token stop) {
        bool seen_down = false;
        while (true) {
          const auto since = seam.clock->now() - start;
          if (std::chrono::duration_cast<std::chrono::seconds>(since) >= kGiveUp) {
            out->push(Outcome::GaveUp);
            return;
          }
          if (!seam.clock->sleep(kPollEvery, stop)) return;
          const auto h = ask(seam.query, url, stop);
          if (stop.stop_requested()) return;
          const bool up = h && h->ok;
          if (code != 4001) {
            if (up) {
              out->push(Outcome::Ready);
              return;
            }
            continue;
          }
          if (!up) {
            seen_down = true;
            continue;
          }
          // Any difference, NaN included.
          const bool new_boot = boot.kind == BootValue::Kind::Value && h->boot && *h->boot != boot.value;
          if (seen_down || new_boot || seam.clock->now() - start > kAnnouncedRestart) {
            out->push(Outcome::Ready);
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
    channel_ = std::move(other.channel_);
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

std::optional<Outcome> Watch::poll() { return channel_ ? channel_->try_pop() : std::nullopt; }

std::chrono::nanoseconds Watch::elapsed() const {
  return clock_ ? std::chrono::duration_cast<std::chrono::nanoseconds>(clock_->now() - started_)
                : std::chrono::nanoseconds::zero();
}

}  // namespace restart
