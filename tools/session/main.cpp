// zelk-session: runs one game session against a server without an engine,
// for a given number of seconds at 60 frames a second, walking the player,
// and prints what a person watching it wants to see: every phase as it
// changes, the world, then the bodies, the counts and the round trips.
//
//   ZELK_PASSWORD=secret zelk-session URL USER [--seconds N] [--walk auto|run|still]
//       [--room NAME] [--code CODE] [--new-world JSON] [--join JSON] [--token-file PATH]
//       [--password-stdin]
//
// The password comes from the environment variable ZELK_PASSWORD or, with
// --password-stdin, from the first line of standard input: never from the
// command line, where other users of the machine could read it. Neither
// the password nor any token is ever printed.
//
// --walk auto (the default) plans an autopilot route around the nearest
// settlement once the world is built and follows it; run runs forward,
// turning slowly; still stands.
//
// One line of the output is meant for scripts: "world SEED VERSION" once
// the session knows its world.
//
// Exit status: 0 when the session was joined at the end, 1 when it was not,
// 2 on a usage error.
#include <atomic>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/thread.hpp"
#include "json/value.hpp"
#include "netclient/session/session.hpp"
#include "sim/world/world_gen.hpp"

namespace {

std::atomic<bool> g_stop{false};

void on_signal(int) { g_stop.store(true); }

int usage(const std::string& why) {
  std::fprintf(stderr,
               "zelk-session: %s\n"
               "usage: ZELK_PASSWORD=... zelk-session URL USER [--seconds N] [--walk auto|run|still]\n"
               "       [--room NAME] [--code CODE] [--new-world JSON] [--join JSON] [--token-file PATH]\n"
               "       [--password-stdin]\n",
               why.c_str());
  return 2;
}

struct Options {
  conn::Config config = conn::Config::defaults();
  double seconds = 10;
  std::string walk = "auto";
  bool password_stdin = false;
};

std::optional<std::string> parse(int argc, char** argv, Options& o) {
  std::vector<std::string_view> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    const auto value = [&]() -> std::optional<std::string_view> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string_view(argv[++i]);
    };
    const auto json_value = [&](std::string_view name) -> std::optional<json::Value> {
      const auto v = value();
      if (!v) return std::nullopt;
      auto parsed = json::parse(*v);
      if (!parsed) {
        std::fprintf(stderr, "zelk-session: %.*s is not JSON\n", static_cast<int>(name.size()), name.data());
        return std::nullopt;
      }
      return std::move(*parsed);
    };
    if (a == "--seconds") {
      const auto v = value();
      double s = 0;
      if (!v || std::from_chars(v->data(), v->data() + v->size(), s).ec != std::errc() || !(s >= 0) ||
          s > 86400) {
        return "--seconds takes a number from 0 to 86400";
      }
      o.seconds = s;
    } else if (a == "--walk") {
      const auto v = value();
      if (!v || (*v != "auto" && *v != "run" && *v != "still")) return "--walk takes auto, run or still";
      o.walk = *v;
    } else if (a == "--room") {
      const auto v = value();
      if (!v) return "--room takes a name";
      o.config.room = *v;
    } else if (a == "--code") {
      const auto v = value();
      if (!v) return "--code takes a world code";
      o.config.world_code = std::string(*v);
    } else if (a == "--new-world") {
      auto v = json_value(a);
      if (!v || !v->is_object()) return "--new-world takes a JSON object";
      o.config.new_world = std::move(*v);
    } else if (a == "--join") {
      auto v = json_value(a);
      if (!v || !v->is_object()) return "--join takes a JSON object";
      o.config.join = std::move(*v);
    } else if (a == "--token-file") {
      const auto v = value();
      if (!v) return "--token-file takes a path";
      o.config.token_file = std::filesystem::path(*v);
    } else if (a == "--password-stdin") {
      o.password_stdin = true;
    } else if (a == "--password" || a.starts_with("--password=")) {
      return "a password on the command line can be read by anyone on the machine: use ZELK_PASSWORD or "
             "--password-stdin";
    } else if (a.starts_with("--")) {
      return fmt::format("unknown option {}", a);
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() != 2) return "a server address and a user name are needed";
  o.config.url = positional[0];
  o.config.username = positional[1];
  return std::nullopt;
}

const char* kind_name(zelk::Kind k) {
  switch (k) {
    case zelk::Kind::Player:
      return "player";
    case zelk::Kind::Bot:
      return "bot";
    case zelk::Kind::Animal:
      return "animal";
  }
  return "?";
}

void print_report(const session::Session& s, double walked_from_x, double walked_from_z) {
  std::vector<zelk::Body> bodies;
  s.bodies(bodies);
  std::map<std::string, int> kinds;
  for (const auto& b : bodies) ++kinds[kind_name(b.kind)];
  std::string mix;
  for (const auto& [k, n] : kinds) mix += fmt::format("{}{} {}", mix.empty() ? "" : ", ", n, k + "s");
  fmt::print("bodies {}{}\n", bodies.size(), mix.empty() ? "" : ": " + mix);
  const std::size_t shown = std::min<std::size_t>(bodies.size(), 8);
  for (std::size_t i = 0; i < shown; ++i) {
    const auto& b = bodies[i];
    fmt::print("  {} {} \"{}\" at ({:.1f}, {:.1f}, {:.1f})\n", kind_name(b.kind), b.key, b.name, b.x, b.y, b.z);
  }
  if (bodies.size() > shown) fmt::print("  ... and {} more\n", bodies.size() - shown);

  const room::Room& r = s.room;
  fmt::print("counts: frames {}, patches {}, messages {} received, {} queued ({:.1f} MB), {} pushed out, {} dropped "
             "and {} not read, {:.1f} kB, decode {:.2f} ms (longest {:.2f} ms), sent {}, server errors {}, rejoins {}\n",
             r.frames, r.patches, r.received, s.messages.size(),
             static_cast<double>(s.messages.bytes()) / (1 << 20), s.messages.evicted(), s.messages.dropped(),
             s.messages.unread(), static_cast<double>(r.bytes) / 1024.0,
             static_cast<double>(r.decode_us) / 1000.0, static_cast<double>(r.decode_max_us) / 1000.0, r.sent,
             s.server_errors.size(), s.rejoins);
  if (s.pilot) {
    const auto st = s.pilot->stats();
    const auto& pos = s.pilot->walker.pos;
    fmt::print("player: moves {}, clamped {}, teleports {}, snapbacks {}, walked {:.1f} m, now at ({:.1f}, {:.1f}, "
               "{:.1f}), {:.1f} from the start\n",
               st.moves, st.moves_clamped, st.teleports, st.snapbacks, st.walked_m, pos.x, pos.y, pos.z,
               std::hypot(pos.x - walked_from_x, pos.z - walked_from_z));
  }
  if (const auto stats = s.ping_stats()) {
    fmt::print("round trips: {} pings, last {:.2f} ms, median {:.2f} ms, p99 {:.2f} ms\n", r.rtts.size(),
               r.rtts.back(), stats->first, stats->second);
  } else {
    fmt::print("round trips: none yet\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  // A world build may still be running on a worker when the session ends:
  // it is stopped and joined on the way out of main, before the statics it
  // uses (kept arrays of the river model, made on that worker) are
  // destroyed, which the end at process exit would come after.
  struct EndThreadsFirst {
    ~EndThreadsFirst() { common::end_threads(); }
  } end_threads_first;
  Options o;
  if (const auto why = parse(argc, argv, o)) return usage(*why);
  if (o.password_stdin) {
    std::string line;
    std::getline(std::cin, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    o.config.password = std::move(line);
  } else if (const char* pw = std::getenv("ZELK_PASSWORD")) {
    o.config.password = pw;
  }
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);

  fmt::print("zelk-session: {} as {} for {} s, walking: {}\n", o.config.url, o.config.username, o.seconds, o.walk);
  std::fflush(stdout);
  const auto start = std::chrono::steady_clock::now();
  const auto since = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  session::Session s = session::Session::connect(o.config);

  constexpr auto kFrame = std::chrono::nanoseconds(16666667);
  auto next = start;
  std::string phase = s.phase_text();
  fmt::print("{:7.2f} s  {}\n", since(), phase);
  bool world_told = false, planned = false;
  double from_x = 0, from_z = 0;
  float yaw = 0;
  for (int frame = 0; !g_stop.load(); ++frame) {
    const double t = since();
    if (t >= o.seconds) break;
    std::optional<pilot::InputFrame> input;
    if (o.walk == "run") {
      yaw += 0.004f;  // a wide circle
      input = pilot::InputFrame{1, 0, yaw, pilot::kRun};
    }
    s.update(input, 1.0f / 60);
    for (const std::string& w : std::exchange(s.room.warnings, {})) fmt::print("{:7.2f} s  warning: {}\n", t, w);
    for (const std::string& w : s.messages.take_warnings()) fmt::print("{:7.2f} s  warning: {}\n", t, w);

    if (const std::string now = s.phase_text(); now != phase) {
      phase = now;
      fmt::print("{:7.2f} s  {}\n", t, phase);
    }
    if (!world_told && s.world && s.world_key) {
      world_told = true;
      fmt::print("world {} {}\n", s.world_key->seed, s.world_key->version);
      fmt::print("  level {}, generator built in {:.1f} ms\n", s.world->level, s.gen_ms);
      if (s.pilot) {
        from_x = s.pilot->walker.pos.x;
        from_z = s.pilot->walker.pos.z;
      }
    }
    if (o.walk == "auto" && !planned && s.joined()) {
      if (const auto texts = s.plan_route(1)) {
        planned = true;
        fmt::print("{:7.2f} s  route of {} legs\n", since(), s.autopilot->waypoints.size());
        for (const auto& text : *texts) fmt::print("           {}\n", text);
      }
    }
    std::fflush(stdout);
    next += kFrame;
    std::this_thread::sleep_until(next);
  }

  fmt::print("{:7.2f} s  end: {}\n", since(), s.phase_text());
  print_report(s, from_x, from_z);
  std::fflush(stdout);
  return s.joined() ? 0 : 1;
}
