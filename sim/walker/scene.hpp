// The game's `Place`: a small record of borrowed references (the world
// generator, campfires, bridge decks, building solids, rocks) assembled just
// before a walker step and dropped after it. It holds no state of its own
// and changes nothing but the positions handed to its push-outs. Used on the
// thread that built it.
#pragma once

#include <optional>
#include <span>

#include "sim/walker/place.hpp"
#include "sim/walker/rocks.hpp"
#include "sim/walker/solids.hpp"

namespace world {
class WorldGen;
}

namespace walker {

// A campfire as a source of warm air.
struct Fire {
  double x = 0, y = 0, z = 0, strength = 0;
};

// A road or bridge deck: its two ends, the deck height at each end and the
// extra height at mid-span.
struct Deck {
  double x0 = 0, z0 = 0, x1 = 0, z1 = 0, y0 = 0, y1 = 0, arch = 0;
};

// Warm-air lift at (x, y, z) over a list of fires: the strongest fire counts,
// full up to half of GLIDE.fireTop above it and within 0.4 of fireReach
// around it, fading smoothly to nothing at fireTop and fireReach.
double warm_air(std::span<const Fire> fires, double x, double y, double z);

// The highest deck floor at (x, z): within half the bridge width of a deck's
// centre line and between its ends. A deck whose ends coincide offers its
// height only within half the bridge width of that point.
std::optional<double> deck_floor(std::span<const Deck> decks, double x, double z);

class Scene final : public Place {
 public:
  Scene(const world::WorldGen& world, std::span<const Fire> fires, std::span<const Deck> decks,
        const Solids* solids, const Rocks* rocks)
      : world_(world), fires_(fires), decks_(decks), solids_(solids), rocks_(rocks) {}

  double height(double x, double z) const override;
  double water(double x, double z) const override;
  double standing(double x, double z) const override;
  Flow flow(double x, double z) const override;
  // A building floor wins over a rock top, and a rock top over a deck,
  // whatever their heights.
  std::optional<double> floor(double x, double z) const override;
  std::optional<double> ladder(double x, double z) const override;
  // Rocks and trunks first, buildings last.
  void collide(Vec3& pos) const override;
  // Only while the rocks' horse flag is set: three body circles of the horse
  // pushed out of rocks, trunks and buildings, the rider following.
  void collide_mount(Vec3& pos, double yaw) const override;
  double warm(double x, double y, double z) const override;

 private:
  const world::WorldGen& world_;
  std::span<const Fire> fires_;
  std::span<const Deck> decks_;
  const Solids* solids_;
  const Rocks* rocks_;
};

}  // namespace walker
