// The session's connection to the game server: one background thread per
// session, named "zelk-net", signs in (a kept token, or user name and
// password), chooses a world (creates one or joins one by its code), takes
// a seat by matchmaking, opens the room's WebSocket and then relays frames
// (`pump`) until the room closes or the session lets go. The engine's main
// thread talks to it through two channels only: room frames out, `NetEvent`s
// in; it never waits for the network. The events in are bounded: the pump
// stops reading the socket while the main thread is behind (see `pump`).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/channel.hpp"
#include "json/value.hpp"
#include "netclient/conn/threads.hpp"
#include "netclient/conn/websocket.hpp"
#include "netclient/http/tokens.hpp"

namespace conn {

using Instant = std::chrono::steady_clock::time_point;

// The settings of one session.
struct Config {
  // Server base address: http or https, host, optional port and base path.
  std::string url = "http://127.0.0.1:2567";
  // Account name for the sign-in; also half of the kept-token key.
  std::string username;
  // Password for the sign-in. Never shown or logged.
  std::string password;
  // An access token to use unchanged: no token is checked, kept or fetched.
  std::optional<std::string> token;
  // The kept-token file (see netclient/http/tokens.hpp).
  std::optional<std::filesystem::path> token_file;
  // Where a fresh sign-in's token is saved: the session's keeper, which
  // goes on across its connections. None: the run saves it on a keeper of
  // its own, which gives up a save still waiting for the lock when the run
  // ends.
  tokens::Handoff keeper;
  // Invitation code sent with the sign-in.
  std::string invite;
  // Room name of the matchmaking path.
  std::string room = "world";
  // Join options sent to matchmaking; anything but an object counts as {}.
  json::Value join = json::Object{};
  // A world to create; takes precedence over `world_code`.
  std::optional<json::Value> new_world;
  // The code of an existing world to join.
  std::optional<std::string> world_code;

  // A local server on port 2567, user and password empty, room "world",
  // no token, no token file, no keeper, no world, join options {}.
  static Config defaults() { return Config{}; }
};

// What the network thread reports, in this order for one run: Status texts
// as the stages begin, SignedIn (unless a token was given), WorldChosen
// (when a world was created or joined by code), Seat, Status "connected",
// then a Received for every binary room frame and at most one Closed;
// Failed comes last when anything ended the run with an error. A run that
// ran out of memory (or a thread that could not be had) ends with Closed
// 1006 "out of memory", `for_memory` set, made by the owner's end when the
// channel has nothing more (the thread's own event might need the memory it
// lacks). Warnings
// come where they happen: around SignedIn, but the save of a fresh token
// runs beside the joining, so its warning may come later (before Failed).
namespace event {
struct Status {
  // "checking the kept sign-in", "signing in", "making a world", "joining a
  // world by its code", "joining", "connected".
  std::string text;
};
struct SignedIn {
  std::string token;  // a secret: never shown or logged
  std::string name;
};
struct Seat {
  std::optional<int64_t> world;
  std::string room_id;
  std::string session_id;
};
struct WorldChosen {
  std::optional<std::string> code;
  int64_t id = 0;
};
struct Received {
  std::vector<uint8_t> bytes;
  Instant arrival;  // when the network thread read the frame
};
struct Closed {
  uint16_t code = 0;
  std::string reason;
  // The connection ended here, for want of memory (the process's, or the
  // system's for a thread): not the server's or the network's word but a
  // loss that the session comes back from, whatever stage it had reached.
  // Code 1006 and the reason "out of memory".
  bool for_memory = false;
};
struct Failed {
  std::string text;
};
// Something went wrong that does not end the run (the kept sign-in could
// not be read or stored): for the engine's error output. Never holds a
// token.
struct Warning {
  std::string text;
};
}  // namespace event

// The warning of a fresh token that was not kept: "sign-in not kept:
// {why}".
inline std::string not_kept(std::string_view why) { return "sign-in not kept: " + std::string(why); }

using NetEvent = std::variant<event::Status, event::SignedIn, event::Seat, event::WorldChosen, event::Received,
                              event::Closed, event::Failed, event::Warning>;

// What a waiting event holds in memory, about: its bytes and its slot.
struct EventWeight {
  std::size_t operator()(const NetEvent& e) const noexcept {
    if (const auto* r = std::get_if<event::Received>(&e)) return sizeof(NetEvent) + r->bytes.capacity();
    return sizeof(NetEvent);
  }
};

using Frame = std::vector<uint8_t>;

// What a queued frame weighs: its bytes.
struct FrameWeight {
  std::size_t operator()(const Frame& f) const noexcept { return f.size(); }
};

using FrameChannel = common::Channel<Frame, FrameWeight>;

// The frames queued for the network thread and not taken by it yet.
struct Waiting {
  std::size_t frames = 0;
  std::size_t bytes = 0;
};
using EventChannel = common::Channel<NetEvent, EventWeight>;

// How far the network thread may run ahead of the main thread. Received
// frames wait in the event channel until the main thread takes them; while
// `max_frames` of them or `max_bytes` wait, the pump reads nothing more from
// the socket (the server's own send buffer holds the rest). One message read
// before the check may go past: at most `max_bytes` plus one message (the
// WebSocket limit, 64 MiB) wait. A server that keeps the pump held back,
// without it ever finding the socket empty, for `max_behind` ends the run.
struct PumpLimits {
  std::size_t max_frames = 256;
  std::size_t max_bytes = std::size_t{1} << 20;
  std::chrono::nanoseconds max_behind = std::chrono::seconds(10);
  // A main thread that has taken nothing for this long is paused (a loading
  // screen, a debugger), not outrun: its time does not count toward
  // max_behind, and it holds no more than the caps meanwhile.
  std::chrono::nanoseconds paused_after = std::chrono::seconds(1);
};
inline constexpr PumpLimits kPumpLimits{};

// What the owner and the network thread share besides the channels, all
// of it set without memory: it is how the two tell each other of an end
// when memory is what ran out.
struct Ends {
  // The owner let go: after the frames queued, the leave frame goes out.
  std::atomic<bool> leave{false};
  // The pump holds a seat in the room: set as it starts, cleared when the
  // room or the network ends the seat (a close, a broken socket). A seat
  // still held when the thread has ended without `left` is one the room was
  // never told of leaving.
  std::atomic<bool> in_room{false};
  // The leave frame went out on the room's socket.
  std::atomic<bool> left{false};
  // The thread's body has returned (everything above is final then).
  std::atomic<bool> ended{false};
  // The run ended for want of memory; set after its last event.
  std::atomic<bool> for_memory{false};
  // The world the run made or joined by its code, noted before its
  // WorldChosen event (which a shortage may keep from being made): a
  // session that comes back after the loss joins it rather than making
  // another.
  std::atomic<bool> world_chosen{false};
  std::atomic<int64_t> world_id{0};
};

// The owner's handle of the network thread. Owned and used by one thread
// (the engine's main thread); nothing here blocks.
class Connection {
 public:
  // Starts the thread "zelk-net" running `run` with the config; when `run`
  // ends with an error text, the thread sends Failed with it. A run that
  // meets std::bad_alloc, or fails only for want of memory (`for_memory`),
  // leaves the room's socket as an owner letting go does (what is queued,
  // then the leave frame) and ends the connection with Closed for memory
  // (see the events). When the thread cannot be started (no memory or no
  // thread from the system) the connection holds no thread and that Closed
  // is its only event; when the library's threads have ended for good
  // (unloading), Failed ("spawn the network thread: " and the text).
  static Connection open(Config config);

  // A connection without a thread; the caller holds the other ends of the
  // channels (tests, tools).
  // `ends` is where the owner's letting go shows (Ends::leave) and where a
  // loss for memory is told (Ends::for_memory).
  static Connection detached(std::shared_ptr<FrameChannel> frames, std::shared_ptr<EventChannel> events,
                             std::shared_ptr<Ends> ends = std::make_shared<Ends>());

  Connection(Connection&&) noexcept = default;
  Connection& operator=(Connection&& other) noexcept;
  // Lets go without waiting and without memory (it runs where memory may be
  // what ran out): asks for the leave frame 12, closes the frame channel
  // and stops listening for events. A thread with a seat in the
  // room opens its socket if it has not yet, writes what is queued, the
  // leave frame last, then closes the socket and ends. One still on its
  // way to a seat (looking the server's name up, connecting, signing in,
  // choosing a world, asking for the seat) has nothing to leave: it is
  // stopped where it waits and ends within milliseconds. The thread is
  // joined once it has ended, or stopped and joined when the library is
  // deinitialised or unloaded (threads.hpp), which stops the thread of a
  // connection still held as well.
  ~Connection();
  // Lets go now, as the destructor does; the connection stays, with no
  // thread and no events, and `ends` still tells what the thread did.
  void leave() noexcept { release(); }

  // Queues one room frame; never blocks. Dropped silently once the thread
  // has ended. All or nothing: when the queue cannot grow (std::bad_alloc)
  // the frame stays with the caller.
  void send(Frame&& frame) const;
  // What the thread tells without events (whether the leave frame went
  // out, `Ends::left`), to be read also after the connection has gone: set
  // once it has written the leave frame, after the owner let go or as a
  // run short of memory ends.
  std::shared_ptr<const Ends> ends() const noexcept { return ends_; }
  // What waits on the frame channel: frames the thread has not taken yet
  // (before the room's socket opens, or while a write is slow).
  Waiting waiting() const;
  // The oldest waiting event, if any; never blocks. After the last event of
  // a run that ran out of memory, its Closed for memory (once).
  std::optional<NetEvent> poll();
  // Every waiting event, oldest first; never blocks.
  std::deque<NetEvent> drain();
  // How many events wait now (a loss for memory still to be told among
  // them): what one drain by `poll` takes, so that a thread that keeps
  // sending cannot keep its owner polling.
  std::size_t events_waiting() const;

 private:
  Connection() = default;
  void release() noexcept;

  std::shared_ptr<FrameChannel> outgoing_;
  std::shared_ptr<EventChannel> events_;
  std::shared_ptr<Ends> ends_;
  bool told_short_ = false;
  std::optional<Thread> thread_;
  // Requested when the owner lets go: `run`'s `let_go`.
  std::stop_source let_go_{std::nostopstate};
};

// The network thread's body: sign-in, world choice, matchmaking, the room's
// WebSocket, then `pump`, whose result is the result. Error texts: the
// address parser's, the HTTP client's, "{label}: HTTP {status} {error}"
// for a refused step (labels "sign-in", "new world", "world code",
// "matchmaking"), the stream's, "room socket: {error}" for the WebSocket
// handshake, and the pump's. A stop request ends it early without an error
// or event (the library is being deinitialised or unloaded). So does
// `let_go` (the owner let go of the connection) until the room has given
// a seat: a run still looking up, connecting, signing in, choosing a world
// or asking for its seat has nothing to leave, and its waits end at once (a
// request's within its 20 ms slice). Once a seat is given `let_go` counts no
// more: the run opens the room's socket and the pump writes the leave frame the
// owner queued, then ends on the closed frame channel. A kept-token file that
// cannot be read or written ends nothing: Warning "kept sign-in not read:
// {error}" (then the sign-in with the password) or "sign-in not kept: {error}"
// (`not_kept`). A fresh token goes to `Config::keeper` (tokens::Keeper):
// joining does not wait for its save, and the warnings of a session's
// keeper reach the session, not these events. Without one the run keeps
// its own, whose warnings come here, and a save still waiting for
// another's lock when the run ends gives up.
// `ends` (none in tests that run it alone) has the pump write the leave
// frame once the owner asks for it, and note that it went out. An error
// that says only that memory ran out (the name lookup's, TLS's) is thrown
// as std::bad_alloc, as a shortage met here is: the thread's body ends
// such a run as a loss.
std::expected<void, std::string> run(const Config& config, FrameChannel& frames, EventChannel& events,
                                     std::stop_token stop = {}, std::stop_token let_go = {}, Ends* ends = nullptr);

// Whether an error text of the HTTP client, the stream or the WebSocket
// handshake says only that memory ran out ("out of memory", or a step's
// text ending in ": out of memory").
bool for_memory(std::string_view error) noexcept;

// How long a read of the pump waits when the room is quiet; it bounds how
// long a queued frame waits.
inline constexpr std::chrono::milliseconds kReadTimeout{2};

// Relays frames until the connection ends: writes every queued frame, in
// order, before each read (and while it waits for the main thread, so that
// moves, pings and the leave frame go out and a stop is seen within one
// step of about kReadTimeout); hands every binary message to `events` as
// Received with the instant it was read, answering a join frame (first
// byte 10) with the one byte 10 first; ignores other messages. Ends:
// - the server closed: Closed with its code and reason (1005 and "" for a
//   close frame without code);
// - the stream ended without a close frame: Closed 1006 "closed"; another
//   read error: Closed 1006 with its text; a message over the size limit:
//   Closed 1009 with its text; the same when a frame's write finds the
//   connection closed ("closed") or broken (its text);
// - the server outran the main thread (`PumpLimits`): the socket is closed
//   with 1008 and the error "the server sent faster than the game could
//   take for {n} s", no event;
// - the frame channel is closed and empty, the event channel is closed, or
//   a stop was requested: the queued frames are written, the WebSocket is
//   closed without a code, and no event is sent;
// - a frame's write waits out the write timeout: the error "send: timed
//   out" and no event.
// Writes that find the send path full wait for room in short slices: a stop
// gives them up at once and the owner's letting go after 200 ms (the run
// then ends quietly, as above), so the thread ends promptly also when the
// server reads nothing; a live session's writes wait up to the socket's
// write timeout (15 s), after which a frame fails the run ("send: timed
// out") and an answer to a ping ends it with Closed 1006 "timed out".
//
// With `ends`, the leave frame 12 goes out after the queued frames once the
// owner asks for it (and `Ends::left` says so), whichever way the pump
// ends but a broken socket. A shortage met in the pump (std::bad_alloc)
// leaves the room so too, then goes on up to the thread's body.
std::expected<void, std::string> pump(ws::WebSocket& socket, FrameChannel& frames, EventChannel& events,
                                      std::stop_token stop = {}, const PumpLimits& limits = kPumpLimits,
                                      Ends* ends = nullptr);

// Leaves the room's socket: writes what is queued, then the leave frame when
// the owner asked for it (`Ends::leave`) or `for_memory` (a run that ran out
// of memory gives its seat back before the session comes back with a new
// one), noting in `Ends::left` that it went out, and closes the socket
// without a code; once the leave frame is out it lingers up to `linger` for
// the room to close its end (ws::WebSocket::linger). Asks for no memory.
void leave(ws::WebSocket& socket, FrameChannel& frames, Ends* ends, bool for_memory,
           std::chrono::nanoseconds linger) noexcept;

// How long a socket that has been left waits at most for the room to close
// its end.
inline constexpr std::chrono::seconds kLinger{1};

}  // namespace conn
