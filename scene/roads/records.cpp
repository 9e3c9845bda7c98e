#include "scene/roads/records.hpp"

#include <bit>
#include <cstring>
#include <string_view>

namespace roads {
namespace {

constexpr uint64_t rotl(uint64_t x, int b) noexcept { return (x << b) | (x >> (64 - b)); }

// The SipHash state, fed a byte at a time.
class Sip13 {
 public:
  Sip13(uint64_t k0, uint64_t k1) noexcept
      : v0_(k0 ^ 0x736f6d6570736575ull),
        v1_(k1 ^ 0x646f72616e646f6dull),
        v2_(k0 ^ 0x6c7967656e657261ull),
        v3_(k1 ^ 0x7465646279746573ull) {}

  void byte(uint8_t b) noexcept {
    tail_ |= static_cast<uint64_t>(b) << (8 * (len_ & 7));
    ++len_;
    if ((len_ & 7) == 0) {
      word(tail_);
      tail_ = 0;
    }
  }
  void bytes(std::span<const uint8_t> b) noexcept {
    for (uint8_t x : b) byte(x);
  }
  void text(std::string_view s) noexcept {
    for (char c : s) byte(static_cast<uint8_t>(c));
    byte(0xFF);
  }
  void number(double v) noexcept {
    const uint64_t bits = std::bit_cast<uint64_t>(v);
    for (int i = 0; i < 8; ++i) byte(static_cast<uint8_t>(bits >> (8 * i)));
  }
  void flag(bool f) noexcept { byte(f ? 1 : 0); }

  uint64_t finish() noexcept {
    const uint64_t last = tail_ | (static_cast<uint64_t>(len_ & 0xFF) << 56);
    word(last);
    v2_ ^= 0xFF;
    for (int i = 0; i < 3; ++i) round();
    return v0_ ^ v1_ ^ v2_ ^ v3_;
  }

 private:
  void round() noexcept {
    v0_ += v1_;
    v1_ = rotl(v1_, 13);
    v1_ ^= v0_;
    v0_ = rotl(v0_, 32);
    v2_ += v3_;
    v3_ = rotl(v3_, 16);
    v3_ ^= v2_;
    v0_ += v3_;
    v3_ = rotl(v3_, 21);
    v3_ ^= v0_;
    v2_ += v1_;
    v1_ = rotl(v1_, 17);
    v1_ ^= v2_;
    v2_ = rotl(v2_, 32);
  }
  void word(uint64_t m) noexcept {
    v3_ ^= m;
    round();
    v0_ ^= m;
  }

  uint64_t v0_, v1_, v2_, v3_;
  uint64_t tail_ = 0;
  uint64_t len_ = 0;
};

// A generator seen as a scene terrain, kept alive by the view.
class HeldWorld final : public scene::Terrain {
 public:
  explicit HeldWorld(std::shared_ptr<const world::WorldGen> world) : world_(std::move(world)), view_(*world_) {}
  uint32_t seed() const override { return view_.seed(); }
  bool has_water() const override { return view_.has_water(); }
  double height(double x, double z) const override { return view_.height(x, z); }
  world::TerrainSample sample(double x, double z) const override { return view_.sample(x, z); }
  world::Surface surface(double x, double z) const override { return view_.surface(x, z); }
  double water(double x, double z) const override { return view_.water(x, z); }
  world::Flow flow(double x, double z) const override { return view_.flow(x, z); }
  double falls_near(double x, double z) const override { return view_.falls_near(x, z); }

 private:
  std::shared_ptr<const world::WorldGen> world_;
  scene::GenTerrain view_;
};

}  // namespace

uint64_t siphash13(uint64_t k0, uint64_t k1, std::span<const uint8_t> bytes) noexcept {
  Sip13 h(k0, k1);
  h.bytes(bytes);
  return h.finish();
}

uint64_t snap_hash(const Snap& snap) noexcept {
  Sip13 h(0, 0);
  for (const Settle& s : snap.settles) {
    h.text(s.id);
    h.text(s.owner);
    h.number(s.x);
    h.number(s.z);
    h.flag(s.colony);
    h.flag(s.campsite);
    h.number(s.level);
  }
  for (const Bld& b : snap.blds) {
    h.text(b.settlement);
    h.byte(b.kind);
    h.number(b.gx);
    h.number(b.gz);
    h.number(b.rot);
    h.number(b.angle);
    h.number(b.len);
  }
  for (const auto& [key, owner] : snap.tiles) {
    h.text(key);
    h.text(owner);
  }
  for (const auto& [key, status] : snap.relations) {
    h.text(key);
    h.text(status);
  }
  return h.finish();
}

std::shared_ptr<Shared> Shared::over(std::shared_ptr<const world::WorldGen> world) {
  if (!world) return nullptr;
  auto terrain = std::make_shared<HeldWorld>(world);
  return over(std::move(terrain), std::move(world));
}

std::shared_ptr<Shared> Shared::over(std::shared_ptr<const scene::Terrain> terrain,
                                     std::shared_ptr<const world::WorldGen> world) {
  if (!terrain) return nullptr;
  auto s = std::make_shared<Shared>();
  s->terrain_ = std::move(terrain);
  s->world_ = std::move(world);
  return s;
}

std::shared_ptr<const settlement::layout::VillagePlan> Shared::plan_of(const std::string& id) {
  const std::lock_guard lock(plans_mutex);
  const auto it = plans.find(id);
  return it == plans.end() ? nullptr : it->second.plan;
}

}  // namespace roads
