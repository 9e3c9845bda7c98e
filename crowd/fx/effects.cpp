#include "crowd/fx/effects.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "common/saturate.hpp"

namespace fx {

namespace {

constexpr std::size_t kCapacity[kBuffers] = {kDropSlots, kSpotSlots, kFlyingShown, kFlyingShown, kFlyingShown};

constexpr float kGravity = 9.8f;
constexpr float kTwoPi = 2 * std::numbers::pi_v<float>;

bool valid(int64_t which) noexcept { return which >= 0 && which < kBuffers; }

// A spot slot is free unless its age is below the life; a NaN age (from a
// NaN time step) counts as free everywhere, so the live count stays true.
bool spot_free(const Spot& s) noexcept { return !(s.age < kSpotLife); }

// Writes the basis columns X, Y, Z and the origin o into one instance.
void put_instance(float* out, Vec3 X, Vec3 Y, Vec3 Z, Vec3 o) noexcept {
  out[0] = X.x, out[1] = Y.x, out[2] = Z.x, out[3] = o.x;
  out[4] = X.y, out[5] = Y.y, out[6] = Z.y, out[7] = o.y;
  out[8] = X.z, out[9] = Y.z, out[10] = Z.z, out[11] = o.z;
}

Vec3 cross(Vec3 a, Vec3 b) noexcept {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

Vec3 scaled(Vec3 a, float k) noexcept { return {a.x * k, a.y * k, a.z * k}; }

float length(Vec3 a) noexcept { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }

// The tumbling basis Rz(b) * Rx(a) at unit scale.
void tumbling(float* out, float a, float b, Vec3 o) noexcept {
  const float ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
  put_instance(out, {cb, sb, 0}, {-sb * ca, cb * ca, sa}, {sb * sa, -cb * sa, ca}, o);
}

// A basis whose -Z points along the velocity, X level where it can be.
void pointing(float* out, Vec3 v, Vec3 scale, Vec3 o) noexcept {
  const float speed = length(v);
  const Vec3 Z = speed < 1e-6f ? Vec3{0, 0, -1} : scaled(v, -1 / speed);
  const Vec3 up = std::abs(Z.y) > 0.999f ? Vec3{0, 0, 1} : Vec3{0, 1, 0};
  Vec3 X = cross(up, Z);
  X = scaled(X, 1 / length(X));
  const Vec3 Y = cross(Z, X);
  put_instance(out, scaled(X, scale.x), scaled(Y, scale.y), scaled(Z, scale.z), o);
}

}  // namespace

int64_t Effects::capacity(int64_t which) noexcept {
  return static_cast<int64_t>(which == 0 ? kDropSlots : which == 1 ? kSpotSlots : kFlyingShown);
}

void Effects::allocate() {
  if (!drops_.empty()) return;
  drops_.assign(kDropSlots, Drop{});
  spots_.assign(kSpotSlots, Spot{});
  for (int i = 0; i < kBuffers; ++i) buffers_[i].assign(kCapacity[i] * kInstanceFloats, 0.0f);
}

void Effects::setup(std::shared_ptr<const sim::Ground> world) {
  world_ = std::move(world);
  allocate();
}

float Effects::ground(const sim::Ground* world, float x, float z) const {
  return world != nullptr ? world->height(x, z) : kNoGround;
}

void Effects::spill(Vec3 at, Vec3 from, bool has_from, float amount, bool head) {
  allocate();
  float dx, dz;
  if (has_from) {
    dx = at.x - from.x;
    dz = at.z - from.z;
  } else {
    dx = random_() - 0.5f;
    dz = random_() - 0.5f;
  }
  float len = std::hypot(dx, dz);
  if (len == 0) len = 1;
  dx /= len;
  dz /= len;

  // A NaN amount stays NaN through the clamp and converts to no drops.
  float count = std::clamp(amount * 0.5f + 4, 5.0f, 26.0f);
  if (head) count *= 1.3f;
  const uint64_t n = common::saturate_round<uint64_t>(count);
  spilled_ += n;

  for (uint64_t i = 0; i < n; ++i) {
    Drop& d = drops_[next_drop_];
    next_drop_ = (next_drop_ + 1) % kDropSlots;
    if (!d.alive) ++live_drops_;
    d.x = at.x + (random_() - 0.5f) * 0.12f;
    d.y = at.y + (random_() - 0.5f) * 0.12f;
    d.z = at.z + (random_() - 0.5f) * 0.12f;
    const float speed = random_() * 1.8f + 0.6f;
    const float side = (random_() - 0.5f) * 1.4f;
    d.vx = speed * (dx - side * dz);
    d.vz = speed * (dz + side * dx);
    d.vy = random_() * 1.6f + 0.4f;
    d.size = random_() * 0.9f + 0.5f;
    d.alive = true;
  }
}

void Effects::launch(int64_t id, int64_t kind, Vec3 p, Vec3 v, float gravity) {
  allocate();
  Flying f;
  f.x = p.x, f.y = p.y, f.z = p.z;
  f.vx = v.x, f.vy = v.y, f.vz = v.z;
  f.gravity = gravity;
  f.kind = static_cast<uint8_t>(std::clamp<int64_t>(kind, 0, 2));
  flying_.insert_or_assign(id, f);
}

bool Effects::end(int64_t id) { return flying_.erase(id) != 0; }

std::vector<float> Effects::finish(int64_t id) {
  const auto it = flying_.find(id);
  if (it == flying_.end()) return {};
  const Flying f = it->second;
  flying_.erase(it);
  return {f.x, f.y, f.z, f.vx, f.vy, f.vz, static_cast<float>(f.kind)};
}

void Effects::step(float dt, float lifetime) {
  allocate();
  // A frame time that is no time at all moves nothing: taken as it came, a
  // NaN or infinite one would leave every drop and object without a place
  // (never landing, never expiring) and a negative one would run them back.
  if (!(dt >= 0) || !std::isfinite(dt)) dt = 0;
  // Held for the whole step, whatever the ground does meanwhile.
  const std::shared_ptr<const sim::Ground> world = world_;
  step_flying(world.get(), dt, lifetime);
  step_drops(world.get(), dt);
  step_spots(dt);
}

void Effects::step_flying(const sim::Ground* world, float dt, float lifetime) {
  std::size_t drawn[3] = {0, 0, 0};
  const float too_old = lifetime + 1;
  for (auto it = flying_.begin(); it != flying_.end();) {
    Flying& f = it->second;
    f.vy -= f.gravity * dt;
    f.x += f.vx * dt;
    f.y += f.vy * dt;
    f.z += f.vz * dt;
    f.age += dt;
    const float h = ground(world, f.x, f.z);
    if (f.y < h) f.y = h + 0.05f;
    if (f.age > too_old) {
      // Erasing keeps the order of the others: every object is still
      // visited once.
      it = flying_.erase(it);
      continue;
    }
    const std::size_t k = f.kind;
    if (drawn[k] < kFlyingShown) {
      float* out = buffers_[2 + k].data() + drawn[k] * kInstanceFloats;
      const Vec3 o{f.x, f.y, f.z};
      if (k == 0) {
        // The spin only advances while the object is drawn.
        f.spin_a += 12 * dt;
        f.spin_b += 7 * dt;
        tumbling(out, f.spin_a, f.spin_b, o);
      } else {
        const Vec3 scale = k == 1 ? Vec3{1, 1, 1} : Vec3{2.2f, 2.2f, 2.5f};
        pointing(out, {f.vx, f.vy, f.vz}, scale, o);
      }
      ++drawn[k];
    }
    ++it;
  }
  for (std::size_t k = 0; k < 3; ++k) shown_[2 + k] = drawn[k];
}

void Effects::step_drops(const sim::Ground* world, float dt) {
  shown_[0] = 0;
  if (live_drops_ == 0) return;
  float* buf = buffers_[0].data();
  std::size_t drawn = 0;
  for (Drop& d : drops_) {
    if (!d.alive) continue;
    d.vy -= kGravity * dt;
    d.x += d.vx * dt;
    d.y += d.vy * dt;
    d.z += d.vz * dt;
    const float g = ground(world, d.x, d.z);
    if (g >= d.y) {
      d.alive = false;
      --live_drops_;
      if (random_() < 0.55f) {
        Spot& s = spots_[next_spot_];
        next_spot_ = (next_spot_ + 1) % kSpotSlots;
        if (spot_free(s)) ++live_spots_;
        s.x = d.x;
        s.y = g + 0.015f;
        s.z = d.z;
        s.size = d.size * 0.05f + 0.03f + random_() * 0.03f;
        s.angle = random_() * kTwoPi;
        s.age = 0;
      }
      continue;
    }
    // Stretched upright by the vertical speed, at most threefold.
    const float tall = d.size * (1 + std::min(std::abs(d.vy) * 0.25f, 2.0f));
    put_instance(buf + drawn * kInstanceFloats, {d.size, 0, 0}, {0, tall, 0}, {0, 0, d.size}, {d.x, d.y, d.z});
    ++drawn;
  }
  shown_[0] = drawn;
}

void Effects::step_spots(float dt) {
  shown_[1] = 0;
  if (live_spots_ == 0) return;
  float* buf = buffers_[1].data();
  std::size_t drawn = 0;
  for (Spot& s : spots_) {
    if (spot_free(s)) continue;
    s.age += dt;
    if (spot_free(s)) {
      --live_spots_;
      continue;
    }
    // Fades in over the first 1/8 s, shrinks to 3/4 over the last 6 s.
    const float k = std::min(s.age * 8, 1.0f) * (0.75f + 0.25f * std::min((kSpotLife - s.age) / 6, 1.0f)) * s.size;
    const float c = std::cos(s.angle), sn = std::sin(s.angle);
    put_instance(buf + drawn * kInstanceFloats, {k * c, 0, -k * sn}, {0, 1, 0}, {0.85f * k * sn, 0, 0.85f * k * c},
                 {s.x, s.y, s.z});
    ++drawn;
  }
  shown_[1] = drawn;
}

std::vector<float> Effects::buffer(int64_t which) const {
  const std::span<const float> v = view(which);
  return {v.begin(), v.end()};
}

std::span<const float> Effects::view(int64_t which) const noexcept {
  if (!valid(which)) return {};
  return buffers_[static_cast<std::size_t>(which)];
}

int64_t Effects::shown(int64_t which) const noexcept {
  return valid(which) ? static_cast<int64_t>(shown_[static_cast<std::size_t>(which)]) : 0;
}

Stats Effects::stats() const noexcept {
  Stats s;
  s.in_flight = static_cast<int64_t>(flying_.size());
  s.drops = static_cast<int64_t>(live_drops_);
  s.spots = static_cast<int64_t>(live_spots_);
  s.spilled = static_cast<int64_t>(std::min<uint64_t>(spilled_, std::numeric_limits<int64_t>::max()));
  return s;
}

}  // namespace fx
