#include "scene/land/jobs.hpp"

#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <utility>

#include "common/background.hpp"
#include "common/failure.hpp"

namespace scene::land {

// A finished bake is taken by moves alone, so that a result never goes
// missing between its job and its owner for want of memory.
static_assert(std::is_nothrow_move_constructible_v<Grids> && std::is_nothrow_move_assignable_v<Grids>);

Jobs::Jobs() : Jobs(common::background::named_spawn("zelk-land")) {}

Jobs::Jobs(Spawn spawn) : spawn_(std::move(spawn)) {}

Jobs::~Jobs() {
  for (Job& j : jobs_) j.stop.request_stop();
}

std::expected<void, common::FailureNote> Jobs::start(std::string name, Work work, uint32_t tag) {
  // Room for the job's record comes before the job: a start that ran out of
  // memory once its thread ran would leave a bake nobody collects, and the
  // call failing as if none had started.
  if (jobs_.size() == jobs_.capacity()) jobs_.reserve(std::max<std::size_t>(4, 2 * jobs_.capacity()));
  auto slot = std::make_shared<Slot>();
  auto started = spawn_([slot, work = std::move(work)](std::stop_token stop) mutable {
    std::expected<Grids, std::string> made = common::run_work<Grids>(work, stop);
    // When the owner has gone, only this thread holds the slot, and the
    // outcome goes with it.
    const std::lock_guard lock(slot->mutex);
    slot->outcome.emplace(std::move(made));
  });
  if (!started) return std::unexpected(retry_.failed(std::move(started.error())));
  jobs_.push_back({std::move(name), std::move(slot), std::move(*started), std::nullopt, tag});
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
    std::optional<std::expected<Grids, std::string>> got;
    {
      const std::lock_guard lock(it->slot->mutex);
      got = std::exchange(it->slot->outcome, std::nullopt);
    }
    if (!got) return {State::Running, nullptr, {}, it->tag};
    if (!*got) {
      Ready failed{State::Failed, nullptr, std::move(got->error()), it->tag};
      if (!failed.error.empty()) {
        common::FailureNote note = retry_.failed(std::move(failed.error));
        failed.error = std::move(note.why);
        failed.times = note.times;
        failed.told = note.told;
      }
      jobs_.erase(it);
      return failed;
    }
    retry_.succeeded();
    it->result = std::move(**got);
  }
  return {State::Ready, &*it->result, {}, it->tag};
}

void Jobs::release(std::string_view name) {
  const auto it = oldest(name);
  if (it != jobs_.end() && it->result) jobs_.erase(it);
}

Jobs::Taken Jobs::take(std::string_view name) {
  Ready found = ready(name);
  if (found.state != State::Ready) {
    return {found.state, std::nullopt, std::move(found.error), found.tag, found.times, found.told};
  }
  const auto it = oldest(name);
  Taken taken{State::Ready, std::move(it->result), {}, it->tag};
  jobs_.erase(it);
  return taken;
}

}  // namespace scene::land
