// A position in world units (y up), the record the collision queries push
// around. Plain data; the queries change only the caller's copy.
#pragma once

namespace trunks {

struct Vec3 {
  double x = 0, y = 0, z = 0;
  friend bool operator==(const Vec3&, const Vec3&) = default;
};

}  // namespace trunks
