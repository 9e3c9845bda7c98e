// The building export: every settlement building of the replicated state as
// parallel arrays, ready for the scripts to place models, walls, banners and
// footprints. Geometry is computed in 64-bit floats and stored as 32-bit
// floats; records with missing fields take defaults; entries that are not
// references and buildings of an unknown kind are left out. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "netclient/schema.hpp"
#include "netclient/views/rulers.hpp"

namespace state {

// One record per exported building in every array, in the entry order of
// the root map "buildings".
struct BuildingExport {
  std::vector<std::string> keys;         // key in the "buildings" map
  std::vector<std::string> types;        // "type", empty when absent
  std::vector<std::string> settlements;  // "settlement", empty when absent
  std::vector<float> xforms;             // 4 each: x, z, yaw (radians), y
  std::vector<float> cells;              // 4 each: gx, gz, rot, angle as stored (0 when absent)
  std::vector<float> walls;              // 5 each: start x, z, end x, z, length; zeros unless a wall run
  std::vector<float> hp;                 // "hp", 1 when absent
  std::vector<int32_t> levels;           // the settlement's level (0 for a campsite)
  std::vector<int32_t> banners;          // the owner's ruler colour 0xRRGGBB, 0 when none
  std::vector<float> rects;              // 4 each: footprint x0, z0, x1, z1
  std::vector<int32_t> barred;           // 1 when the settlement is barred
  std::vector<int32_t> old;              // 1 for an old-style range (form 0 or absent)

  size_t count() const noexcept { return keys.size(); }
};

// None when the root's "buildings" field is not a reference. Each building's
// settlement is found by its key in the root map "settlements" (keys of a
// map are unique, so this is the first entry with that key); its banner is
// the ruler colour of the settlement's "owner".
std::optional<BuildingExport> export_buildings(const schema::Decoder& d, const zelk::Rulers& rulers);

}  // namespace state
