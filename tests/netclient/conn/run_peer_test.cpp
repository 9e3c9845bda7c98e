// The network thread's sign-in flow against the local test room server:
// for each path, the events in order, the requests the server received
// and what happened to the kept-token file.
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "netclient/http/tokens.hpp"
#include "tests/netclient/conn/peer_support.hpp"
#include "tests/support/secret.hpp"

namespace {

using connpeer::describe;

// One run of the sign-in flow as data: what the server is told to do, how the settings differ, and
// what must come out as events, requests and kept token. The rows fill the fields by position, so
// the order of the members is part of the table. The members from kept_before on have defaults,
// and a row may stop before them.
struct Row {
  const char* name;
  // JSON text that run_row pastes as it stands into the reset command; left empty, it becomes {}.
  std::string scenario;
  // Settings on top of: the server's address, user "ana", password "secret".
  std::function<void(conn::Config&)> settings;
  // The events up to the join frame's Received, or up to Failed.
  std::vector<std::string> events;
  // The requests in order; a trailing "*" matches any rest.
  std::vector<std::string> requests;
  // A kept token before the run ("" for no file) and after it; a sign-in
  // among the events is with the token kept after it.
  std::string kept_before = {};
  // Does double duty: it is also the token a sign-in event must carry. Empty means that no file
  // may exist after the run.
  std::string kept_after = {};
  // Runs last, for what the request texts cannot show, such as the raw head of a request.
  std::function<void(const test_support::TestServer&)> check = {};
};

bool matches(const std::string& got, const std::string& want) {
  if (want.ends_with('*')) return got.starts_with(want.substr(0, want.size() - 1));
  return got == want;
}

// One server for many rows: each row starts it over with its scenario.
void run_row(test_support::TestServer& server, const Row& row) {
  // All rows run inside one test, so a failure needs the row's name to be found.
  SCOPED_TRACE(row.name);
  std::string why;
  // The scenario {"prefix": "/base"} is sent as {"do": "reset", "scenario": {"prefix": "/base"}}.
  // A failed ASSERT returns from this function only, so the caller goes on with the next row.
  ASSERT_TRUE(server.act(R"({"do": "reset", "scenario": )" + (row.scenario.empty() ? "{}" : row.scenario) + "}", &why))
      << why;
  test_support::TempDir dir("conn_run");
  // Nothing in this function makes the "keep" folder, so a run that keeps its first token also
  // shows that saving copes with that.
  const auto token_file = dir / "keep" / "tokens.json";
  conn::Config config = conn::Config::defaults();
  config.url = server.url();
  config.username = "ana";
  config.password = "secret";
  config.token_file = token_file;
  // Saved before the row's settings are applied, so under the server's plain address and "ana". A
  // row that changed the address or the user as well would not find this token under its new ones.
  if (!row.kept_before.empty()) {
    ASSERT_TRUE(tokens::save(token_file, config.url, "ana", row.kept_before));
  }
  if (row.settings) row.settings(config);
  // Copied after the settings, so that the load at the end asks for the address the run really
  // used, with any base path added to it.
  const std::string url = config.url;

  std::vector<conn::NetEvent> events;
  {
    // The inner block destroys the connection before the background threads are ended below; the
    // file may be looked at only after both.
    auto connection = conn::Connection::open(config);
    // Either event ends the wait and is itself the last one collected. That is why the expected
    // lists stop at "received: 10" or at a "failed: ..." text.
    events = connpeer::until(connection, [](const conn::NetEvent& e) {
      return std::holds_alternative<conn::event::Received>(e) || std::holds_alternative<conn::event::Failed>(e);
    });
  }
  // The thread ends, and with it the save of a fresh token that runs beside
  // the joining (stopping it does not cut short a save that got the lock).
  conn::end_background_threads();
  // The whole list is compared, so one event too many fails the row just as a missing one does.
  EXPECT_EQ(connpeer::texts(events), row.events);
  // The event texts show only the name of who signed in, so the token is compared apart from them.
  // Rows that are given a token have no sign-in event and skip this.
  if (const auto token = connpeer::signed_in_token(events)) {
    EXPECT_SECRET_EQ(token, row.kept_after);
  }

  const auto got = connpeer::requests(server);
  // An EXPECT and not an ASSERT: with a wrong count the loop still compares the requests both
  // lists have, and the smaller size keeps the index in range for each.
  EXPECT_EQ(got.size(), row.requests.size()) << ::testing::PrintToString(got);
  for (std::size_t i = 0; i < std::min(got.size(), row.requests.size()); ++i) {
    EXPECT_TRUE(matches(got[i], row.requests[i])) << got[i] << "\n  wanted " << row.requests[i];
  }
  // Without an expected token the file itself must be absent; a file that was made but holds
  // nothing usable would fail too.
  if (row.kept_after.empty()) {
    EXPECT_FALSE(std::filesystem::exists(token_file));
  } else {
    EXPECT_SECRET_EQ(tokens::load(token_file, url, "ana"), row.kept_after);
  }
  if (row.check) row.check(server);
  conn::end_background_threads();
}

// Compared as text, so the order of the keys counts, and an invite that was not set is still sent,
// as an empty string.
const std::string kAuth = R"(POST /api/auth {"username":"ana","password":"secret","invite":""})";
const std::vector<std::string> kSignedIn = {"status: signing in", "signed in as Ana"};
const std::vector<std::string> kSeated = {"status: connected", "received: 10"};

// Strings the parts together in order: {"status: joining", "seat: -"} and kSeated give four texts,
// ending in "received: 10".
std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The rows go from kept tokens and sign-in through worlds to matchmaking and the addresses. Where
// the scenario is empty, the expected values, such as "tok-ana" or world 100 with code W101, come
// from the test server's own defaults, so a change there shows up here.
std::vector<Row> rows() {
  return {
      {"a given token touches no kept token",
       "",
       [](conn::Config& c) { c.token = "tok-ana"; },
       join({{"status: joining", "seat: -"}, kSeated}),
       {R"(POST /matchmake/joinOrCreate/world {"token":"tok-ana"})", "GET /p1/room-world?sessionId=*"}},
      {"a kept token accepted",
       "",
       nullptr,
       join({{"status: checking the kept sign-in", "signed in as Ana", "status: joining", "seat: -"}, kSeated}),
       {"GET /api/me", R"(POST /matchmake/joinOrCreate/world {"token":"tok-ana"})", "GET /p1/*"},
       "tok-ana",
       "tok-ana"},
      {"a kept token rejected, then a sign-in that is kept",
       "",
       nullptr,
       join({{"status: checking the kept sign-in"}, kSignedIn, {"status: joining", "seat: -"}, kSeated}),
       {"GET /api/me", kAuth, "POST /matchmake/*", "GET /p1/*"},
       "old",
       "tok-ana"},
      {"a kept token rejected, then a refused sign-in: the file stays",
       "",
       [](conn::Config& c) { c.password = "wrong"; },
       {"status: checking the kept sign-in", "status: signing in",
        "failed: sign-in: HTTP 401 wrong user name or password"},
       {"GET /api/me", R"(POST /api/auth {"username":"ana","password":"wrong","invite":""})"},
       "old",
       "old"},
      {"no name from /api/me: the user name",
       R"({"tokens": {"old": "ana"}, "replies": {"GET /api/me": {"json": {"id": "u1"}}}})",
       nullptr,
       join({{"status: checking the kept sign-in", "signed in as ana", "status: joining", "seat: -"}, kSeated}),
       {"GET /api/me", "POST /matchmake/*", "GET /p1/*"},
       "old",
       "old"},
      {"no name from the sign-in: the user name; the body in its order",
       R"({"replies": {"POST /api/auth": {"json": {"token": "tok-ana"}}}})",
       [](conn::Config& c) { c.invite = "inv"; },
       join({{"status: signing in", "signed in as ana", "status: joining", "seat: -"}, kSeated}),
       {R"(POST /api/auth {"username":"ana","password":"secret","invite":"inv"})", "POST /matchmake/*", "GET /p1/*"},
       "",
       "tok-ana"},
      {"a sign-in 200 without token",
       R"({"replies": {"POST /api/auth": {"status": 200, "json": {"name": "Ana"}}}})",
       nullptr,
       {"status: signing in", "failed: sign-in: HTTP 200 "},
       {kAuth}},
      {"a world made",
       "",
       [](conn::Config& c) { c.new_world = json::parse(R"({"name":"mine","size":2})").value(); },
       join({kSignedIn, {"status: making a world", "world: W101 100", "status: joining", "seat: 100"}, kSeated}),
       {kAuth, R"(POST /api/worlds {"name":"mine","size":2})",
        R"(POST /matchmake/joinOrCreate/world {"world":100,"token":"tok-ana"})", "GET /p1/*"},
       "",
       "tok-ana"},
      {"a world made whose id the list lacks",
       R"({"worlds": [{"id": 5, "code": "W5"}], "replies": {"POST /api/worlds": {"json": {"id": 5, "worlds": [{"id": 6, "code": "X"}, {"id": "5", "code": "S"}]}}}})",
       [](conn::Config& c) { c.new_world = json::Value(json::Object{}); },
       join({kSignedIn, {"status: making a world", "world: - 5", "status: joining", "seat: 5"}, kSeated}),
       {kAuth, "POST /api/worlds {}", R"(POST /matchmake/joinOrCreate/world {"world":5,"token":"tok-ana"})", "GET /p1/*"},
       "",
       "tok-ana"},
      {"a world made whose first entry has no code",
       R"({"worlds": [{"id": 5, "code": "W5"}], "replies": {"POST /api/worlds": {"json": {"id": 5, "worlds": [{"id": 5}, {"id": 5, "code": "Y"}]}}}})",
       [](conn::Config& c) { c.new_world = json::Value(json::Object{}); },
       join({kSignedIn, {"status: making a world", "world: - 5", "status: joining", "seat: 5"}, kSeated}),
       {kAuth, "POST /api/worlds {}", "POST /matchmake/*", "GET /p1/*"},
       "",
       "tok-ana"},
      {"a world refused",
       R"({"replies": {"POST /api/worlds": [{"status": 403, "json": {"error": "no more worlds"}}]}})",
       [](conn::Config& c) { c.new_world = json::Value(json::Object{}); },
       join({kSignedIn, {"status: making a world", "failed: new world: HTTP 403 no more worlds"}}),
       {kAuth, "POST /api/worlds {}"},
       "",
       "tok-ana"},
      {"a world id with a fraction",
       R"({"replies": {"POST /api/worlds": {"json": {"id": 5.5, "worlds": []}}}})",
       [](conn::Config& c) { c.new_world = json::Value(json::Object{}); },
       join({kSignedIn, {"status: making a world", "failed: new world: HTTP 200 "}}),
       {kAuth, "POST /api/worlds {}"},
       "",
       "tok-ana"},
      {"a world joined by its code; join options keep their places",
       "",
       [](conn::Config& c) {
         c.world_code = "OAKS";
         // The token and the world are replaced where they stand: "x" becomes "tok-ana", 2 becomes
         // 7 from the code, and "a" stays between them. Keys that were not there are added at the
         // end, world before token, as the row "a world made" shows.
         c.join = json::parse(R"({"token":"x","a":1,"world":2})").value();
       },
       join({kSignedIn, {"status: joining a world by its code", "world: OAKS 7", "status: joining", "seat: 7"}, kSeated}),
       {kAuth, R"(POST /api/worlds/join {"code":"OAKS"})",
        R"(POST /matchmake/joinOrCreate/world {"token":"tok-ana","a":1,"world":7})", "GET /p1/*"},
       "",
       "tok-ana"},
      {"an unknown world code",
       "",
       [](conn::Config& c) { c.world_code = "NOPE"; },
       join({kSignedIn, {"status: joining a world by its code", "failed: world code: HTTP 404 no world with that code"}}),
       {kAuth, R"(POST /api/worlds/join {"code":"NOPE"})"},
       "",
       "tok-ana"},
      {"a new world wins over a code",
       "",
       [](conn::Config& c) {
         // A given token skips the sign-in, so the expected events start at the world and no token
         // is kept.
         c.token = "tok-ana";
         c.world_code = "OAKS";
         // With both set, the code is never looked up: the requests hold no POST to
         // /api/worlds/join.
         c.new_world = json::Value(json::Object{});
       },
       join({{"status: making a world", "world: W101 100", "status: joining", "seat: 100"}, kSeated}),
       {"POST /api/worlds {}", "POST /matchmake/*", "GET /p1/*"}},
      {"matchmaking 500 with a seat still seats",
       R"({"replies": {"POST /matchmake/joinOrCreate/world": {"builtin": true, "status": 500}}})",
       [](conn::Config& c) { c.token = "tok-ana"; },
       join({{"status: joining", "seat: -"}, kSeated}),
       {"POST /matchmake/*", "GET /p1/*"}},
      {"matchmaking without a session id",
       R"({"replies": {"POST /matchmake/joinOrCreate/world": {"json": {"roomId": "r", "processId": "p"}}}})",
       [](conn::Config& c) { c.token = "tok-ana"; },
       {"status: joining", "failed: matchmaking: HTTP 200 "},
       {"POST /matchmake/*"}},
      {"a world option of 3.5 gives no world; an integer one does",
       "",
       [](conn::Config& c) {
         c.token = "tok-ana";
         // The option reaches the server unchanged, but the seat event names no world, since 3.5
         // is no integer. A fraction as the id of a newly made world, in contrast, fails the run.
         c.join = json::parse(R"({"world":3.5})").value();
       },
       join({{"status: joining", "seat: -"}, kSeated}),
       {R"(POST /matchmake/joinOrCreate/world {"world":3.5,"token":"tok-ana"})", "GET /p1/*"}},
      {"an integer world option",
       R"({"worlds": [{"id": 7, "code": "OAKS"}, {"id": 12, "code": "ELMS"}]})",
       [](conn::Config& c) {
         c.token = "tok-ana";
         // The scenario has to list world 12 for this to be seated; the next row sends the same
         // option without it.
         c.join = json::parse(R"({"world":12})").value();
       },
       join({{"status: joining", "seat: 12"}, kSeated}),
       {R"(POST /matchmake/joinOrCreate/world {"world":12,"token":"tok-ana"})", "GET /p1/*"}},
      {"a world id that names no world",
       "",
       [](conn::Config& c) {
         c.token = "tok-ana";
         // Refused at matchmaking, so there is no seat event and no request for the room socket.
         c.join = json::parse(R"({"world":12})").value();
       },
       {"status: joining", "failed: matchmaking: HTTP 404 no such world"},
       {R"(POST /matchmake/joinOrCreate/world {"world":12,"token":"tok-ana"})"}},
      {"join options that are no object",
       "",
       [](conn::Config& c) {
         c.token = "tok-ana";
         // An array has no keys to set, so the request body starts from an empty object and holds
         // only the token.
         c.join = json::parse("[1,2]").value();
       },
       join({{"status: joining", "seat: -"}, kSeated}),
       {R"(POST /matchmake/joinOrCreate/world {"token":"tok-ana"})", "GET /p1/*"}},
      {"a room name and a base path in the addresses",
       R"({"prefix": "/base"})",
       [](conn::Config& c) {
         c.token = "tok-ana";
         // The space becomes %20 and the slash %2F, which keeps the name a single path segment,
         // both in matchmaking and in the room id used for the socket.
         c.room = "my room/1";
         // Ends in a slash on purpose: the requests must still read "/base/matchmake", with one
         // slash. The scenario's prefix has to name the same path.
         c.url += "/base/";
       },
       join({{"status: joining", "seat: -"}, kSeated}),
       {R"(POST /base/matchmake/joinOrCreate/my%20room%2F1 {"token":"tok-ana"})",
        "GET /base/p1/room-my%20room%2F1?sessionId=*"}},
      {"ids from matchmaking cannot change the request",
       R"({"replies": {"POST /matchmake/joinOrCreate/world": {"json": )"
       R"({"roomId": "room/x", "processId": "p 1", "sessionId": "s\r\nX-Evil: 1"}}}})",
       [](conn::Config& c) { c.token = "tok-ana"; },
       {"status: joining", "seat: -", "failed: room socket: HTTP 404"},
       {"POST /matchmake/*", "GET /p%201/room%2Fx?sessionId=s%0D%0AX-Evil%3A%201"},
       "",
       "",
       [](const test_support::TestServer& server) {
         // The line break in the session id must arrive as %0D%0A inside the address. The recorded
         // heads show that it did not start a header line of its own.
         for (const auto& e : connpeer::recorded(server.record(), "http")) {
           EXPECT_EQ(peer::text(e, "head").find("\r\nX-Evil"), std::string::npos);
         }
       }},
  };
}

TEST(RunPeer, SignInFlowEvents) {
  START_SERVER(server, {});
  for (const Row& row : rows()) run_row(server, row);
}

TEST(RunPeer, SignInFlowEventsOverTls) {
  START_SERVER(server, {.tls = true});
  for (const Row& row : rows()) {
    const std::string name = row.name;
    // Two rows stand for the flow over TLS: a rejected token with a fresh sign-in, and a world
    // made. They are picked by their exact names, so a row renamed in the table must be renamed
    // here too, or it no longer runs over TLS.
    if (name == "a kept token rejected, then a sign-in that is kept" || name == "a world made") run_row(server, row);
  }
}

TEST(RunPeer, AddressesThatFailEarly) {
  START_SERVER(server, {});
  // The first address is refused for its scheme, the second when connecting, which relies on
  // nothing listening on port 1.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ftp://x", "not an http(s) URL: ftp://x"},
      {"http://127.0.0.1:1", "can't reach 127.0.0.1:1: Connection refused"},
  };
  for (const auto& [url, text] : cases) {
    conn::Config config = conn::Config::defaults();
    config.url = url;
    config.token = "t";
    auto c = conn::Connection::open(config);
    const auto events = connpeer::until(c, [](const conn::NetEvent& e) {
      return std::holds_alternative<conn::event::Failed>(e);
    });
    // Only the last event counts, and it is the failure, because the wait stops there; status
    // events before it are left open.
    EXPECT_EQ(connpeer::texts(events).back(), "failed: " + text);
  }
  // The defaults: a local server on port 2567, room "world", no token.
  const conn::Config d = conn::Config::defaults();
  EXPECT_EQ(d.url, "http://127.0.0.1:2567");
  EXPECT_EQ(d.room, "world");
  // The empty object is why a row without join options sends only the token, plus a world if it
  // has one.
  EXPECT_EQ(json::write(d.join), "{}");
  // One check for four optional settings: if any of them is set by default, it fails.
  EXPECT_FALSE(d.token || d.token_file || d.new_world || d.world_code);
  conn::end_background_threads();
}

}  // namespace
