#include "common/background.hpp"

#include <stop_token>
#include <utility>

#include "common/thread.hpp"

namespace common::background {

std::expected<void, std::string> spawn(std::function<void()> task) {
  auto thread = Thread::start({}, [task = std::move(task)](std::stop_token) { task(); });
  if (!thread) return std::unexpected(std::string("failed to spawn thread"));
  return {};  // let go of here
}

}  // namespace common::background
