#include "scene/land/jobs.hpp"

#include <utility>

#include "common/background.hpp"

namespace scene::land {

Jobs::Jobs() : Jobs(common::background::spawn) {}

Jobs::Jobs(Spawn spawn) : spawn_(std::move(spawn)) {}

std::expected<void, std::string> Jobs::start(std::string name, Work work) {
  auto channel = std::make_shared<Channel>();
  auto started = spawn_([channel, work = std::move(work)]() mutable {
    std::optional<Grids> result;
    try {
      result = work();
    } catch (...) {
      result.reset();
    }
    work = nullptr;  // the job's inputs go before its result is announced
    // When the owner has gone, only this thread holds the channel, and the
    // result goes with it.
    channel->push(std::move(result));
  });
  if (!started) return std::unexpected(started.error());
  jobs_.push_back({std::move(name), std::move(channel)});
  return {};
}

bool Jobs::busy(std::string_view name) const {
  for (const Job& j : jobs_)
    if (j.name == name) return true;
  return false;
}

Jobs::Taken Jobs::take(std::string_view name) {
  for (auto it = jobs_.begin(); it != jobs_.end(); ++it) {
    if (it->name != name) continue;
    std::optional<std::optional<Grids>> got = it->channel->try_pop();
    if (!got) return {State::Running, std::nullopt};
    jobs_.erase(it);
    if (!*got) return {State::Failed, std::nullopt};
    return {State::Ready, std::move(*got)};
  }
  return {};
}

}  // namespace scene::land
