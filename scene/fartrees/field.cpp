#include "scene/fartrees/field.hpp"

#include <cmath>
#include <new>
#include <type_traits>

#include "common/failure.hpp"

namespace scene::fartrees {

// A finished build is taken by moves alone, so that it never goes missing
// between its job and its owner for want of memory.
static_assert(std::is_nothrow_move_constructible_v<Built> && std::is_nothrow_move_assignable_v<Built>);

std::optional<Field::World> Field::of(std::shared_ptr<const world::WorldGen> gen) {
  if (!gen) return std::nullopt;
  const WorldTag tag{gen->seed, gen->level};
  // The view and the generator it reads live and go together.
  struct Held {
    std::shared_ptr<const world::WorldGen> gen;
    GenTerrain view;
  };
  auto held = std::make_shared<const Held>(Held{gen, GenTerrain(*gen)});
  return World{std::shared_ptr<const Terrain>(held, &held->view), tag};
}

void Field::set_impostors(double inner, double move_by) {
  inner_ = inner;
  move_by_ = move_by;
  last_.reset();
}

std::expected<bool, common::FailureNote> Field::update(double x, double z) {
  if (!world_) return false;
  ready();  // a build that failed is noticed here, and tried again once the retry allows
  if (busy()) return false;
  if (last_) {
    const double ex = x - last_->first;
    const double ez = z - last_->second;
    if (move_by_ > std::sqrt(ex * ex + ez * ez)) return false;
  }
  if (!retry_.ready()) return false;
  std::expected<void, std::string> started;
  try {
    // A grid made for another world is not handed on: the build makes this
    // world's own.
    std::shared_ptr<const Kinds> kept = kinds_ && kinds_->world == world_->tag ? kinds_ : nullptr;
    started = job_.start([terrain = world_->terrain, tag = world_->tag, kept = std::move(kept), grid = grid_, x, z,
                          inner = inner_](std::stop_token stop) -> std::expected<Result, std::string> {
      common::fault_point("far trees");
      std::shared_ptr<const Kinds> kinds = kept;
      // A stopped grid throws common::Stopped; the job drops whatever a
      // stopped build made, and says nothing of it.
      if (!kinds) kinds = std::make_shared<const Kinds>(fartrees::kinds(*terrain, tag, grid, stop));
      Built built = build(*terrain, *kinds, x, z, inner, stop);
      return Result{std::move(kinds), std::move(built)};
    });
  } catch (const std::bad_alloc& e) {
    // This thread ran short making the job: a failed start, as a refused
    // thread is (and tried again as one is); any other failure would come
    // again every time.
    if (!common::is_shortage(e)) throw;
    started = std::unexpected(common::current_failure());
  }
  if (!started) {
    last_.reset();  // built again once the retry allows, wherever the camera is
    return std::unexpected(retry_.failed(std::move(started.error())));
  }
  // Kept only now that its build runs: a build that could not start comes
  // with the camera still.
  last_ = {x, z};
  return true;
}

const Built* Field::ready() {
  if (!finished_) {
    Job::Taken taken = job_.take();
    if (taken.state == Job::State::Failed && !taken.error.empty()) {
      failure_ = retry_.failed(std::move(taken.error));
      last_.reset();  // an update builds again, wherever the camera is
    }
    if (taken.state != Job::State::Ready) return nullptr;
    retry_.succeeded();
    kinds_ = std::move(taken.result->kinds);
    finished_ = std::move(taken.result->built);
  }
  return &*finished_;
}

std::optional<Built> Field::take() {
  if (!ready()) return std::nullopt;
  std::optional<Built> built = std::move(finished_);
  release();
  return built;
}

}  // namespace scene::fartrees
