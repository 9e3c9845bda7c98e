// The per-person services: hits, the rig, stuck arrows and where a person
// stands.
#include <bit>
#include <cmath>
#include <cstring>

#include "crowd/crowd/crowd.hpp"

namespace crowd {

// A direction shorter than 0.0001 is replaced using the person's yaw, so yaw 0 gives (0, -1). For
// an unknown key the tiny direction is passed on as it came.
void Crowd::hit(std::string_view key, float dx, float dz, float amount, int64_t flags, float delay) {
  if (std::hypot(dx, dz) < 0.0001f) {
    // No direction given: the blow comes from where the person looks.
    if (const people::Person* p = people_state_.get(key)) {
      dx = -std::sin(p->yaw);
      dz = -std::cos(p->yaw);
    }
  }
  // Flag bits: the low 32 of a non-negative value.
  const uint32_t bits = flags < 0 ? 0u : static_cast<uint32_t>(static_cast<uint64_t>(flags));
  people_state_.hit(key, dx, dz, bits, delay, amount);
}

// Both conversions run before the rig is built, and a trailing group of fewer than four bytes is
// dropped.
void Crowd::set_rig(std::span<const uint8_t> anim, int64_t width, std::span<const int32_t> bones,
                    std::span<const float> binds, std::span<const int32_t> masks) {
  std::vector<float> floats(anim.size() / 4);
  for (std::size_t i = 0; i < floats.size(); ++i) {
    const uint8_t* b = anim.data() + 4 * i;
    // The word is assembled lowest byte first, so the result doesn't depend on the machine's byte
    // order or the data's alignment: bytes 00 00 80 3F give 0x3F800000, which is 1.0.
    const uint32_t word = uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
    floats[i] = std::bit_cast<float>(word);
  }
  // Negative entries become 0 instead of wrapping to huge unsigned indexes.
  auto unsigned_of = [](std::span<const int32_t> values) {
    std::vector<uint32_t> out(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) out[i] = values[i] < 0 ? 0u : static_cast<uint32_t>(values[i]);
    return out;
  };
  const std::vector<uint32_t> bone_list = unsigned_of(bones);
  const std::vector<uint32_t> mask_list = unsigned_of(masks);
  const auto w = static_cast<std::size_t>(width < 0 ? 0 : width);
  auto rig = stuck::Rig::make(floats, w, bone_list, binds, mask_list);
  if (rig)
    rig_.emplace(std::move(*rig));
  else
    rig_.reset();  // the old rig goes either way; stuck arrows stay
}

// Needs an accepted rig and a known person. The recoil changes only when the arrow sticks.
bool Crowd::stick(std::string_view key, Vec3 at, Vec3 way, bool head) {
  if (!rig_) return false;
  people::Person* p = people_state_.get_mut(key);
  if (p == nullptr) return false;
  const stuck::StickResult r = arrows_.stick(*rig_, key, *p, {at.x, at.y, at.z}, {way.x, way.y, way.z}, head);
  if (!r.stuck) return false;
  // Added to the present twist speed, so successive arrows accumulate: side 0.5 adds 3 for the
  // body, 1.5 for the head.
  p->recoil.twist_v += r.side * (head ? 3.0f : 6.0f);
  p->recoil.active = 1;
  return true;
}

// Without a rig the arrows are not advanced, and dt is dropped.
std::vector<float> Crowd::arrows(float dt) {
  if (!rig_) return {};
  return arrows_.frame(*rig_, people_state_, dt);
}

std::optional<std::array<float, 4>> Crowd::at(std::string_view key) const {
  const people::Person* p = people_state_.get(key);
  if (p == nullptr) return std::nullopt;
  return std::array<float, 4>{p->x, p->y, p->z, p->yaw};
}

}  // namespace crowd
