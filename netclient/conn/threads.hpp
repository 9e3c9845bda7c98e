// The network client's own threads ("zelk-net", "zelk-boot",
// "zelk-restart"): started with a name and a stop token, and let go of
// without waiting when their owner goes, so that the engine's main thread
// never waits for the network. A thread let go of is not detached: it is
// kept in a process-wide list, joined once it has ended, and at the latest
// asked to stop and joined when the library unloads (or the process ends),
// so that no thread runs code of an unloaded library.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

namespace conn {

class Thread {
 public:
  using Body = std::function<void(std::stop_token)>;

  // Starts `body` on a new thread named `name` (at most 15 bytes are
  // kept). The body should return soon after its stop token is stopped;
  // an exception that escapes it is absorbed. Fails with the system's text
  // when no thread can be started.
  static std::expected<Thread, std::string> start(std::string name, Body body);

  Thread(Thread&&) noexcept;
  Thread& operator=(Thread&&) noexcept;
  // Lets go of the thread without waiting (see the top of this file).
  ~Thread();

  // Asks the body to stop; does not wait.
  void request_stop() noexcept;
  // True once the body has returned.
  bool done() const noexcept;

  struct State;

 private:
  explicit Thread(std::unique_ptr<State> state) noexcept;
  std::unique_ptr<State> state_;
};

// Asks every thread that was let go of and is still running to stop, and
// waits until all of them have ended. Runs by itself when the library
// unloads; callable at any time (tests call it). Threads started later are
// kept as before.
void end_background_threads() noexcept;

// The threads let go of that have not been joined yet (ended ones are
// joined whenever another thread is let go of, and here).
std::size_t background_threads() noexcept;

}  // namespace conn
