/*
 * Bends a body under hits and strikes. A hit adds velocity to a set of damped springs, step
 * integrates them until they settle, and bend reads out their positions. swing computes the bend
 * of a strike from its progress alone, and the two can be summed. packed squeezes a bend into
 * three floats and unpacked restores it. bend_point applies a bend to one point and its direction,
 * joint by joint.
 */
#include "crowd/people/recoil.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "common/saturate.hpp"

namespace recoil {

namespace {

float clampf(float x, float lo, float hi) { return std::min(std::max(x, lo), hi); }

float smoothstep(float x) {
  const float t = clampf(x, 0.0f, 1.0f);
  return (3.0f - 2.0f * t) * t * t;
}

// The unit vector of v, or zero when it is not longer than 0.0001 (or is
// not finite, which would otherwise leave NaN in the springs for good).
Vec2 unit(Vec2 v) {
  const float len = std::hypot(v.x, v.z);
  if (!(len > 0.0001f) || !std::isfinite(len)) return {};
  return {v.x / len, v.z / len};
}

// One signed byte of a packed word: v limited to -1..1, times 127, rounded
// half away from zero, stored as q + 128 (NaN stores 0 as 128).
uint32_t quantise(float v) {
  const float c = clampf(v, -1.0f, 1.0f);
  const int q = common::saturate_round<int>(static_cast<double>(c) * 127.0);
  // Stored bytes run from 1 to 255, never 0, so a word built from them cannot be 0 and 0 is free
  // to mean no data. For example 0.5 becomes 64 + 128 = 192.
  return static_cast<uint32_t>(std::clamp(q, -127, 127) + 128);
}

float dequantise(uint32_t byte) { return static_cast<float>(std::clamp(static_cast<int>(byte) - 128, -127, 127)) / 127.0f; }

// Three bytes stay below 2^24, where a float holds whole numbers exactly.
float word(uint32_t a, uint32_t b, uint32_t c) { return static_cast<float>(a | b << 8 | c << 16); }

struct Profile {
  float lean, nod, arm, stagger, crouch, push;
};
constexpr Profile kSoftProfile{7.5f, 13.0f, 5.0f, 0.32f, 2.0f, 0.9f};
constexpr Profile kHardProfile{12.0f, 9.0f, 12.0f, 0.17f, 5.5f, 5.0f};

// 1/240 s, the longest substep until step reaches its cap of 32.
constexpr float kSubstep = 0.0041666667f;

// Damped springs integrated semi-implicitly: velocity first, then position.
void spring(float& x, float& v, float a, float h) {
  // The position uses the velocity just updated; this order keeps the springs stable at these step
  // sizes.
  v += a * h;
  x += v * h;
}

// Progress marks: w ends the wind-up, h the stroke, and the return runs from q to 1. They must
// satisfy 0 < w < h and q < 1, because swing divides by the gaps. The columns tb, lb and cw scale
// the wind-up, while tt, lt, cb and st scale the stroke.
struct SwingRow {
  float w, h, q, tb, tt, lb, lt, cw, cb, st;
};
constexpr SwingRow kSwings[5] = {
    {0.25f, 0.45f, 0.55f, 0.22f, 0.5f, 0.04f, 0.18f, 0.04f, 0.1f, 0.16f},   // punch
    {0.32f, 0.55f, 0.6f, 0.3f, 0.68f, 0.12f, 0.38f, 0.08f, 0.26f, 0.3f},    // club
    {0.35f, 0.6f, 0.62f, 0.2f, 0.42f, 0.16f, 0.5f, 0.05f, 0.28f, 0.26f},    // swing
    {0.35f, 0.6f, 0.62f, 0.32f, 0.66f, 0.18f, 0.46f, 0.05f, 0.14f, 0.28f},  // throw
    {0.2f, 0.42f, 0.55f, 0.14f, 0.38f, 0.06f, 0.3f, 0.1f, 0.2f, 0.36f},     // thrust
};

Vec3 sub(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 add(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }

// Rodrigues rotation of v about k, with c and s the cosine and sine of the angle. k must have unit
// length.
Vec3 rotate(Vec3 v, Vec3 k, float c, float s) {
  const Vec3 kxv{k.y * v.z - k.z * v.y, k.z * v.x - k.x * v.z, k.x * v.y - k.y * v.x};
  const float kv = k.x * v.x + k.y * v.y + k.z * v.z;
  const float m = kv * (1.0f - c);
  return {v.x * c + kxv.x * s + k.x * m, v.y * c + kxv.y * s + k.y * m, v.z * c + kxv.z * s + k.z * m};
}

}  // namespace

// Angles beyond the scale of their byte (0.9, or 1.2 for the arm) are cut to it. The third word is
// 0 when crouch, stumble and step are all negligible.
std::array<float, 3> Bend::packed() const noexcept {
  std::array<float, 3> w;
  w[0] = word(quantise(lean_x / 0.9f), quantise(lean_z / 0.9f), quantise(twist / 0.9f));
  w[1] = word(quantise(nod_x / 0.9f), quantise(nod_z / 0.9f), quantise(arm / 1.2f));
  const bool still = std::fabs(crouch) < 0.001f && std::fabs(stumble) < 0.001f && std::fabs(step) < 0.001f;
  w[2] = still ? 0.0f : word(quantise(crouch / 0.9f), quantise(stumble), quantise(step / 0.9f));
  return w;
}

Bend Bend::unpacked(const std::array<float, 3>& words) noexcept {
  Bend b;
  // Written so that NaN is refused as well as 0; both give an empty bend.
  if (!(words[0] >= 0.5f)) return b;
  const uint32_t w0 = common::saturate_round<uint32_t>(words[0]);
  const uint32_t w1 = common::saturate_round<uint32_t>(words[1]);
  b.lean_x = dequantise(w0 & 0xFF) * 0.9f;
  b.lean_z = dequantise(w0 >> 8 & 0xFF) * 0.9f;
  b.twist = dequantise(w0 >> 16 & 0xFF) * 0.9f;
  b.nod_x = dequantise(w1 & 0xFF) * 0.9f;
  b.nod_z = dequantise(w1 >> 8 & 0xFF) * 0.9f;
  b.arm = dequantise(w1 >> 16 & 0xFF) * 1.2f;
  if (words[2] >= 0.5f) {
    const uint32_t w2 = common::saturate_round<uint32_t>(words[2]);
    b.crouch = dequantise(w2 & 0xFF) * 0.9f;
    b.stumble = dequantise(w2 >> 8 & 0xFF);
    b.step = dequantise(w2 >> 16 & 0xFF) * 0.9f;
  }
  return b;
}

Bend& Bend::operator+=(const Bend& o) noexcept {
  lean_x += o.lean_x;
  lean_z += o.lean_z;
  nod_x += o.nod_x;
  nod_z += o.nod_z;
  twist += o.twist;
  arm += o.arm;
  crouch += o.crouch;
  stumble += o.stumble;
  step += o.step;
  return *this;
}

// Kicks add to the present velocities, so hits in quick succession build up, whereas stagger and
// stumble start afresh. The local direction drives the body and the world direction the push.
void Recoil::hit(Vec2 local, Vec2 world, uint32_t flags, uint32_t key_hash, float amount) noexcept {
  seed = seed * 1664525u + (key_hash ^ 0x3C6EF35Fu);
  // Sixteen bits of the seed mapped to -1..1; it sets the twist and the side of a stumble.
  const float r = 2.0f * (static_cast<float>((seed >> 8) & 0xFFFF) / 65535.0f) - 1.0f;

  if (std::isnan(amount)) amount = 0;
  // Strength grows with the amount: 0 gives 0.45, 20 gives 0.95, and from 38 it stays at 1.4. A
  // heavy hit of 20 reaches 0.95 * 1.25 = 1.1875.
  float l = clampf(amount / 40.0f + 0.45f, 0.45f, 1.4f);
  if (flags & kLight) l *= 0.35f;
  if (flags & kHeavy) l = std::min(l * 1.25f, 1.4f);

  const bool soft = (flags & kSoft) != 0;
  const Profile& p = soft ? kSoftProfile : kHardProfile;
  const Vec2 ld = unit(local);
  const Vec2 wd = unit(world);

  float lean_kick = p.lean * l;
  if ((flags & kNod) && soft) lean_kick *= 0.6f;
  lean_v.x += lean_kick * ld.x;
  lean_v.z += lean_kick * ld.z;
  twist_v += (soft ? r : 5.0f * r) * l;
  if (flags & kNod) {
    nod_v.x += p.nod * l * ld.x;
    nod_v.z += p.nod * l * ld.z;
  }
  arm_v += p.arm * l;

  if (flags & (kHeavy | kSoft)) {
    // The stagger leans against the direction of the kick, as a recovery once the first lean has
    // begun.
    stagger_dir = {-ld.x, -ld.z};
    stagger_amp = std::min(l, 1.0f) * p.stagger;
    stagger_time = 0;
  }
  if (!(flags & kDown)) {
    crouch_v += p.crouch * l * ((flags & kLight) ? 0.6f : 1.0f);
    // A stumble needs a hard hit on someone not riding, either heavy or of strength 1 and above,
    // such as an amount of 30.
    if (!(flags & (kSoft | kLight | kRiding)) && ((flags & kHeavy) || l >= 1.0f)) {
      stumble_side = r >= 0 ? 1.0f : -1.0f;
      stumble_time = 0;
    }
  }
  if (!(flags & kRiding)) {
    const float push_kick = l * p.push * ((flags & kLight) ? 0.5f : 1.0f);
    push_v.x += wd.x * push_kick;
    push_v.z += wd.z * push_kick;
  }
  active = 1;
}

void Recoil::step(float dt) noexcept {
  if (!active) return;
  if (!(dt > 0) || !std::isfinite(dt)) dt = 0;
  // A frame of 0.016 s is cut into 4 substeps of 0.004 s. Beyond about 0.133 s the cap makes the
  // substeps longer instead. A dt of 0 still runs one substep that moves nothing.
  const int n = std::clamp(common::saturate_cast<int>(std::ceil(dt / kSubstep)), 1, 32);
  const float h = dt / static_cast<float>(n);
  for (int i = 0; i < n; ++i) {
    stagger_time += h;
    // The stagger target rises from 0.06 to 0.30 s, holds until 0.8 s and is gone at 1.6 s.
    const float env = stagger_amp * smoothstep((stagger_time - 0.06f) / 0.24f) *
                      (1.0f - smoothstep((stagger_time - 0.8f) / 0.8f));
    const Vec2 target{env * stagger_dir.x, env * stagger_dir.z};

    // Computed before the lean moves, because the nod springs below use the same accelerations to
    // let the head lag behind the body.
    const float ax = -144.0f * (lean.x - target.x) - 18.72f * lean_v.x;
    const float az = -144.0f * (lean.z - target.z) - 18.72f * lean_v.z;
    spring(lean.x, lean_v.x, ax, h);
    spring(lean.z, lean_v.z, az, h);
    spring(nod.x, nod_v.x, -256.0f * (nod.x - 0.5f * target.x) - 19.2f * nod_v.x - 0.09f * ax, h);
    spring(nod.z, nod_v.z, -256.0f * (nod.z - 0.5f * target.z) - 19.2f * nod_v.z - 0.09f * az, h);
    spring(twist, twist_v, -144.0f * twist - 18.0f * twist_v, h);
    spring(arm, arm_v, -81.0f * arm - 13.5f * arm_v, h);
    spring(crouch, crouch_v, -121.0f * crouch - 17.6f * crouch_v, h);
    // Damping 16 is twice the root of stiffness 64, critical damping: a push from rest returns
    // without swinging past. The other springs are damped less and overshoot a little.
    spring(push.x, push_v.x, -64.0f * push.x - 16.0f * push_v.x, h);
    spring(push.z, push_v.z, -64.0f * push.z - 16.0f * push_v.z, h);
    stumble_time += h;
  }

  auto small = [](float v, float limit) { return std::fabs(v) < limit; };
  // Velocities are tested too, since a spring passing through zero is not at rest. The two timers
  // keep a stumble or a stagger from being cut off while the springs are quiet.
  const bool settled = small(lean.x, 0.002f) && small(lean.z, 0.002f) && small(nod.x, 0.002f) &&
                       small(nod.z, 0.002f) && small(twist, 0.002f) && small(arm, 0.002f) &&
                       small(crouch, 0.002f) && small(push.x, 0.002f) && small(push.z, 0.002f) &&
                       small(lean_v.x, 0.02f) && small(lean_v.z, 0.02f) && small(nod_v.x, 0.02f) &&
                       small(nod_v.z, 0.02f) && small(twist_v, 0.02f) && small(arm_v, 0.02f) &&
                       small(crouch_v, 0.02f) && small(push_v.x, 0.2f) && small(push_v.z, 0.2f) &&
                       (stumble_side == 0 || stumble_time > 0.34f) && stagger_time > 1.6f;
  if (settled) {
    // The seed outlives the reset, so the next hit continues the random sequence instead of
    // repeating it.
    const uint32_t keep = seed;
    *this = Recoil{};
    seed = keep;
  }
}

Bend Recoil::bend() const noexcept {
  Bend b;
  b.lean_x = lean.x;
  b.lean_z = lean.z;
  b.nod_x = nod.x;
  b.nod_z = nod.z;
  b.twist = twist;
  b.arm = arm;
  // The crouch spring overshoots below zero on its way back; that part is dropped so that the body
  // does not bend the wrong way.
  b.crouch = std::max(crouch, 0.0f);
  if (stumble_side != 0 && stumble_time < 0.34f) {
    // Half a sine wave: 0 at the start, full at 0.17 s and 0 again at 0.34 s.
    b.stumble = stumble_side * std::sin(stumble_time * std::numbers::pi_v<float> / 0.34f);
  }
  return b;
}

// Clip 0 shows the course: at progress 0.25 the twist is -0.22, at 0.45 it is 0.5 - 0.22 = 0.28,
// and from 0.55 the factor r brings it back to 0. Clips above 4 have no row and give no bend.
Bend swing(uint8_t clip, bool planted, float progress) noexcept {
  Bend b;
  if (clip > 4) return b;
  const SwingRow& s = kSwings[clip];
  const float p = progress;
  const float s0 = smoothstep(p / s.w);
  const float s1 = smoothstep((p - s.w) / (s.h - s.w));
  const float r = 1.0f - smoothstep((p - s.q) / (1.0f - s.q));
  b.lean_z = r * (s.lb * s0 - s.lt * s1);
  b.twist = r * (s.tt * s1 - s.tb * s0);
  // Crouch and step are for a person standing in place; the crouch passes from cw to cb during the
  // stroke.
  if (planted) {
    b.crouch = r * (s.cw * s0 + (s.cb - s.cw) * s1);
    b.step = r * s.st * s1;
  }
  return b;
}

void turn(Vec3& point, Vec3& direction, Vec3 pivot, Vec3 axis, float angle) noexcept {
  // The negated test also turns away a NaN angle, leaving point and direction untouched.
  if (!(std::fabs(angle) >= 0.00001f)) return;
  const float c = std::cos(angle);
  const float s = std::sin(angle);
  point = add(pivot, rotate(sub(point, pivot), axis, c, s));
  direction = rotate(direction, axis, c, s);
}

// Tips what stands above the pivot toward (a, b) in x and z. The axis is horizontal and at right
// angles to that: a = 0.3, b = 0 turns about -z and moves a higher point toward +x. The early
// return also prevents a division by zero.
void tip(Vec3& point, Vec3& direction, Vec3 pivot, float a, float b) noexcept {
  const float theta = std::hypot(a, b);
  if (!(theta >= 0.00001f)) return;
  turn(point, direction, pivot, {b / theta, 0.0f, -a / theta}, theta);
}

// Bit i of flags selects the joint at pivots[i]. Outer joints go first, because the pivots are
// places in the unbent body; each inner joint then carries along what was already turned.
void bend_point(const Bend& bend, uint32_t flags, const std::array<Vec3, 6>& pivots, Vec3& point,
                Vec3& direction) noexcept {
  if (flags == 0) return;
  constexpr Vec3 kForward{0, 0, 1};
  constexpr Vec3 kUp{0, 1, 0};
  if (flags & 0x10) {
    turn(point, direction, pivots[4], kForward, -bend.arm);
    // The arms take back 0.3 of the lean, so they trail behind the body.
    tip(point, direction, pivots[4], -0.3f * bend.lean_x, -0.3f * bend.lean_z);
  }
  if (flags & 0x20) {
    turn(point, direction, pivots[5], kForward, bend.arm);
    tip(point, direction, pivots[5], -0.3f * bend.lean_x, -0.3f * bend.lean_z);
  }
  if (flags & 8) tip(point, direction, pivots[3], bend.nod_x, bend.nod_z);
  // The three trunk joints share the bend: twist 0.5 + 0.3 + 0.2 and lean 0.4 + 0.35 + 0.25 both
  // add up to 1, so a point with all three bits gets the whole of it.
  if (flags & 4) {
    turn(point, direction, pivots[2], kUp, 0.5f * bend.twist);
    tip(point, direction, pivots[2], 0.4f * bend.lean_x, 0.4f * bend.lean_z);
  }
  if (flags & 2) {
    turn(point, direction, pivots[1], kUp, 0.3f * bend.twist);
    tip(point, direction, pivots[1], 0.35f * bend.lean_x, 0.35f * bend.lean_z);
  }
  if (flags & 1) {
    turn(point, direction, pivots[0], kUp, 0.2f * bend.twist);
    tip(point, direction, pivots[0], 0.25f * bend.lean_x, 0.25f * bend.lean_z);
  }
  // Crouching lowers the point without turning it: 0.5 rad gives (1 - 0.878) * 0.886, about 0.11.
  point.y += (1.0f - std::cos(bend.crouch)) * -0.886f;
}

}  // namespace recoil
