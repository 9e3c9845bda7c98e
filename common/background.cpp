/*
 * Starts tasks on named threads and hands back only the stop source, or an error text. Both public
 * spawns and the closures of named_spawn end in the same start; they differ in the thread's name
 * and in how much of the system's reason the caller gets to see.
 */
#include "common/background.hpp"

#include <utility>

#include "common/failure.hpp"
#include "common/thread.hpp"

namespace common::background {

namespace {

// The system's text when no thread can be started.
std::expected<std::stop_source, std::string> start(std::string name, Task task) {
  auto thread = Thread::start(std::move(name), std::move(task));
  if (!thread) return std::unexpected(std::move(thread.error()));
  return thread->stop_source();  // the thread is let go of here
}

std::expected<std::stop_source, std::string> start_explained(std::string name, Task task) {
  auto started = start(std::move(name), std::move(task));
  if (!started) return std::unexpected(failure_text("failed to spawn thread: ", started.error()));
  return started;
}

}  // namespace

std::expected<std::stop_source, std::string> spawn(Task task) {
  auto started = start(kJobThread, std::move(task));
  if (!started) return std::unexpected(std::string("failed to spawn thread"));
  return started;
}

std::expected<std::stop_source, std::string> spawn_explained(Task task) {
  return start_explained(kJobThread, std::move(task));
}

Spawn named_spawn(std::string name) {
  // The name is copied on each call, not moved, so one Spawn can start many tasks.
  return [name = std::move(name)](Task task) { return start_explained(name, std::move(task)); };
}

}  // namespace common::background
