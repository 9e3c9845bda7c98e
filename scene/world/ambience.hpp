// Ambience of a listener's surroundings for the sound of the scene: seven
// weights 0..1 telling how much forest, open land, water, ocean and dry land
// lies around a point, how strong the nearest falling water is and how high
// up the listener is. Thirteen terrain samples on three rings; any thread.
#pragma once

#include "scene/world/terrain.hpp"

namespace scene {

struct Ambience {
  double forest = 0;  // Forest and Taiga
  double open = 0;    // Grassland, Savanna and Tundra
  double water = 0;   // samples whose ground lies below their water level (or 0)
  double ocean = 0;   // Ocean
  double dry = 0;     // Beach and Desert
  double falls = 0;   // strongest falling water, not divided by the weights
  double high = 0;    // 0 up to height 60, 1 from 180
};

// The ambience at (x, z) for a listener at height y. Samples at the point
// (weight 2) and on rings of six at radius 25 (weight 1) and 60 (weight 0.6);
// the group weights are their sums over the total weight 11.6. A y that is
// not a number leaves "high" to the ground height alone.
Ambience ambience_at(const Terrain& terrain, double x, double z, double y);

}  // namespace scene
