// The instance record of one drawn person: 16 floats in the layout of the
// engine's 3-D multimesh buffer (a 3x4 transform by rows, then 4 custom
// floats). A yaw rotation leaves six transform slots constant; they carry
// the look words and the packed body bend instead, and the meshes rebuild
// the rotation from floats 0 and 2. The quantised blend weights live here
// because the meshes and the rig must blend with the very same values.
#pragma once

#include <array>
#include <cstdint>

#include "crowd/people/person.hpp"

namespace people {

inline constexpr std::size_t kInstanceFloats = 16;

using Instance = std::array<float, kInstanceFloats>;

// Float slots of the record.
inline constexpr std::size_t kCosScale = 0;  // cos(yaw) * scale
inline constexpr std::size_t kSinScale = 2;  // sin(yaw) * scale
inline constexpr std::size_t kPlaceX = 3;    // x + push x
inline constexpr std::size_t kPlaceY = 7;
inline constexpr std::size_t kPlaceZ = 11;   // z + push z
inline constexpr std::array<std::size_t, 4> kLookSlots{1, 4, 6, 9};
inline constexpr std::array<std::size_t, 3> kBendSlots{8, 10, 5};  // bend words 0, 1, 2
inline constexpr std::size_t kCustom = 12;  // customs 0 to 3: 12 to 15

// Custom 3 flag bits above the two 10-bit weights.
inline constexpr uint32_t kPlantedFlag = 1u << 20;
inline constexpr uint32_t kRidingFlag = 1u << 21;

// A blend weight in 1023ths: limited to 0..1 (NaN as 0), times 1023,
// rounded with halves away from zero.
uint32_t weight_steps(float w) noexcept;

// Custom 3: the weight of row B and the overlay weight in 1023ths, the
// planted flag, and the riding flag for a rider that is not planted.
uint32_t weights_and_flags(const Person& p) noexcept;

// The record of a person at a mesh level: placement, look, the given bend
// words and rows A, B and the overlay row.
Instance mesh_instance(const Person& p, const std::array<float, 3>& bend_words) noexcept;

}  // namespace people
