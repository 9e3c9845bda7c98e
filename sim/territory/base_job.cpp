#include "sim/territory/base_job.hpp"

#include <algorithm>
#include <utility>

#include "common/failure.hpp"
#include "sim/world/scatter.hpp"
#include "tables/tables.hpp"

namespace territory {

BaseSlot::BaseSlot(unsigned workers, JobThreads::Spawn spawn) : workers_(workers), jobs_(std::move(spawn)) {}

BaseSlot::~BaseSlot() {
  jobs_.stop_all();
  jobs_.wait();
}

bool BaseSlot::start(std::shared_ptr<const BaseSource> source, BaseParams params) {
  if (!source) return false;
  params.size = std::clamp(params.size, kBaseMinSize, kBaseMaxSize);
  auto mailbox = std::make_shared<Mailbox>();
  const unsigned workers = workers_ != 0 ? workers_ : job_workers();
  // The slot's lock is held while the job starts, so that two starts cannot
  // cross: the latest job started is the one whose mailbox the slot holds.
  const std::lock_guard lock(mutex_);
  const bool started = jobs_.start([source = std::move(source), params = std::move(params), mailbox,
                                    workers](std::stop_token stop) {
    struct Close {
      Mailbox& box;
      ~Close() { box.ended.store(true, std::memory_order_release); }
    } close{*mailbox};
    try {
      common::fault_point("map base");
      std::optional<std::vector<uint8_t>> bytes = render_base(*source, params, workers, stop);
      if (bytes && !stop.stop_requested()) mailbox->channel.push(BaseImage{params.size, std::move(*bytes)});
    } catch (...) {
      // Said before the mailbox closes; a stopped job says nothing.
      if (!stop.stop_requested()) mailbox->error = common::current_failure();
    }
  });
  if (started) {
    current_ = std::move(mailbox);
    given_back_.reset();
  } else {
    retry_.failed({});
  }
  return started;
}

std::optional<BaseImage> BaseSlot::take() {
  const std::lock_guard lock(mutex_);
  if (given_back_) return std::exchange(given_back_, std::nullopt);
  if (!current_) return std::nullopt;
  if (std::optional<BaseImage> image = current_->channel.try_pop()) {
    current_.reset();
    retry_.succeeded();
    return image;
  }
  if (current_->ended.load(std::memory_order_acquire)) {
    // The result may have been sent just before the flag was raised.
    std::optional<BaseImage> late = current_->channel.try_pop();
    if (late) {
      retry_.succeeded();
    } else if (!current_->error.empty()) {
      failure_ = retry_.failed(std::move(current_->error));
    }
    current_.reset();
    return late;
  }
  return std::nullopt;
}

common::FailureNote BaseSlot::take_failure() {
  const std::lock_guard lock(mutex_);
  return std::exchange(failure_, {});
}

void BaseSlot::give_back(BaseImage image) {
  const std::lock_guard lock(mutex_);
  if (!current_) given_back_ = std::move(image);
}

BaseSlot& map_base() {
  // What the jobs read is made before the slot, so that it outlives the
  // slot, whose end waits for the jobs.
  tables::tables();
  (void)*world::scatter::TABLE;
  static BaseSlot slot;
  return slot;
}

}  // namespace territory
