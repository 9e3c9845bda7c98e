// The helper's decisions on a hand-driven clock: how each answer of the web
// session ends the program, what the session is asked, and the stop by
// signal or by the loss of the parent with its 300 ms grace.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "login/command_line.hpp"
#include "login/helper.hpp"
#include "tests/login/fake_loop.hpp"
#include "tests/login/fake_session.hpp"

namespace {

using login::Ending;
using login::testing::FakeLoop;
using login::testing::FakeSession;
using login::testing::parse_script;
using ms = std::chrono::milliseconds;

// One helper as the program sets it up: watch, then launch on the loop.
struct Rig {
  explicit Rig(const std::string& script, bool private_session = false, long parent = 4242)
      : parent_id(parent),
        session(loop, *parse_script(script)),
        helper(loop, session,
               login::Request{"https://id.example/sign-in?x=1", std::string(login::kCallbackScheme),
                              private_session},
               [this] { return parent_id; }) {}

  void start() {
    helper.watch();
    loop.after(ms(0), [this] { helper.launch(); });
  }

  long parent_id;
  FakeLoop loop;
  FakeSession session;
  login::Helper helper;
};

TEST(Helper, EachAnswerEndsTheProgramOnce) {
  struct Case {
    const char* script;
    Ending want;
  };
  const Case cases[] = {
      {"callback@20 zelkauth://signed-in?code=a%20b&state=9#f", {0, "zelkauth://signed-in?code=a%20b&state=9#f\n", ""}},
      {"callback+error@20 zelkauth://ok", {0, "zelkauth://ok\n", ""}},  // the error beside is ignored
      {"nothing@20", {1, "", "no answer\n"}},
      {"cancel@20", {2, "", ""}},
      {"error@20 The operation couldn't be completed.", {1, "", "The operation couldn't be completed.\n"}},
      {"error@20 two\nlines\r", {1, "", "two lines \n"}},  // one line on standard error
      {"refuse", {1, "", "couldn't open the sign-in window\n"}},
      // Only an address of the callback scheme, exactly, and well formed.
      {"callback@20 https://evil.example/", {1, "", "no answer\n"}},
      {"callback@20 ZELKAUTH://ok", {1, "", "no answer\n"}},
      {"callback@20 zelkauth-x://ok", {1, "", "no answer\n"}},
      {"callback@20 zelkauth://ok\nforged line", {1, "", "no answer\n"}},
      {"callback@20 zelkauth://ok code", {1, "", "no answer\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    Rig rig(c.script);
    rig.start();
    rig.loop.run_until(ms(5000));
    ASSERT_EQ(rig.loop.endings.size(), 1u);
    EXPECT_EQ(rig.loop.endings[0], c.want);
    EXPECT_EQ(rig.loop.ended_at, std::string(c.script) == "refuse" ? ms(0) : ms(20));
    EXPECT_EQ(rig.session.cancels, 0);
  }
}

TEST(Helper, AsksForThePageTheCallbackSchemeAndThePrivateSession) {
  struct Case {
    const char* value;
    bool private_session;
  };
  const Case cases[] = {{nullptr, false}, {"1", true}, {"true", false}, {"01", false},
                        {"", false},      {"1 ", false}, {"yes", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    Rig rig("wait", login::private_session(c.value));
    rig.start();
    rig.loop.run_until(ms(10));
    ASSERT_TRUE(rig.session.request);
    EXPECT_EQ(rig.session.request->url, "https://id.example/sign-in?x=1");
    EXPECT_EQ(rig.session.request->callback_scheme, "zelkauth");
    EXPECT_EQ(rig.session.request->private_session, c.private_session);
  }
}

TEST(Helper, StopCancelsAndEndsWithStatus2After300ms) {
  Rig rig("wait");
  rig.start();
  rig.loop.run_until(ms(100));
  rig.loop.raise_signal();
  EXPECT_EQ(rig.session.cancels, 1);
  // Another signal, and the parent watch, change neither the cancel nor the deadline.
  rig.loop.run_until(ms(350));
  rig.loop.raise_signal();
  rig.loop.run_until(ms(399));
  EXPECT_TRUE(rig.loop.endings.empty());
  rig.loop.run_until(ms(2000));
  ASSERT_EQ(rig.loop.endings.size(), 1u);
  EXPECT_EQ(rig.loop.endings[0], (Ending{2, "", ""}));
  EXPECT_EQ(rig.loop.ended_at, ms(400));
  EXPECT_EQ(rig.session.cancels, 1);
}

TEST(Helper, AnAnswerWithinTheGraceWinsOneAfterItIsIgnored) {
  for (const auto& [script, want] :
       {std::pair{"callback@399 zelkauth://late", Ending{0, "zelkauth://late\n", ""}},
        std::pair{"error@399 gone", Ending{1, "", "gone\n"}},
        std::pair{"callback@401 zelkauth://too-late", Ending{2, "", ""}}}) {
    SCOPED_TRACE(script);
    Rig rig(script);
    rig.start();
    rig.loop.run_until(ms(100));
    rig.loop.raise_signal();
    rig.loop.run_until(ms(5000));
    ASSERT_EQ(rig.loop.endings.size(), 1u);
    EXPECT_EQ(rig.loop.endings[0], want);
  }
}

TEST(Helper, LossOfTheParentIsNoticedAtTheNextCheck) {
  Rig rig("wait");
  rig.start();
  rig.loop.run_until(ms(1200));
  EXPECT_EQ(rig.session.cancels, 0);  // checks at 500 and 1000 saw the same parent
  rig.parent_id = 1;                  // handed to init
  rig.loop.run_until(ms(5000));
  EXPECT_EQ(rig.session.cancels, 1);
  ASSERT_EQ(rig.loop.endings.size(), 1u);
  EXPECT_EQ(rig.loop.endings[0], (Ending{2, "", ""}));
  EXPECT_EQ(rig.loop.ended_at, ms(1500 + 300));

  // Any other change of parent id counts, not only init.
  Rig other("wait");
  other.start();
  other.loop.run_until(ms(100));
  other.parent_id = 777;
  other.loop.run_until(ms(5000));
  EXPECT_EQ(other.loop.ended_at, ms(800));
}

TEST(Helper, StoppedBeforeLaunchNeverOpensTheSignInPage) {
  // A parent already gone when the helper starts watching: stop at once.
  Rig orphan("callback@10 zelkauth://ok", false, /*parent=*/1);
  orphan.start();
  orphan.loop.run_until(ms(5000));
  EXPECT_FALSE(orphan.session.request);
  ASSERT_EQ(orphan.loop.endings.size(), 1u);
  EXPECT_EQ(orphan.loop.endings[0], (Ending{2, "", ""}));
  EXPECT_EQ(orphan.loop.ended_at, ms(300));

  // A signal before the launch.
  Rig early("callback@10 zelkauth://ok");
  early.helper.watch();
  early.loop.raise_signal();
  early.helper.launch();
  early.loop.run_until(ms(5000));
  EXPECT_FALSE(early.session.request);
  EXPECT_EQ(early.session.cancels, 0);
  ASSERT_EQ(early.loop.endings.size(), 1u);
  EXPECT_EQ(early.loop.endings[0].status, 2);
}

// finish writes the ending to the two descriptors.
struct Pipe {
  Pipe() { EXPECT_EQ(::pipe2(fd, O_CLOEXEC | O_NONBLOCK), 0); }
  ~Pipe() {
    for (int f : fd)
      if (f >= 0) ::close(f);
  }
  std::string drain() {
    std::string text;
    char buf[256];
    for (ssize_t n; (n = ::read(fd[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    return text;
  }
  int fd[2] = {-1, -1};
};

TEST(Finish, WritesTheEndingAndNeverReportsALostAnswerAsSuccess) {
  {
    Pipe out, err;
    EXPECT_EQ(login::finish(Ending{0, "zelkauth://ok\n", ""}, out.fd[1], err.fd[1]), 0);
    EXPECT_EQ(out.drain(), "zelkauth://ok\n");
    EXPECT_EQ(err.drain(), "");
  }
  {
    // The loop returned without an ending.
    Pipe out, err;
    EXPECT_EQ(login::finish(std::nullopt, out.fd[1], err.fd[1]), 1);
    EXPECT_EQ(out.drain(), "");
    EXPECT_EQ(err.drain(), "no answer\n");
  }
  {
    // Nobody reads the answer any more: status 1, not 0.
    const auto old = std::signal(SIGPIPE, SIG_IGN);
    Pipe out, err;
    ::close(out.fd[0]);
    out.fd[0] = -1;
    EXPECT_EQ(login::finish(Ending{0, "zelkauth://ok\n", ""}, out.fd[1], err.fd[1]), 1);
    EXPECT_EQ(err.drain(), "couldn't write the sign-in answer\n");
    std::signal(SIGPIPE, old);
  }
}

}  // namespace
