#include "crowd/render/arrows.hpp"

#include <algorithm>
#include <cmath>

#include "crowd/people/recoil.hpp"

namespace stuck {

namespace {

struct Sphere {
  uint8_t bone;
  Vec3 offset;  // from the bone's bind position
  float radius;
};
constexpr Sphere kHead{5, {0, 0.09f, 0.02f}, 0.10f};
constexpr Sphere kBody[3] = {
    {0, {0, 0.05f, 0}, 0.15f},
    {2, {0, 0.04f, 0.02f}, 0.14f},
    {3, {0, 0.08f, 0.02f}, 0.14f},
};

// From the point of entry back to the arrow's centre, and from the centre
// to the point the quiver pivots about.
constexpr float kShaftBack = 0.305f;
constexpr float kQuiverPivot = 0.435f;

constexpr Vec3 kForward{0, 0, -1};

Vec3 add(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 sub(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 mul(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

// v at unit length, or `fallback` when it is shorter than 0.000001 (or not
// a number).
Vec3 normalize(Vec3 v, Vec3 fallback = kForward) {
  const float len = std::sqrt(dot(v, v));
  if (!(len >= 0.000001f)) return fallback;
  return {v.x / len, v.y / len, v.z / len};
}

// The inverse of m's rotation part (adjugate over determinant); all zero
// when the determinant is below 0.000000001 in size.
std::array<float, 9> inverse_rotation(const Mat& m) {
  const float a = m[0], b = m[1], c = m[2];
  const float d = m[4], e = m[5], f = m[6];
  const float g = m[8], h = m[9], i = m[10];
  const float ca = e * i - f * h, cb = f * g - d * i, cc = d * h - e * g;
  const float det = a * ca + b * cb + c * cc;
  if (!(std::fabs(det) >= 0.000000001f)) return {};
  return {ca / det, (c * h - b * i) / det, (b * f - c * e) / det,
          cb / det, (a * i - c * g) / det, (c * d - a * f) / det,
          cc / det, (b * g - a * h) / det, (a * e - b * d) / det};
}

Vec3 apply3(const std::array<float, 9>& r, Vec3 v) {
  return {r[0] * v.x + r[1] * v.y + r[2] * v.z, r[3] * v.x + r[4] * v.y + r[5] * v.z,
          r[6] * v.x + r[7] * v.y + r[8] * v.z};
}

// A body-frame vector turned by yaw into the world (times k).
Vec3 to_world(Vec3 v, float k, float s, float c) {
  return {k * (v.x * c + v.z * s), k * v.y, k * (v.z * c - v.x * s)};
}

}  // namespace

StickResult Arrows::stick(const Rig& rig, std::string_view key, const people::Person& person, Vec3 at, Vec3 way,
                          bool head) {
  if (!rig.can_pose(person.kind)) return {};
  const BindSet& binds = *rig.binds(person.kind);

  // Into the body frame, undoing the push, the yaw and the scale.
  const float s = person.scale > 0.001f ? person.scale : 0.001f;
  const float sn = std::sin(person.yaw), cs = std::cos(person.yaw);
  const float vx = at.x - person.x - person.recoil.push.x;
  const float vz = at.z - person.z - person.recoil.push.z;
  const Vec3 o{(cs * vx - sn * vz) / s, (at.y - person.y) / s, (cs * vz + sn * vx) / s};
  const Vec3 w = normalize({(cs * way.x - sn * way.z) / s, way.y / s, (cs * way.z + sn * way.x) / s});

  // The sphere whose centre passes nearest the line of flight.
  const std::span<const Sphere> spheres = head ? std::span<const Sphere>(&kHead, 1) : std::span<const Sphere>(kBody);
  const Sphere* best = nullptr;
  Vec3 centre{};
  float best_t = 0;
  float best_d2 = 0;
  for (const Sphere& sp : spheres) {
    const Vec3 c = point(rig.skinning(sp.bone, person), add(translation(binds[sp.bone]), sp.offset));
    const float t = dot(sub(c, o), w);
    const Vec3 q = sub(add(o, mul(w, t)), c);
    const float d2 = dot(q, q);
    if (best == nullptr || d2 < best_d2) {
      best = &sp;
      centre = c;
      best_t = t;
      best_d2 = d2;
    }
  }

  // Where it enters: on the sphere when the line meets it; otherwise just
  // inside its edge next to the line, pulled back along the flight.
  const float r = best->radius;
  Vec3 entry;
  if (r * r > best_d2) {
    entry = add(o, mul(w, best_t - std::sqrt(r * r - best_d2)));
  } else {
    const Vec3 n = normalize(sub(add(o, mul(w, best_t)), centre), Vec3{0, -1, 0});
    entry = sub(add(centre, mul(n, 0.85f * r)), mul(w, 0.3f * r));
  }
  const float side = std::clamp(cross(sub(entry, centre), w).y / r, -1.0f, 1.0f);

  // Into the bone's bind frame.
  const Mat pose = rig.posed(best->bone, person, binds);
  const std::array<float, 9> inv = inverse_rotation(pose);
  Stuck arrow;
  arrow.key.assign(key);
  arrow.bone = best->bone;
  arrow.point = apply3(inv, sub(sub(entry, mul(w, kShaftBack)), translation(pose)));
  arrow.dir = normalize(apply3(inv, w));
  arrow.up = normalize(apply3(inv, Vec3{0, 1, 0}));
  arrow.revives = person.revives;

  // The caps: this person's oldest past 6, then the oldest of all past 256.
  const auto mine = [&](const Stuck& a) { return a.key == key; };
  if (static_cast<std::size_t>(std::count_if(list_.begin(), list_.end(), mine)) >= kPerPerson) {
    list_.erase(std::find_if(list_.begin(), list_.end(), mine));
  }
  if (list_.size() >= kMax) list_.erase(list_.begin());
  list_.push_back(std::move(arrow));
  return {true, std::isnan(side) ? 0.0f : side};
}

std::vector<float> Arrows::frame(const Rig& rig, const people::Feed& feed, float dt) {
  // A NaN age would never pass the lifetime: such arrows would stay forever.
  if (!(dt >= 0) || !std::isfinite(dt)) dt = 0;
  std::vector<float> out;
  out.reserve(list_.size() * 12);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < list_.size(); ++i) {
    Stuck& a = list_[i];
    a.age += dt;
    if (a.age > kLifetime) continue;
    const people::Person* p = feed.get(a.key);
    if (p == nullptr || p->revives != a.revives || !rig.can_pose(p->kind)) continue;
    const BindSet& binds = *rig.binds(p->kind);

    const Mat pose = rig.posed(a.bone, *p, binds);
    Vec3 pt = point(pose, a.point);
    Vec3 d = dir(pose, a.dir);
    Vec3 u = dir(pose, a.up);

    // The body bend, as the meshes receive it (through the packed words).
    if (const auto bend = p->body_bend()) {
      const recoil::Bend b = recoil::Bend::unpacked(bend->packed());
      const std::array<Vec3, 6> pivots = rig.pivots(*p, binds);
      const uint32_t flags = rig.bend_flags(a.bone);
      recoil::bend_point(b, flags, pivots, pt, d);
      Vec3 scratch = pt;
      recoil::bend_point(b, flags, pivots, scratch, u);
    }

    // The quiver, about a point ahead of the centre.
    if (a.age < kQuiver) {
      const float amp = 0.09f * std::exp(-9.0f * a.age) * std::sin(55.0f * a.age);
      const Vec3 n = normalize(cross(d, u));
      const Vec3 d2 = normalize(add(d, mul(n, amp)));
      pt = sub(add(pt, mul(d, kQuiverPivot)), mul(d2, kQuiverPivot));
      d = d2;
    }

    // To the world.
    const float k = p->scale;
    const float sn = std::sin(p->yaw), cs = std::cos(p->yaw);
    const Vec3 off = to_world(pt, k, sn, cs);
    const Vec3 origin{p->x + p->recoil.push.x + off.x, p->y + off.y, p->z + p->recoil.push.z + off.z};
    const Vec3 f = normalize(to_world(d, k, sn, cs));
    const Vec3 up = to_world(u, k, sn, cs);
    const Vec3 x = normalize(cross(f, up));
    const Vec3 y = cross(x, f);
    const Vec3 z = mul(f, -1.0f);
    out.insert(out.end(), {x.x, y.x, z.x, origin.x, x.y, y.y, z.y, origin.y, x.z, y.z, z.z, origin.z});

    if (kept != i) list_[kept] = std::move(a);
    ++kept;
  }
  list_.resize(kept);
  return out;
}

}  // namespace stuck
