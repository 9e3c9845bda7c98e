#include "common/background.hpp"

#include <stop_token>
#include <utility>

#include "common/thread.hpp"

namespace common::background {

namespace {

// The system's text when no thread can be started.
std::expected<void, std::string> start(std::function<void()> task) {
  auto thread = Thread::start({}, [task = std::move(task)](std::stop_token) { task(); });
  if (!thread) return std::unexpected(std::move(thread.error()));
  return {};  // let go of here
}

}  // namespace

std::expected<void, std::string> spawn(std::function<void()> task) {
  if (auto started = start(std::move(task)); !started) return std::unexpected(std::string("failed to spawn thread"));
  return {};
}

std::expected<void, std::string> spawn_explained(std::function<void()> task) {
  if (auto started = start(std::move(task)); !started) return std::unexpected("failed to spawn thread: " + started.error());
  return {};
}

}  // namespace common::background
