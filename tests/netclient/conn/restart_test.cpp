// The restart watch and the boot note on a clock that the test drives: the
// half-second, 6-second and 120-second rules in milliseconds of test time.
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#include <gtest/gtest.h>

#include "netclient/conn/restart.hpp"

namespace {

using namespace std::chrono_literals;
using restart::BootValue;
using restart::Health;
using restart::Outcome;

// Time passes only when the watch sleeps.
class FakeClock final : public restart::Clock {
 public:
  restart::Instant now() const override { return base_ + std::chrono::nanoseconds(ns_.load()); }
  bool sleep(std::chrono::nanoseconds d, std::stop_token stop) override {
    if (stop.stop_requested()) return false;
    ns_ += d.count();
    return true;
  }
  double seconds() const { return static_cast<double>(ns_.load()) / 1e9; }

 private:
  restart::Instant base_ = std::chrono::steady_clock::now();
  std::atomic<int64_t> ns_{0};
};

// Health answers in order, the last one repeating; none is a failed query.
struct Script {
  std::mutex mutex;
  std::vector<std::optional<Health>> answers;
  std::vector<double> asked_at;  // seconds on the fake clock
};

restart::Seam seam_of(std::shared_ptr<FakeClock> clock, std::shared_ptr<Script> script) {
  return restart::Seam{clock, [clock, script](const std::string& url, std::stop_token) {
                         EXPECT_EQ(url, "http://server");
                         std::lock_guard lock(script->mutex);
                         const std::size_t i = std::min(script->asked_at.size(), script->answers.size() - 1);
                         script->asked_at.push_back(clock->seconds());
                         return script->answers[i];
                       }};
}

template <typename F>
auto wait_for(F poll) -> decltype(poll()) {
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (true) {
    if (auto v = poll(); v || std::chrono::steady_clock::now() > until) return v;
    std::this_thread::sleep_for(1ms);
  }
}

const Health kOk1{true, 1.0};
const Health kOk2{true, 2.0};
const Health kOkNoBoot{true, std::nullopt};
const Health kNotOk{false, 1.0};

TEST(Watch, ReadyAndGiveUpRules) {
  struct Case {
    const char* name;
    uint16_t code;
    BootValue boot;
    std::vector<std::optional<Health>> answers;
    Outcome outcome;
    std::size_t queries;  // asked every 0.5 s from 0.5 s on
  };
  const double nan = std::nan("");
  const std::vector<Case> cases = {
      {"1006, ok at once", 1006, BootValue::of(1), {kOk1}, Outcome::Ready, 1},
      {"1012, down then ok", 1012, BootValue::unknown(), {std::nullopt, kNotOk, kOk1}, Outcome::Ready, 3},
      {"4001, same boot: the first poll after 6 s", 4001, BootValue::of(1), {kOk1}, Outcome::Ready, 13},
      {"4001, unknown boot: only the 6 s rule", 4001, BootValue::unknown(), {kOk2}, Outcome::Ready, 13},
      {"4001, no boot either side", 4001, BootValue::none(), {kOkNoBoot}, Outcome::Ready, 13},
      {"4001, a new boot", 4001, BootValue::of(1), {kOk2}, Outcome::Ready, 1},
      {"4001, NaN boots differ", 4001, BootValue::of(nan), {Health{true, nan}}, Outcome::Ready, 1},
      {"4001, first poll fails", 4001, BootValue::of(1), {std::nullopt, kOk1}, Outcome::Ready, 2},
      {"4001, first answer not ok", 4001, BootValue::of(1), {kNotOk, kOk1}, Outcome::Ready, 2},
      {"never ok", 1006, BootValue::of(1), {kNotOk, std::nullopt}, Outcome::GaveUp, 240},
      {"4001, never ok", 4001, BootValue::of(1), {std::nullopt}, Outcome::GaveUp, 240},
  };
  for (const Case& c : cases) {
    auto clock = std::make_shared<FakeClock>();
    auto script = std::make_shared<Script>();
    script->answers = c.answers;
    auto watch = restart::Watch::start("http://server", c.code, c.boot, seam_of(clock, script));
    EXPECT_EQ(watch.code(), c.code);
    const auto outcome = wait_for([&] { return watch.poll(); });
    ASSERT_TRUE(outcome) << c.name;
    EXPECT_EQ(*outcome, c.outcome) << c.name;
    std::lock_guard lock(script->mutex);
    ASSERT_EQ(script->asked_at.size(), c.queries) << c.name;
    for (std::size_t i = 0; i < c.queries; ++i) EXPECT_DOUBLE_EQ(script->asked_at[i], 0.5 * static_cast<double>(i + 1));
    EXPECT_DOUBLE_EQ(std::chrono::duration<double>(watch.elapsed()).count(), 0.5 * static_cast<double>(c.queries))
        << c.name;
    EXPECT_FALSE(watch.poll()) << c.name;
  }
  conn::end_background_threads();
}

TEST(Watch, DroppingItStopsTheThreadWithoutWaiting) {
  conn::end_background_threads();
  // The real clock: the thread sleeps half a second between failed queries.
  std::atomic<int> asked = 0;
  restart::Seam seam{restart::steady_clock(), [&asked](const std::string&, std::stop_token) {
                       ++asked;
                       return std::optional<Health>();
                     }};
  {
    auto watch = restart::Watch::start("http://server", 1006, BootValue::unknown(), seam);
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_LE(conn::background_threads(), 1u);
  const auto t0 = std::chrono::steady_clock::now();
  conn::end_background_threads();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 400ms);  // not the rest of a half-second sleep
  EXPECT_EQ(conn::background_threads(), 0u);
  EXPECT_EQ(asked.load(), 0);
}

// A session the scripts never freed still holds its watch and its boot
// note when the library is deinitialised: the end of the library's threads
// stops both there, in the watch's half-second sleep and in a query that
// has not been answered, and they report nothing afterwards.
TEST(Watch, AWatchAndABootNoteStillHeldEndWithTheLibrary) {
  conn::end_background_threads();
  std::atomic<int> asked = 0;
  restart::Seam sleeping{restart::steady_clock(), [&asked](const std::string&, std::stop_token) {
                           ++asked;
                           return std::optional<Health>();
                         }};
  // A query the server never answers: it fails once stopped, as the HTTP
  // client's does.
  restart::Seam unanswered{restart::steady_clock(), [](const std::string&, std::stop_token stop) {
                             std::mutex m;
                             std::condition_variable_any cv;
                             std::unique_lock lock(m);
                             cv.wait(lock, stop, [] { return false; });
                             return std::optional<Health>();
                           }};
  auto watch = restart::Watch::start("http://server", 1006, BootValue::unknown(), sleeping);
  auto boot = restart::Boot::note("http://server", unanswered);
  std::this_thread::sleep_for(5ms);
  EXPECT_EQ(common::running_threads(), 2u);
  EXPECT_EQ(conn::background_threads(), 0u) << "both are held";
  const auto t0 = std::chrono::steady_clock::now();
  conn::end_background_threads();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 400ms);  // not the rest of a half-second sleep
  EXPECT_EQ(common::running_threads(), 0u);
  EXPECT_TRUE(boot.done());
  EXPECT_EQ(boot.value().kind, BootValue::Kind::Unknown);
  EXPECT_FALSE(watch.poll());
  EXPECT_EQ(asked.load(), 0);
}

// A query that throws (memory ran out while it asked) is no answer: the watch
// asks again and still reports, and the boot note ends without a value,
// rather than either thread ending with nothing said.
TEST(Watch, AQueryThatThrowsCountsAsNoAnswer) {
  auto clock = std::make_shared<FakeClock>();
  std::atomic<int> asked = 0;
  const restart::Seam seam{clock, [&asked](const std::string&, std::stop_token) -> std::optional<Health> {
                             if (++asked == 1) throw std::bad_alloc();
                             return kOk1;
                           }};
  auto watch = restart::Watch::start("http://server", 1006, BootValue::of(1), seam);
  const auto outcome = wait_for([&] { return watch.poll(); });
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, Outcome::Ready);
  EXPECT_EQ(asked.load(), 2);

  const restart::Seam failing{clock, [](const std::string&, std::stop_token) -> std::optional<Health> {
                                throw std::bad_alloc();
                              }};
  auto boot = restart::Boot::note("http://server", failing);
  ASSERT_TRUE(wait_for([&] { return boot.done(); }));
  EXPECT_EQ(boot.value().kind, BootValue::Kind::Unknown);
  conn::end_background_threads();
}

TEST(Boot, TheValueOfOneQuery) {
  struct Case {
    std::optional<Health> answer;
    BootValue::Kind kind;
    double value;
  };
  const std::vector<Case> cases = {{kOk2, BootValue::Kind::Value, 2.0},
                                   {kOkNoBoot, BootValue::Kind::None, 0},
                                   {kNotOk, BootValue::Kind::Unknown, 0},
                                   {std::nullopt, BootValue::Kind::Unknown, 0}};
  for (const Case& c : cases) {
    // The query waits until the test lets it answer.
    std::mutex m;
    std::condition_variable cv;
    bool go = false;
    restart::Seam seam{std::make_shared<FakeClock>(), [&](const std::string& url, std::stop_token) {
                         EXPECT_EQ(url, "http://server");
                         std::unique_lock lock(m);
                         cv.wait(lock, [&] { return go; });
                         return c.answer;
                       }};
    auto boot = restart::Boot::note("http://server", seam);
    EXPECT_EQ(boot.value().kind, BootValue::Kind::Unknown);  // not answered yet
    {
      std::lock_guard lock(m);
      go = true;
    }
    cv.notify_all();
    ASSERT_TRUE(wait_for([&] { return boot.done(); }));
    const BootValue v = boot.value();
    EXPECT_EQ(v.kind, c.kind);
    EXPECT_EQ(v.value, c.value);
    EXPECT_EQ(boot.value().kind, c.kind);  // kept
  }
}

}  // namespace
