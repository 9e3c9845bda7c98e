// zelk-session: runs one game session against a server without an engine,
// for a given number of seconds at 60 frames a second, walking the player,
// and prints what a person watching it wants to see: every phase as it
// changes, the world, then the bodies, the counts and the round trips.
// `zelk-session --help` lists the options.
//
// The password comes from the environment variable ZELK_PASSWORD or, with
// --password-stdin, from the first line of standard input: never from the
// command line, where other users of the machine could read it, nor from
// the address (one with a user name or password in it is refused). Neither
// the password nor any token is ever printed, nor the text of an argument
// after the user name that the tool cannot take (a password typed there
// by mistake): the usage error names its place. Without a password the
// session needs a kept sign-in (--token-file) to start.
//
// --walk auto (the default) plans an autopilot route around the nearest
// settlement once the world is built and follows it; run runs forward,
// turning slowly; still stands.
//
// One line of the output is meant for scripts: "world SEED VERSION" once
// the session knows its world.
//
// What a server says and the session prints (a close reason, the error of
// a refused step, a game message's type in a warning) reaches the terminal
// harmless, as names do: nothing another party sends acts on it.
//
// The session ends when its time is up, at once when it has ended for good
// (see `ended_for_good`), or on SIGINT or SIGTERM: then it leaves the room,
// prints its report and ends by that same signal, so that a shell sees 130
// or 143 and a script running it stops as it would for any other program.
//
// Once the report is printed, the tool waits (a second or two at most) for
// the network thread to write the leave frame and see the room close; when
// the room still held the seat and was never told (the leave frame could
// not be written), it says so and does not end as a clean end does.
//
// Exit status: 0 when the session was joined at the end and left the room
// properly; 1 when it was not joined, ended for good before its time, or its
// leave frame could not be written; 2 on a usage error; 130 or 143 (killed
// by SIGINT or SIGTERM) when stopped.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <iostream>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/shown.hpp"
#include "common/thread.hpp"
#include "json/value.hpp"
#include "netclient/http/endpoint.hpp"
#include "netclient/http/tokens.hpp"
#include "netclient/session/session.hpp"
#include "sim/world/world_gen.hpp"
#include "tools/out_of_memory.hpp"

namespace {

// The signal that asked the session to stop, or 0.
std::atomic<int> g_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

void on_signal(int sig) { g_signal.store(sig); }

// Writes to standard output. The reader may be gone (a `tee` stopped by
// the same ctrl-C as this program): what cannot be written is dropped, and
// the session still leaves the room and ends as it should.
template <class... Args>
void say(fmt::format_string<Args...> format, Args&&... args) {
  const std::string text = fmt::format(format, std::forward<Args>(args)...);
  std::fwrite(text.data(), 1, text.size(), stdout);
}

// A text of the session as it is printed: a phase, a warning, a line of
// the route. Such a text may hold a server's words (a close reason, the
// error of a refused sign-in, a game message's type), which reach the
// terminal harmless: a byte that would act on it is written as \xNN, as
// texts quoted inside errors are; all else prints as it is.
std::string told(std::string_view text) { return common::escaped_text(text); }

constexpr const char* kUsage =
    "usage: ZELK_PASSWORD=... zelk-session URL USER [--seconds N] [--walk auto|run|still]\n"
    "       [--room NAME] [--code CODE] [--new-world JSON] [--join JSON] [--token-file PATH]\n"
    "       [--password-stdin] [--help] [--]\n";

constexpr const char* kHelp =
    "Plays one game session against the server at URL (http://host[:port][/path] or https://...,\n"
    "with no user name, password, query or fragment in it) as USER without an engine, and prints\n"
    "its phases, its world, the bodies about, the counts and the round trips.\n"
    "\n"
    "  --seconds N        how long the session lasts, 0 to 86400 seconds (default 10)\n"
    "  --walk MODE        auto: follow an autopilot route around the nearest settlement (default);\n"
    "                     run: run forward, turning slowly; still: stand\n"
    "  --room NAME        the room to take a seat in (default world)\n"
    "  --code CODE        join the world that has this code\n"
    "  --new-world JSON   make a world from this description (a JSON object) and join it\n"
    "  --join JSON        join options for the seat (a JSON object)\n"
    "  --token-file PATH  keep the sign-in in PATH and use it again next time; missing folders\n"
    "                     on the way to PATH are made, owner-only (0700), when it is kept\n"
    "  --password-stdin   read the password from the first line of standard input\n"
    "  --help             show this text\n"
    "\n"
    "A value may also follow its option after \"=\" (--room=NAME). Given as the next argument,\n"
    "one of the options above is no value: the value was left out. Each option may be given\n"
    "once. After -- every word is an argument (a user name that begins with -). A mistake\n"
    "after the user name is told by the argument's place (\"argument 4\"), never its text,\n"
    "which may be a password.\n"
    "\n"
    "The password comes from the environment variable ZELK_PASSWORD or from standard input,\n"
    "never from the command line or the address. Without one, a sign-in kept in the token\n"
    "file is needed.\n"
    "\n"
    "Exit status: 0 when the session was joined at the end and left the room; 1 when it was\n"
    "not, or ended for good before its time (a refused sign-in, an unknown host, a refused\n"
    "connection end it at once), or the room could not be told that it left; 2 for a usage\n"
    "error (a malformed URL among them); 130 or 143 when stopped by SIGINT or SIGTERM, after\n"
    "leaving the room and printing the report.\n";

int usage(const std::string& why) {
  // Names in it are shown already; an address refused by its shape may be
  // quoted in it as given (its bytes past ASCII among them).
  std::fprintf(stderr, "zelk-session: %s\n%sMore: zelk-session --help\n", told(why).c_str(), kUsage);
  return 2;
}

struct Options {
  conn::Config config = conn::Config::defaults();
  double seconds = 10;
  std::string walk = "auto";
  bool password_stdin = false;
  bool help = false;
};

// Every option of this tool.
constexpr std::string_view kOptions[] = {"--seconds", "--walk",       "--room",           "--code",     "--new-world",
                                         "--join",    "--token-file", "--password-stdin", "--password", "--help",
                                         "-h"};

// The option of this tool that `arg` is, without a value written after
// "=" ("--seconds" for "--seconds=5", "--password" for "--password=..."),
// or nothing.
std::optional<std::string_view> tool_option(std::string_view arg) {
  const std::string_view name = arg.starts_with("--") ? arg.substr(0, arg.find('=')) : arg;
  for (const std::string_view option : kOptions) {
    if (option == name) return option;
  }
  return std::nullopt;
}

std::optional<std::string> parse(int argc, char** argv, Options& o) {
  std::vector<std::string_view> positional;
  // An option given twice is a mistake in one of the two: neither is taken
  // over the other in silence.
  std::vector<std::string_view> seen;
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    // After "--" every word is an argument: a user name may begin with "-".
    if (options_ended) {
      positional.push_back(a);
      continue;
    }
    if (a == "--") {
      options_ended = true;
      continue;
    }
    // What follows the user name is most often the password, which may
    // begin with a dash and so read as an option: a mistake there names the
    // argument's place, never its text, not even an option's name (a
    // password "--room=..." would show its start).
    const bool hidden = positional.size() >= 2;
    const auto option_at = [&](int at, std::string_view name) {
      return hidden ? fmt::format("the option in argument {}", at) : std::string(name);
    };
    if (const auto option = tool_option(a); option && *option != "--help" && *option != "-h") {
      if (std::ranges::find(seen, *option) != seen.end()) {
        return fmt::format("{} is given twice", option_at(i, *option));
      }
      seen.push_back(*option);
    }
    // "--name=value" gives an option its value in one argument.
    const std::size_t eq = a.starts_with("--") ? a.find('=') : std::string_view::npos;
    const std::string_view name = a.substr(0, eq);
    const std::string shown = option_at(i, name);
    const std::optional<std::string_view> written =
        eq == std::string_view::npos ? std::nullopt : std::optional(a.substr(eq + 1));
    // The option's value: after its "=", or the next argument. An option of
    // this tool there is a value left out, not the value: `--token-file
    // --seconds 5` would keep the sign-in in a file named "--seconds". Such
    // a value can still be given after "=" (`--token-file=--seconds`).
    const auto value = [&](std::string_view takes) -> std::expected<std::string_view, std::string> {
      if (written) return *written;
      if (i + 1 >= argc) return std::unexpected(fmt::format("{} takes {}", shown, takes));
      if (const auto other = tool_option(argv[i + 1])) {
        return std::unexpected(fmt::format("{} takes {}, not {}", shown, takes,
                                           hidden ? fmt::format("the option in argument {}", i + 1)
                                                  : fmt::format("the option {}", *other)));
      }
      return std::string_view(argv[++i]);
    };
    const auto json_object = [&]() -> std::expected<json::Value, std::string> {
      const auto v = value("a JSON object");
      if (!v) return std::unexpected(v.error());
      // The reader's reason names no text of the value: a place and a
      // fixed message.
      auto parsed = json::parse(*v);
      if (!parsed) {
        return std::unexpected(fmt::format("{} takes a JSON object; this is not JSON: {}", shown, parsed.error()));
      }
      if (!parsed->is_object()) return std::unexpected(fmt::format("{} takes a JSON object", shown));
      return std::move(*parsed);
    };
    if (a == "--help" || a == "-h") {
      o.help = true;
      return std::nullopt;
    } else if (name == "--seconds") {
      constexpr std::string_view kTakes = "a number from 0 to 86400";
      const auto v = value(kTakes);
      if (!v) return v.error();
      double s = 0;
      const auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), s);
      if (ec != std::errc() || end != v->data() + v->size() || !(s >= 0) || s > 86400) {
        return fmt::format("{} takes {}", shown, kTakes);
      }
      o.seconds = s;
    } else if (name == "--walk") {
      const auto v = value("auto, run or still");
      if (!v) return v.error();
      if (*v != "auto" && *v != "run" && *v != "still") return fmt::format("{} takes auto, run or still", shown);
      o.walk = *v;
    } else if (name == "--room") {
      const auto v = value("a name");
      if (!v) return v.error();
      if (v->empty()) return "the room name is empty";
      o.config.room = *v;
    } else if (name == "--code") {
      const auto v = value("a world code");
      if (!v) return v.error();
      if (v->empty()) return "the world code is empty";
      o.config.world_code = std::string(*v);
    } else if (name == "--new-world") {
      auto v = json_object();
      if (!v) return v.error();
      o.config.new_world = std::move(*v);
    } else if (name == "--join") {
      auto v = json_object();
      if (!v) return v.error();
      o.config.join = std::move(*v);
    } else if (name == "--token-file") {
      const auto v = value("a path");
      if (!v) return v.error();
      if (v->empty()) return "the token file's path is empty";
      o.config.token_file = std::filesystem::path(*v);
    } else if (a == "--password-stdin") {
      o.password_stdin = true;
    } else if (name == "--password") {
      return "a password on the command line can be read by anyone on the machine: use ZELK_PASSWORD or "
             "--password-stdin";
    } else if (name == "--password-stdin" || name == "--help") {
      return fmt::format("{} takes no value", shown);
    } else if (a.size() > 1 && a.starts_with('-')) {
      // Before the user name, the name alone: a value written after "=" may
      // be a secret.
      if (hidden) return fmt::format("unknown option in argument {}", i);
      return fmt::format("unknown option {}", common::shown_name(name));
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() > 2) {
    // Not shown: what follows the user name is most often the password.
    return fmt::format("{} unexpected argument{} after the user name (the password comes from ZELK_PASSWORD or "
                       "--password-stdin, never the command line)",
                       positional.size() - 2, positional.size() == 3 ? "" : "s");
  }
  if (positional.size() != 2) return "a server address and a user name are needed";
  if (positional[1].empty()) return "the user name is empty";
  o.config.url = positional[0];
  o.config.username = positional[1];
  return std::nullopt;
}

// Why the session cannot sign in without a password, or nothing when it
// can: it needs a sign-in kept in the token file for this server and user.
// With --password-stdin the password was looked for there, and telling the
// user to use that option would send them in a circle.
std::optional<std::string> no_password(const conn::Config& c, bool password_stdin) {
  const std::string_view lead = password_stdin ? "standard input gave no password" : "no password";
  const std::string_view how = password_stdin ? "" : ": set ZELK_PASSWORD or use --password-stdin";
  if (!c.token_file) return fmt::format("{}{}", lead, how);
  const auto kept = tokens::find(*c.token_file, c.url, c.username);
  if (!kept) return fmt::format("{}, and the kept sign-in was not read ({}){}", lead, kept.error(), how);
  if (!*kept) {
    return fmt::format("{}, and {} keeps no sign-in of {} on this server{}", lead,
                       common::shown_name(c.token_file->string()), common::shown_name(c.username), how);
  }
  return std::nullopt;
}

// Nothing more will happen: what the session waits out is a loss after it
// was joined (close codes 1001, 1006, 1011, 1012, 4001 and rejoins that
// failed), until it joins again or gives up after two minutes. Every other
// end of the room is final, and before the first join nothing is tried
// again: a refused sign-in, a bad address, an unknown host, a refused
// connection or a refused seat.
bool ended_for_good(const session::Session& s) { return s.gave_up.has_value() || (s.room.ended() && s.away().empty()); }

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

// Where the player was first placed in the session's world (x, z).
struct Start {
  double x = 0, z = 0;
};

void print_report(const session::Session& s, const std::optional<Start>& start) {
  std::vector<zelk::Body> bodies;
  s.bodies(bodies);
  std::map<std::string, int> kinds;
  for (const auto& b : bodies) ++kinds[kind_name(b.kind)];
  std::string mix;
  for (const auto& [k, n] : kinds) mix += fmt::format("{}{} {}", mix.empty() ? "" : ", ", n, k + "s");
  say("bodies {}{}\n", bodies.size(), mix.empty() ? "" : ": " + mix);
  const std::size_t shown = std::min<std::size_t>(bodies.size(), 8);
  for (std::size_t i = 0; i < shown; ++i) {
    const auto& b = bodies[i];
    // A player's name is another player's bytes: shown as any name is.
    say("  {} {} \"{}\" at ({:.1f}, {:.1f}, {:.1f})\n", kind_name(b.kind), b.key, common::shown_name(b.name), b.x, b.y,
        b.z);
  }
  if (bodies.size() > shown) say("  ... and {} more\n", bodies.size() - shown);

  const room::Room& r = s.room;
  say("counts: frames {}, patches {}, messages {} received, {} queued ({:.1f} MB), {} pushed out, {} dropped "
      "and {} not read, {:.1f} kB, decode {:.2f} ms (longest {:.2f} ms), sent {}, server errors {}, rejoins {}\n",
      r.frames, r.patches, r.received, s.messages.size(), static_cast<double>(s.messages.bytes()) / (1 << 20),
      s.messages.evicted(), s.messages.dropped(), s.messages.unread(), static_cast<double>(r.bytes) / 1024.0,
      static_cast<double>(r.decode_us) / 1000.0, static_cast<double>(r.decode_max_us) / 1000.0, r.sent,
      s.server_errors.size(), s.rejoins);
  if (s.pilot && start) {
    const auto st = s.pilot->stats();
    const auto& pos = s.pilot->walker.pos;
    say("player: moves {}, clamped {}, teleports {}, snapbacks {}, walked {:.1f} m, now at ({:.1f}, {:.1f}, "
        "{:.1f}), {:.1f} from the start\n",
        st.moves, st.moves_clamped, st.teleports, st.snapbacks, st.walked_m, pos.x, pos.y, pos.z,
        std::hypot(pos.x - start->x, pos.z - start->z));
  } else if (s.pilot) {
    // The server gave the player a place, but without a world the walker
    // never stood there: no walk, no start to measure from.
    say("player: not placed in the world yet\n");
  }
  if (const auto stats = s.ping_stats()) {
    say("round trips: {} pings, last {:.2f} ms, median {:.2f} ms, p99 {:.2f} ms\n", r.rtts.size(), r.rtts.back(),
        stats->first, stats->second);
  } else {
    say("round trips: none yet\n");
  }
}

// How a session ended: joined or not, and what its last connection's
// thread tells of leaving the room.
struct Ended {
  bool joined = false;
  std::shared_ptr<const conn::Ends> ends;
};

// Plays the session until its time is up, it ended for good or a signal
// came; prints its phases and its report. The session (its connection)
// is dropped on return, which has the network thread send the room its
// leave frame.
Ended play(const Options& o) {
  say("zelk-session: {} as {} for {} s, walking: {}\n", common::shown_name(o.config.url),
      common::shown_name(o.config.username), o.seconds, o.walk);
  std::fflush(stdout);
  const auto start = std::chrono::steady_clock::now();
  const auto since = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  session::Session s = session::Session::connect(o.config);

  constexpr auto kFrame = std::chrono::nanoseconds(16666667);
  auto next = start;
  std::string phase = s.phase_text();
  say("{:7.2f} s  {}\n", since(), told(phase));
  bool world_told = false, planned = false;
  std::optional<Start> start_at;
  float yaw = 0;
  uint64_t short_frames = 0;
  // A route that memory could not hold is planned again after a pause.
  constexpr int kPlanTries = 8;
  constexpr double kPlanAgainAfter = 0.5;
  int plan_failures = 0;
  double plan_at = 0;
  for (int frame = 0; g_signal.load() == 0; ++frame) {
    const double t = since();
    if (t >= o.seconds) break;
    std::optional<pilot::InputFrame> input;
    if (o.walk == "run") {
      yaw += 0.004f;  // a wide circle
      input = pilot::InputFrame{1, 0, yaw, pilot::kRun};
    }
    // Memory short for a moment costs the frames it lasts, as in the game
    // (where the engine class's update fails that frame): said once for
    // each run of such frames, in a fixed text that needs no memory.
    try {
      s.update(input, 1.0f / 60);
      for (const std::string& w : std::exchange(s.room.warnings, {})) say("{:7.2f} s  warning: {}\n", t, told(w));
      for (const std::string& w : s.messages.take_warnings()) say("{:7.2f} s  warning: {}\n", t, told(w));
      // A build that keeps failing (the world's, under memory that stays
      // short) says why, thinned as in the game; without it the session would
      // only read "joining".
      for (const std::string& w : std::exchange(s.job_failures, {})) say("{:7.2f} s  warning: {}\n", t, told(w));

      if (const std::string now = s.phase_text(); now != phase) {
        phase = now;
        say("{:7.2f} s  {}\n", t, told(phase));
      }
      if (!world_told && s.world && s.world_key) {
        say("world {} {}\n", s.world_key->seed, s.world_key->version);
        world_told = true;
        say("  level {}, generator built in {:.1f} ms\n", s.world->level, s.gen_ms);
      }
      // The walker stands in the world from the first frame with both a world
      // and a player (whichever came last): the walk is measured from there.
      if (!start_at && s.world && s.pilot) start_at = Start{s.pilot->walker.pos.x, s.pilot->walker.pos.z};
      if (o.walk == "auto" && !planned && s.joined() && t >= plan_at) {
        try {
          if (const auto texts = s.plan_route(1)) {
            planned = true;
            say("{:7.2f} s  route of {} legs\n", since(), s.autopilot->waypoints.size());
            for (const auto& text : *texts) say("           {}\n", told(text));
          }
        } catch (const std::bad_alloc&) {
          // Said once; tried again a little later, a few times, the session
          // standing where it is meanwhile.
          if (++plan_failures == 1) std::fputs("zelk-session: warning: no route yet: out of memory\n", stdout);
          planned = plan_failures >= kPlanTries;
          plan_at = t + kPlanAgainAfter;
        }
      }
      short_frames = 0;
    } catch (const std::bad_alloc&) {
      if (short_frames++ == 0) std::fputs("zelk-session: warning: a frame ran out of memory\n", stdout);
    }
    std::fflush(stdout);
    if (ended_for_good(s)) break;
    next += kFrame;
    std::this_thread::sleep_until(next);
  }

  if (const int sig = g_signal.load()) {
    say("{:7.2f} s  stopped by {}\n", since(), sig == SIGINT ? "SIGINT" : "SIGTERM");
  }
  // A sign-in whose save still waits for another process's lock is given
  // up now, and said to be.
  s.end_keeper();
  for (const std::string& w : std::exchange(s.room.warnings, {})) {
    say("{:7.2f} s  warning: {}\n", since(), told(w));
  }
  say("{:7.2f} s  end: {}\n", since(), told(s.phase_text()));
  print_report(s, start_at);
  std::fflush(stdout);
  const std::string end = s.phase_text();
  if (o.config.password.empty() && end.starts_with("failed: sign-in: ")) {
    std::fputs(o.password_stdin ? "zelk-session: the kept sign-in was not accepted and standard input gave no "
                                  "password\n"
                                : "zelk-session: the kept sign-in was not accepted and no password was given: set "
                                  "ZELK_PASSWORD or use --password-stdin\n",
               stderr);
  }
  return Ended{s.joined(), s.room.connection.ends()};
}

// Waits for the network thread to leave the room, then ends every thread.
// True unless the room still held the seat and was never told.
bool left_room(const std::shared_ptr<const conn::Ends>& ends) {
  if (ends) {
    // The thread writes what is queued and the leave frame, then waits a
    // little for the room to close its end; a moment more, then it is
    // stopped with the rest.
    const auto until = std::chrono::steady_clock::now() + conn::kLinger + std::chrono::milliseconds(500);
    while (!ends->ended.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  common::end_threads();
  return !ends || !ends->in_room.load(std::memory_order_acquire) || ends->left.load(std::memory_order_acquire);
}

int run(int argc, char** argv) {
  // A world build may still be running on a worker when the session ends:
  // it is stopped and joined on the way out of main, before the statics it
  // uses (kept arrays of the river model, made on that worker) are
  // destroyed, which the end at process exit would come after.
  struct EndThreadsFirst {
    ~EndThreadsFirst() { common::end_threads(); }
  } end_threads_first;
  Options o;
  if (const auto why = parse(argc, argv, o)) return usage(*why);
  if (o.help) {
    std::fputs(kUsage, stdout);
    std::fputs(kHelp, stdout);
    return 0;
  }
  // A bad address fails before anything starts, and its text never holds
  // a password written into it.
  const auto endpoint = http::Endpoint::parse(o.config.url);
  if (!endpoint) return usage(endpoint.error());
  if (o.password_stdin) {
    std::string line;
    std::getline(std::cin, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    o.config.password = std::move(line);
  } else if (const char* pw = std::getenv("ZELK_PASSWORD")) {
    o.config.password = pw;
  }
  if (o.config.password.empty()) {
    if (const auto why = no_password(o.config, o.password_stdin)) return usage(*why);
  }

  // One signal stops the session cleanly; the handler goes with it, so a
  // second one ends the program at once should leaving hang. A signal the
  // program was started ignoring (a shell's background job ignores ctrl-C)
  // stays ignored.
  struct sigaction stop {};
  stop.sa_handler = on_signal;
  stop.sa_flags = SA_RESETHAND;
  sigemptyset(&stop.sa_mask);
  for (const int sig : {SIGINT, SIGTERM}) {
    struct sigaction was {};
    if (sigaction(sig, nullptr, &was) == 0 && was.sa_handler != SIG_IGN) sigaction(sig, &stop, nullptr);
  }
  ::signal(SIGPIPE, SIG_IGN);

  const auto start = std::chrono::steady_clock::now();
  const Ended ended = play(o);
  // Left the room (the session is gone): the network thread writes the
  // leave frame and ends here.
  const bool left = left_room(ended.ends);
  if (!left) {
    say("{:7.2f} s  the room was not told that the session left: its leave frame could not be written\n",
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  if (const int sig = g_signal.load()) {
    // The program ends by the signal itself, which is what tells a calling
    // shell to stop too.
    std::fflush(stdout);
    std::fflush(stderr);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
    return 128 + sig;
  }
  return ended.joined && left ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Memory that runs out where nothing else reports it ends the tool with
  // one line and status 1, not the runtime's "terminate called".
  return tools::run_or_out_of_memory("zelk-session", 1, [&] { return run(argc, argv); });
}
