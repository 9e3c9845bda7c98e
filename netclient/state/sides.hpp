// The colours realms are drawn in: the twelve-colour ruler palette, and the
// side tables the scripts set (two teams, or an explicit colour per owner)
// that `zelk::Rulers` consults before its own order. Pure functions.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "netclient/views/rulers.hpp"

namespace state {

// The ruler palette, 0xRRGGBB, indexed by `zelk::Rulers::colour`.
inline constexpr std::array<uint32_t, zelk::Rulers::kPalette> kRulerPalette = {
    0xE0634A, 0x4A9DE0, 0xE0C04A, 0x9A5AE0, 0x4AD0A0, 0xE08A4A,
    0xD04A9A, 0x7AE04A, 0xE8E2D0, 0x3A4AB8, 0x8A5A2A, 0x48D8E0,
};

// The palette colour (0xRRGGBB) of a realm id, or none when the rulers give
// it no index.
std::optional<uint32_t> ruler_rgb(const zelk::Rulers& rulers, std::string_view id);

// Two teams: every name of `red` on colour 0, then every name of `blue` on
// colour 1 (a name in both ends on 1).
zelk::Rulers::Fixed teams(std::span<const std::string> red, std::span<const std::string> blue);

// One colour per owner, pairwise up to the shorter list: a negative colour
// counts as 0, a repeated owner keeps its last colour, the rest of the
// longer list is ignored. Colours of 12 and above wrap round the palette
// (zelk::Rulers::colour).
zelk::Rulers::Fixed sides(std::span<const std::string> owners, std::span<const int32_t> colours);

}  // namespace state
