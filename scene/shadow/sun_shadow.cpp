#include "scene/shadow/sun_shadow.hpp"

#include <type_traits>
#include <utility>

#include "common/failure.hpp"

namespace scene::sunshadow {

// A finished bake is taken by moves alone, so that it never goes missing
// between its job and `last` for want of memory.
static_assert(std::is_nothrow_move_constructible_v<Bake> && std::is_nothrow_move_assignable_v<Bake>);

void SunShadow::set_heights(std::vector<float> heights, uint64_t n, double step) {
  heights_ = std::make_shared<const std::vector<float>>(std::move(heights));
  n_ = n;
  step_ = step;
}

std::expected<void, common::FailureNote> SunShadow::start(const Light& light, double out_step) {
  poll();  // a failed bake does not hold the next one back
  if (job_.busy() || n_ < 2) return {};
  auto started = job_.start([heights = heights_, n = n_, step = step_, light, out_step,
                             grid = grid_](std::stop_token stop) -> std::expected<Bake, std::string> {
    common::fault_point("sun shadow");
    return bake(*heights, n, step, light, out_step, grid, stop);
  });
  if (!started) return std::unexpected(retry_.failed(std::move(started.error())));
  return {};
}

bool SunShadow::take() {
  Job::Taken taken = job_.take();
  if (taken.state == Job::State::Failed && !taken.error.empty()) failure_ = retry_.failed(std::move(taken.error));
  if (taken.state != Job::State::Ready) return false;
  retry_.succeeded();
  last_ = std::move(taken.result);
  return true;
}

void SunShadow::poll() {
  Job::Taken taken = job_.poll_failure();
  if (taken.state == Job::State::Failed && !taken.error.empty()) failure_ = retry_.failed(std::move(taken.error));
}

}  // namespace scene::sunshadow
