// The frame step: battle, classification, bucket growth, instance writing
// and upload for both crowds, with the timings of each phase.
#include <algorithm>
#include <chrono>
#include <numeric>

#include "crowd/crowd/crowd.hpp"

namespace crowd {

namespace {

using Clock = std::chrono::steady_clock;

// Microseconds between two readings: (whole seconds + nanoseconds / 1e9) x 1e6.
double micros(Clock::time_point from, Clock::time_point to) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count();
  const auto whole = ns / 1'000'000'000;
  const auto rest = ns % 1'000'000'000;
  return (static_cast<double>(whole) + static_cast<double>(rest) / 1e9) * 1e6;
}

// The 64-bit start value makes the whole addition run in 64 bits; a plain 0 would add up in int.
uint64_t sum(std::span<const uint32_t> counts) {
  return std::accumulate(counts.begin(), counts.end(), uint64_t{0});
}

// Grows every bucket below `bound` whose count outgrew it.
void grow(Buckets& buckets, std::span<const uint32_t> counts, std::size_t bound, uint32_t floor) {
  // The bound may exceed neither counts nor the buckets; frame() passes the smaller of the two
  // sizes.
  for (std::size_t i = 0; i < bound; ++i)
    if (counts[i] > buckets.capacity(i)) buckets.grow(i, grown_capacity(counts[i], floor));
}

// Sends the buffers with instances and sets every allocated bucket's visible
// count (also 0, to hide what an earlier frame left).
void upload(Buckets& buckets, std::span<const uint32_t> counts, std::size_t bound) {
  for (std::size_t i = 0; i < bound; ++i) {
    // After grow() a bucket still at capacity 0 has a count of 0, so there is nothing to send or
    // hide.
    if (buckets.capacity(i) == 0) continue;
    if (counts[i] > 0) buckets.send(i);
    buckets.show(i, counts[i]);
  }
}

}  // namespace

uint32_t grown_capacity(uint32_t need, uint32_t floor) noexcept {
  // Half as much again is kept spare, so that a slowly rising count does not regrow its bucket
  // each frame. The sum is 64-bit because it can pass 32 bits: a need of 100 gives 150, while
  // 3,000,000,000 gives 4,500,000,000 and is cut to 4,294,967,295.
  const uint64_t want = uint64_t{need} + need / 2;
  return static_cast<uint32_t>(std::clamp<uint64_t>(want, floor, UINT32_MAX));
}

FrameStats Crowd::frame(float dt, Vec3 cam, std::span<const float> planes, Buckets& people,
                        Buckets& soldiers) {
  FrameStats stats;
  const Clock::time_point start = Clock::now();

  // Four floats make one plane and an incomplete last group is dropped, so 26 floats give 6
  // planes. Both classify calls below read this list.
  planes_.clear();
  for (std::size_t i = 0; i + 4 <= planes.size(); i += 4)
    planes_.push_back({planes[i], planes[i + 1], planes[i + 2], planes[i + 3]});

  if (people.size() > 0 && people_renderer_) {
    people::Renderer& r = *people_renderer_;
    const std::span<const people::Person> persons = people_state_.persons();
    r.classify(persons, {cam.x, cam.y, cam.z}, planes_);
    const std::span<const uint32_t> counts = r.counts();
    const std::size_t bound = std::min(people.size(), counts.size());
    grow(people, counts, bound, kPeopleFloor);
    // The views are fetched after grow(), so that write() gets the buffers at their new size. The
    // soldiers refill the same list further down.
    views_.clear();
    for (std::size_t i = 0; i < people.size(); ++i) views_.push_back(people.buffer(i));
    r.write(persons, impostor_clips_, views_);
    upload(people, counts, bound);
    stats.people_n = persons.size();
    stats.people_per_lod = r.per_level();
    stats.people_drawn = sum(r.per_level());
    stats.people_casters = r.casters();
  }
  stats.people_bent = people_renderer_ ? people_renderer_->bent() : 0;

  // A running battle supplies the figures itself; without one they come from the soldier feed. The
  // step is capped so that a long frame cannot move the battle by more than kMaxStep.
  if (battle_) battle_->step(soldier_clips_, soldier_renderer_.variants(), std::min(dt, kMaxStep));
  const std::span<const soldiers::Figure> figures = battle_ ? battle_->figures() : soldier_feed_.figures();
  // The first phase ends here and so includes the whole people pass, not just the battle step.
  const Clock::time_point simulated = Clock::now();

  soldier_renderer_.classify(figures, {cam.x, cam.y, cam.z}, planes_);
  const Clock::time_point culled = Clock::now();

  const std::span<const uint32_t> counts = soldier_renderer_.counts();
  const std::size_t bound = std::min(soldiers.size(), counts.size());
  grow(soldiers, counts, bound, kSoldierFloor);
  views_.clear();
  for (std::size_t i = 0; i < soldiers.size(); ++i) views_.push_back(soldiers.buffer(i));
  soldier_renderer_.write(figures, soldier_clips_, views_);
  const Clock::time_point written = Clock::now();

  upload(soldiers, counts, bound);
  const Clock::time_point end = Clock::now();

  // Neighbouring phases share a clock reading, so the four add up to the total apart from
  // rounding.
  stats.sim_us = micros(start, simulated);
  stats.cull_us = micros(simulated, culled);
  stats.write_us = micros(culled, written);
  stats.upload_us = micros(written, end);
  stats.total_us = micros(start, end);
  stats.soldiers = figures.size();
  stats.drawn = sum(soldier_renderer_.per_lod());
  stats.casters = soldier_renderer_.casters();
  stats.per_lod = soldier_renderer_.per_lod();
  if (battle_) {
    const std::array<uint32_t, 3> states = battle_->states();
    stats.marching = states[0];
    stats.holding = states[1];
    stats.fallen = states[2];
  } else {
    stats.fallen = soldier_feed_.dead();
  }
  return stats;
}

}  // namespace crowd
