// Test fixture: the server end of a session without a network. The test
// plays the network thread: every connection the session opens is a pair of
// channels here, the test pushes the thread's events (sign-in, seat, room
// frames) and reads the frames the session queues. The replicated state is
// written as the game's types (the test room server's schema) in the state
// encoding, change by change, so that patches and full states are real
// frames; a clock that the test moves drives every timer of the session and
// of its restart watch.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "netclient/conn/connection.hpp"
#include "netclient/conn/restart.hpp"
#include "netclient/protocol.hpp"
#include "netclient/session/session.hpp"
#include "tests/netclient/wire_builder.hpp"

namespace sessiontest {

using testwire::Bytes;
using namespace std::chrono_literals;

// --- the game's types -------------------------------------------------------

enum TypeId : uint32_t { kRoot = 0, kPlayer, kBot, kAnimal, kMount, kDrop, kSettlement, kBuilding, kFighter };

struct FieldDef {
  std::string name;
  std::string type;  // "number", "string", "boolean" or "map"
  std::optional<uint32_t> ref = std::nullopt;
};

// The test room server's schema (tests/peer/server/game.js), root first.
inline const std::map<uint32_t, std::vector<FieldDef>>& game_types() {
  static const auto types = [] {
    std::map<uint32_t, std::vector<FieldDef>> t;
    auto num = [](const char* n) { return FieldDef{n, "number"}; };
    auto str = [](const char* n) { return FieldDef{n, "string"}; };
    auto flag = [](const char* n) { return FieldDef{n, "boolean"}; };
    auto map = [](const char* n, uint32_t ref) { return FieldDef{n, "map", ref}; };
    t[kRoot] = {num("seed"),          num("genVersion"),         num("weatherClock"),
                map("players", kPlayer), map("bots", kBot),       map("animals", kAnimal),
                map("mounts", kMount),   map("drops", kDrop),     map("settlements", kSettlement),
                map("buildings", kBuilding), map("fighters", kFighter)};
    t[kPlayer] = {str("name"),      str("userId"),    str("look"),    str("weapon"),  str("realm"),
                  str("cls"),       num("x"),         num("y"),       num("z"),       num("yaw"),
                  num("health"),    flag("dead"),     flag("guard"),  flag("riding"), flag("crouching"),
                  flag("gliding"),  flag("climbing"), flag("boating"), flag("laden"), flag("inside"),
                  flag("armor"),    flag("supporter")};
    t[kBot] = {str("name"), str("weapon"), str("side"), num("x"), num("y"), num("z"), num("yaw"), num("health"),
               flag("dead"), flag("guard")};
    t[kAnimal] = {str("name"), str("kind"), str("realm"), num("x"), num("y"), num("z"), num("yaw"),
                  num("health"), flag("dead")};
    t[kMount] = {str("horse"), str("rider"), str("from"), num("x"), num("y"), num("z"), num("yaw"), num("bond")};
    t[kDrop] = {str("kind"), str("of"), str("owner"), str("weapon"), str("side"), str("look"),
                num("x"), num("y"), num("z"), num("yaw")};
    t[kSettlement] = {str("name"), str("owner"), str("ownerName"), num("x"), num("z"), num("level"),
                      flag("campsite"), num("citizens")};
    t[kBuilding] = {str("type"), str("settlement"), num("gx"), num("gz"), num("rot"), num("angle"),
                    num("len"),  num("y"),          num("pad"), num("form"), num("hp")};
    t[kFighter] = {num("since")};
    return t;
  }();
  return types;
}

inline Bytes handshake() {
  std::vector<testwire::RType> out;
  for (const auto& [id, fields] : game_types()) {
    testwire::RType t{static_cast<double>(id), std::nullopt, {}};
    for (const auto& f : fields) {
      testwire::RField r{f.name, f.type};
      if (f.ref) r.referenced = static_cast<double>(*f.ref);
      t.fields.push_back(r);
    }
    out.push_back(std::move(t));
  }
  return testwire::reflection(out, 0);
}

inline Bytes join_frame(std::string_view token = "rejoin-1", std::string_view serializer = "schema") {
  return testwire::join_frame(token, serializer, handshake());
}

// --- the replicated state ----------------------------------------------------

using V = std::variant<double, std::string, bool>;
using Fields = std::vector<std::pair<std::string, V>>;

// The server's state, written as operations of the state encoding. Every
// change starts by naming its object, so that the changes can be replayed
// in one stream: a full state is every change so far, a patch the changes
// since the last patch.
class ServerState {
 public:
  ServerState() {
    testwire::Stream s;
    s.to(0);
    const auto& root = game_types().at(kRoot);
    for (size_t i = 0; i < root.size(); ++i) {
      if (root[i].type != "map") continue;
      const uint32_t id = next_ref_++;
      maps_[root[i].name] = Map{id, *root[i].ref, 0, {}};
      s.field(128, static_cast<uint8_t>(i)).num(id);
    }
    write(s);
  }

  // Sets root numbers ("seed", "genVersion", ...).
  ServerState& root(const std::string& name, double v) {
    testwire::Stream s;
    s.to(0).field(0, index(kRoot, name)).num(v);
    write(s);
    return *this;
  }
  // Unsets a root field.
  ServerState& unset_root(const std::string& name) {
    testwire::Stream s;
    s.to(0).field(64, index(kRoot, name));
    write(s);
    return *this;
  }
  // Sets fields of the entry `key` of the root map `map`, adding it first.
  ServerState& put(const std::string& map, const std::string& key, const Fields& fields) {
    Map& m = maps_.at(map);
    testwire::Stream s;
    auto it = m.entries.find(key);
    if (it == m.entries.end()) {
      it = m.entries.emplace(key, std::pair<uint32_t, uint32_t>{m.next_index++, next_ref_++}).first;
      s.to(m.ref).byte(128).num(it->second.first).str(key).num(it->second.second);
    }
    s.to(it->second.second);
    for (const auto& [name, v] : fields) {
      s.field(0, index(m.type, name));
      if (const auto* d = std::get_if<double>(&v)) s.num(*d);
      if (const auto* t = std::get_if<std::string>(&v)) s.str(*t);
      if (const auto* b = std::get_if<bool>(&v)) s.byte(*b ? 1 : 0);
    }
    write(s);
    return *this;
  }
  ServerState& remove(const std::string& map, const std::string& key) {
    Map& m = maps_.at(map);
    auto it = m.entries.find(key);
    if (it == m.entries.end()) return *this;
    testwire::Stream s;
    s.to(m.ref).byte(64).num(it->second.first);
    m.entries.erase(it);
    write(s);
    return *this;
  }

  // Every change so far as a full-state frame (14).
  Bytes full() const {
    Bytes f{protocol::kState};
    f.insert(f.end(), log_.begin(), log_.end());
    return f;
  }
  // The changes since the last patch (or full state) as a patch frame (15).
  Bytes patch() {
    Bytes f{protocol::kPatch};
    f.insert(f.end(), pending_.begin(), pending_.end());
    pending_.clear();
    return f;
  }
  // The changes since the last patch as a full-state frame: what a server
  // sends when it repeats its state to a client that has it already.
  Bytes full_again() {
    Bytes f{protocol::kState};
    f.insert(f.end(), pending_.begin(), pending_.end());
    pending_.clear();
    return f;
  }
  // Forgets the pending changes (they went out with a full state).
  void sent_full() { pending_.clear(); }

 private:
  struct Map {
    uint32_t ref = 0;
    uint32_t type = 0;
    uint32_t next_index = 0;
    std::map<std::string, std::pair<uint32_t, uint32_t>> entries;  // key -> (index, ref)
  };

  static uint8_t index(uint32_t type, std::string_view name) {
    const auto& fields = game_types().at(type);
    for (size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].name == name) return static_cast<uint8_t>(i);
    }
    ADD_FAILURE() << "no field " << name;
    return 0;
  }
  void write(const testwire::Stream& s) {
    log_.insert(log_.end(), s.b.begin(), s.b.end());
    pending_.insert(pending_.end(), s.b.begin(), s.b.end());
  }

  std::map<std::string, Map> maps_;
  uint32_t next_ref_ = 1;
  Bytes log_;
  Bytes pending_;
};

// Buildings around Eastwick, a settlement of level 2: a campfire, a padded
// hut and a padded longhouse.
inline void eastwick(ServerState& state) {
  state.put("settlements", "s1", {{"name", std::string("Eastwick")}, {"x", 4160.0}, {"z", 4100.0}, {"level", 2.0}});
  state.put("buildings", "k1", {{"type", std::string("campfire")}, {"settlement", std::string("s1")},
                                {"gx", 520.0}, {"gz", 512.0}, {"rot", 0.0}});
  state.put("buildings", "k2", {{"type", std::string("hut")}, {"settlement", std::string("s1")}, {"gx", 524.0},
                                {"gz", 519.0}, {"rot", 1.0}, {"pad", 30.0}});
  state.put("buildings", "k3", {{"type", std::string("longhouse")}, {"settlement", std::string("s1")},
                                {"gx", 516.0}, {"gz", 521.0}, {"pad", 31.0}});
}

// --- time and health ---------------------------------------------------------

// Time moves when the test says so; a sleeper wakes when it has moved far
// enough. With `skip` set, sleeping moves time itself (a watch then runs
// its 120 seconds at once).
class FakeClock final : public restart::Clock {
 public:
  restart::Instant now() const override {
    std::lock_guard lock(mutex_);
    return base_ + offset_;
  }
  bool sleep(std::chrono::nanoseconds d, std::stop_token stop) override {
    std::unique_lock lock(mutex_);
    const auto wake = offset_ + d;
    if (skip) {
      offset_ = std::max(offset_, wake);
      return !stop.stop_requested();
    }
    wakes_.push_back(wake);
    cv_.wait(lock, stop, [&] { return offset_ >= wake; });
    wakes_.erase(std::find(wakes_.begin(), wakes_.end(), wake));
    return !stop.stop_requested();
  }
  // Waits (real time, at most 30 s) until `n` threads sleep on the clock
  // and are not due yet, so that moving the clock next wakes them.
  bool await_sleepers(std::size_t n = 1) {
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < end) {
      {
        std::lock_guard lock(mutex_);
        const auto waiting = std::count_if(wakes_.begin(), wakes_.end(), [&](auto w) { return w > offset_; });
        if (static_cast<std::size_t>(waiting) >= n) return true;
      }
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }
  void advance(std::chrono::nanoseconds d) {
    {
      std::lock_guard lock(mutex_);
      offset_ += d;
    }
    cv_.notify_all();
  }
  std::atomic<bool> skip{false};

 private:
  mutable std::mutex mutex_;
  std::condition_variable_any cv_;
  restart::Instant base_ = std::chrono::steady_clock::now();
  std::chrono::nanoseconds offset_{0};
  std::vector<std::chrono::nanoseconds> wakes_;  // of the threads sleeping
};

// The server's health answers, changed by the test.
struct Health {
  std::mutex mutex;
  std::optional<restart::Health> answer = restart::Health{true, 1.0};
  int queries = 0;
};

// --- connections ---------------------------------------------------------------

// One connection the session opened.
struct Link {
  std::shared_ptr<conn::FrameChannel> out = std::make_shared<conn::FrameChannel>();
  std::shared_ptr<conn::EventChannel> in = std::make_shared<conn::EventChannel>();
  // The owner's letting go (`leave`), and a loss for memory to tell.
  std::shared_ptr<conn::Ends> ends = std::make_shared<conn::Ends>();
  conn::Config config;
};

struct Net {
  std::mutex mutex;
  std::vector<std::shared_ptr<Link>> links;

  std::size_t count() {
    std::lock_guard lock(mutex);
    return links.size();
  }
  std::shared_ptr<Link> last() {
    std::lock_guard lock(mutex);
    return links.empty() ? nullptr : links.back();
  }
};

// A session over fake connections, with the clock and health answers the
// test drives.
struct Fixture {
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::shared_ptr<Health> health = std::make_shared<Health>();
  std::shared_ptr<Net> net = std::make_shared<Net>();
  ServerState state;
  session::Session s;

  explicit Fixture(conn::Config config = with_user()) : s(session::Session::connect(std::move(config), seam())) {}

  static conn::Config with_user() {
    conn::Config c = conn::Config::defaults();
    c.url = "http://server";
    c.username = "ana";
    c.password = "secret";
    return c;
  }

  session::Seam seam() {
    session::Seam sm;
    sm.clock = clock;
    sm.health = [h = health](const std::string&, std::stop_token) {
      std::lock_guard lock(h->mutex);
      ++h->queries;
      return h->answer;
    };
    sm.open = [n = net](conn::Config config) {
      auto link = std::make_shared<Link>();
      link->config = std::move(config);
      {
        std::lock_guard lock(n->mutex);
        n->links.push_back(link);
      }
      return conn::Connection::detached(link->out, link->in, link->ends);
    };
    sm.world_worker = false;
    return sm;
  }

  Link& link() { return *net->last(); }
  void push(conn::NetEvent e) { link().in->push(std::move(e)); }
  void frame(Bytes bytes) { push(conn::event::Received{std::move(bytes), clock->now()}); }
  void message(std::string_view type, const json::Value& payload) {
    frame(protocol::room_data(type, payload.is_null() ? std::nullopt : std::optional<json::Value>(payload)));
  }

  // The network thread's sign-in and seat, the join handshake and the full
  // state; then one update.
  void join(std::optional<int64_t> world = 7, std::string session_id = "me") {
    push(conn::event::SignedIn{"tok-1", "Ana"});
    push(conn::event::Seat{world, "room-world", std::move(session_id)});
    push(conn::event::Status{"connected"});
    frame(join_frame());
    frame(state.full());
    state.sent_full();
    update();
  }
  // The local player's entry at (x, y, z).
  void me_at(double x, double y, double z, std::string key = "me") {
    state.put("players", key, {{"name", std::string("Ana")}, {"userId", std::string("u1")}, {"x", x}, {"y", y},
                               {"z", z}, {"yaw", 0.0}, {"health", 100.0}});
  }
  void patch() { frame(state.patch()); }

  void update(std::optional<pilot::InputFrame> input = std::nullopt, float dt = 1.0f / 60) { s.update(input, dt); }
  // Frames of engine time: the clock moves by dt before each update.
  void run(std::chrono::nanoseconds total, std::optional<pilot::InputFrame> input = std::nullopt,
           std::chrono::nanoseconds dt = std::chrono::nanoseconds(16666667)) {
    for (std::chrono::nanoseconds t{0}; t < total; t += dt) {
      clock->advance(dt);
      update(input, static_cast<float>(static_cast<double>(dt.count()) / 1e9));
    }
  }
  // Updates (real time passing) until `done` holds, at most 30 s.
  template <class F>
  bool until(F done) {
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      update();
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  // The frames the session queued on the current connection since the last
  // call.
  std::vector<Bytes> sent() {
    auto all = link().out->take_all();
    return {all.begin(), all.end()};
  }
};

// The type and payload of a room-data frame the session sent.
inline std::optional<std::pair<std::string, json::Value>> room_data(const Bytes& frame) {
  auto m = protocol::parse(frame);
  if (!m) return std::nullopt;
  const auto* d = std::get_if<protocol::RoomData>(&*m);
  if (d == nullptr) return std::nullopt;
  const auto* type = std::get_if<std::string>(&d->kind);
  if (type == nullptr) return std::nullopt;
  return std::pair{*type, d->payload.value_or(json::Value())};
}

}  // namespace sessiontest
