#include "login/helper.hpp"

#include <unistd.h>

#include <cerrno>
#include <utility>

#include "login/command_line.hpp"

namespace login {
namespace {

constexpr std::string_view kNoAnswer = "no answer";
constexpr std::string_view kNoWindow = "couldn't open the sign-in window";
constexpr std::string_view kNotWritten = "couldn't write the sign-in answer";

// The parent id of a process whose parent has gone: it was handed to init.
constexpr long kInitId = 1;

// Writes all of `text`, retrying after interruptions and short writes.
bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

Ending failure(std::string_view message) {
  std::string line(message);
  // One line, whatever the platform's description holds.
  for (char& c : line)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  line += '\n';
  return Ending{1, "", std::move(line)};
}

Helper::Helper(EventLoop& loop, WebSession& session, Request request, ParentId parent_id)
    : loop_(loop), session_(session), request_(std::move(request)), parent_id_(std::move(parent_id)) {}

void Helper::watch() {
  loop_.on_stop_signal([this] { stop(); });
  parent_ = parent_id_();
  loop_.every(kParentCheck, [this] {
    if (parent_id_() != parent_) stop();
  });
  // Started by a process that ended before we could note it: nobody is left
  // to read the answer.
  if (parent_ == kInitId) stop();
}

void Helper::launch() {
  if (stopping_ || ended_ || started_) return;
  started_ = true;
  if (!session_.start(request_, [this](const Answer& answer) { complete(answer); }))
    end(failure(kNoWindow));
}

void Helper::stop() {
  if (stopping_ || ended_) return;
  stopping_ = true;
  if (started_) session_.cancel();
  loop_.after(kStopDelay, [this] { end(Ending{2, "", ""}); });
}

void Helper::complete(const Answer& answer) {
  if (answer.callback) {
    // Only an address of our own callback scheme is the answer, and only a
    // well-formed one, so that it stays one line on the output.
    const auto scheme = url_scheme(*answer.callback);
    if (scheme && *scheme == kCallbackScheme) {
      end(Ending{0, *answer.callback + '\n', ""});
    } else {
      end(failure(kNoAnswer));
    }
    return;
  }
  if (!answer.error) {
    end(failure(kNoAnswer));
  } else if (answer.error->user_cancelled) {
    end(Ending{2, "", ""});
  } else {
    end(failure(answer.error->description));
  }
}

void Helper::end(Ending ending) {
  if (ended_) return;
  ended_ = true;
  loop_.end(std::move(ending));
}

int finish(const std::optional<Ending>& ending, int out_fd, int err_fd) {
  const Ending e = ending ? *ending : failure(kNoAnswer);
  if (!write_all(out_fd, e.out)) {
    const Ending lost = failure(kNotWritten);
    write_all(err_fd, lost.err);
    return lost.status;
  }
  write_all(err_fd, e.err);
  return e.status;
}

}  // namespace login
