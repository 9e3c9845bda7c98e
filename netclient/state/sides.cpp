/*
 * Builds the owner-to-colour tables and looks up a realm's RGB value, all without shared state.
 */
#include "netclient/state/sides.hpp"

#include <algorithm>

namespace state {

std::optional<uint32_t> ruler_rgb(const zelk::Rulers& rulers, std::string_view id) {
  const auto index = rulers.colour(id);
  // The bound check keeps an index of 12 or more from reading past the palette.
  if (!index || *index >= kRulerPalette.size()) return std::nullopt;
  return kRulerPalette[*index];
}

zelk::Rulers::Fixed teams(std::span<const std::string> red, std::span<const std::string> blue) {
  zelk::Rulers::Fixed out;
  for (const auto& name : red) out.insert_or_assign(name, 0u);
  for (const auto& name : blue) out.insert_or_assign(name, 1u);
  return out;
}

zelk::Rulers::Fixed sides(std::span<const std::string> owners, std::span<const int32_t> colours) {
  zelk::Rulers::Fixed out;
  const size_t n = std::min(owners.size(), colours.size());
  // Clamping comes before the cast: -1 would otherwise become 4294967295 instead of 0.
  for (size_t i = 0; i < n; ++i) out.insert_or_assign(owners[i], static_cast<uint32_t>(std::max(colours[i], 0)));
  return out;
}

}  // namespace state
