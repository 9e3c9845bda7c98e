#include "common/background.hpp"

#include <utility>

#include "common/thread.hpp"

namespace common::background {

namespace {

// The system's text when no thread can be started.
std::expected<std::stop_source, std::string> start(Task task) {
  auto thread = Thread::start({}, std::move(task));
  if (!thread) return std::unexpected(std::move(thread.error()));
  return thread->stop_source();  // the thread is let go of here
}

}  // namespace

std::expected<std::stop_source, std::string> spawn(Task task) {
  auto started = start(std::move(task));
  if (!started) return std::unexpected(std::string("failed to spawn thread"));
  return started;
}

std::expected<std::stop_source, std::string> spawn_explained(Task task) {
  auto started = start(std::move(task));
  if (!started) return std::unexpected("failed to spawn thread: " + started.error());
  return started;
}

}  // namespace common::background
