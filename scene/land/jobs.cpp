#include "scene/land/jobs.hpp"

#include <utility>

#include "common/background.hpp"

namespace scene::land {

Jobs::Jobs() : Jobs(common::background::spawn) {}

Jobs::Jobs(Spawn spawn) : spawn_(std::move(spawn)) {}

Jobs::~Jobs() {
  for (Job& j : jobs_) j.stop.request_stop();
}

std::expected<void, std::string> Jobs::start(std::string name, Work work) {
  auto channel = std::make_shared<Channel>();
  auto started = spawn_([channel, work = std::move(work)](std::stop_token stop) mutable {
    std::optional<Grids> result;
    try {
      result = work(stop);
    } catch (...) {
      result.reset();
    }
    work = nullptr;  // the job's inputs go before its result is announced
    if (stop.stop_requested()) result.reset();
    // When the owner has gone, only this thread holds the channel, and the
    // result goes with it.
    channel->push(std::move(result));
  });
  if (!started) return std::unexpected(started.error());
  jobs_.push_back({std::move(name), std::move(channel), std::move(*started), std::nullopt});
  return {};
}

bool Jobs::busy(std::string_view name) const {
  for (const Job& j : jobs_)
    if (j.name == name) return true;
  return false;
}

std::vector<Jobs::Job>::iterator Jobs::oldest(std::string_view name) {
  for (auto it = jobs_.begin(); it != jobs_.end(); ++it)
    if (it->name == name) return it;
  return jobs_.end();
}

Jobs::Ready Jobs::ready(std::string_view name) {
  const auto it = oldest(name);
  if (it == jobs_.end()) return {};
  if (!it->result) {
    std::optional<std::optional<Grids>> got = it->channel->try_pop();
    if (!got) return {State::Running, nullptr};
    if (!*got) {
      jobs_.erase(it);
      return {State::Failed, nullptr};
    }
    it->result = std::move(**got);
  }
  return {State::Ready, &*it->result};
}

void Jobs::release(std::string_view name) {
  const auto it = oldest(name);
  if (it != jobs_.end() && it->result) jobs_.erase(it);
}

Jobs::Taken Jobs::take(std::string_view name) {
  const Ready found = ready(name);
  if (found.state != State::Ready) return {found.state, std::nullopt};
  const auto it = oldest(name);
  Taken taken{State::Ready, std::move(it->result)};
  jobs_.erase(it);
  return taken;
}

}  // namespace scene::land
