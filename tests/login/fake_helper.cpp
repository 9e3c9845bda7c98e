// The sign-in helper over the Linux event loop with the scripted session,
// for the tests that need a real process (signals, loss of the parent).
// ZELK_FAKE_SESSION holds the script (default "wait"); ZELK_FAKE_NOTE_FD, when
// set, is a descriptor that receives one line per thing the session is asked.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "login/poll_loop.hpp"
#include "tests/login/fake_session.hpp"

int main(int argc, char** argv) {
  return login::run_program(argc, argv, [](login::EventLoop& loop) -> std::unique_ptr<login::WebSession> {
    const char* text = std::getenv("ZELK_FAKE_SESSION");
    auto script = login::testing::parse_script(text != nullptr ? text : "wait");
    if (!script) {
      std::fputs("fake helper: bad ZELK_FAKE_SESSION\n", stderr);
      std::exit(3);
    }
    const char* note_fd = std::getenv("ZELK_FAKE_NOTE_FD");
    const int fd = note_fd != nullptr ? std::atoi(note_fd) : -1;
    login::testing::FakeSession::Note note;
    if (fd >= 0) {
      note = [fd](const std::string& line) {
        const std::string text = line + '\n';
        if (::write(fd, text.data(), text.size()) < 0) std::perror("fake helper: note");
      };
    }
    return std::make_unique<login::testing::FakeSession>(loop, *script, std::move(note));
  });
}
