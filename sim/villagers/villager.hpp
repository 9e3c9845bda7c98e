// One villager: the record the villager simulation keeps per person of a
// settlement, its errand, the codes it shows the crowd (tool, load, work
// motion, state) and the random stream every decision draws from. Plain
// data; the simulation that moves it is in villagers.hpp.
//
// Units: world units and seconds; y up; a heading h faces (-sin h, -cos h)
// in the x-z plane and is never normalised.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "sim/settlement/buildings.hpp"
#include "sim/trunks/vec3.hpp"

namespace villagers {

class Place;

using Vec3 = trunks::Vec3;
using XZ = settlement::XZ;
using Rect = settlement::Rect;

// The villagers' random stream: a 64-bit xorshift (shifts 13, 7, 17) whose
// draws are the top 53 bits as a double in [0, 1). One stream serves every
// villager, so the order of draws is part of the behaviour.
class Rng {
 public:
  static constexpr uint64_t kSeed = 0x9E3779B97F4A7C15ull;

  explicit constexpr Rng(uint64_t state = kSeed) noexcept : s_(state) {}

  constexpr double next() noexcept {
    s_ ^= s_ << 13;
    s_ ^= s_ >> 7;
    s_ ^= s_ << 17;
    return static_cast<double>(s_ >> 11) * 0x1p-53;
  }
  constexpr uint64_t state() const noexcept { return s_; }

 private:
  uint64_t s_;
};

// min(trunc(u * n), n - 1): one of n choices (n >= 1) from a draw u in [0, 1).
size_t pick(double u, size_t n) noexcept;

// Tools in hand.
namespace item {
inline constexpr uint8_t kAxe = 0;
inline constexpr uint8_t kPick = 1;
inline constexpr uint8_t kPot = 2;
inline constexpr uint8_t kPole = 3;
inline constexpr uint8_t kNone = 255;
}  // namespace item

// Loads carried.
namespace load {
inline constexpr uint8_t kNone = 0;
inline constexpr uint8_t kWood = 1;
inline constexpr uint8_t kCrop = 2;
inline constexpr uint8_t kWater = 3;
inline constexpr uint8_t kFruit = 4;
inline constexpr uint8_t kStone = 5;
inline constexpr uint8_t kFish = 6;
}  // namespace load

// Work motions; also the state codes 0..10 of a working villager.
namespace work {
inline constexpr uint8_t kFarm = 0;
inline constexpr uint8_t kFarm2 = 1;
inline constexpr uint8_t kFarmPot = 2;
inline constexpr uint8_t kChop = 3;
inline constexpr uint8_t kGather = 4;
inline constexpr uint8_t kMine = 5;
inline constexpr uint8_t kGesture = 6;  // standing at the campfire
inline constexpr uint8_t kCast = 7;
inline constexpr uint8_t kBiteWait = 8;
inline constexpr uint8_t kReelCatch = 9;
inline constexpr uint8_t kReelEmpty = 10;
inline constexpr uint8_t kNone = 255;
}  // namespace work

// The plain states of a shown villager (working ones show their work code).
namespace state {
inline constexpr uint8_t kIdle = 11;    // walking or standing empty-handed
inline constexpr uint8_t kSeated = 12;  // seated at the campfire
inline constexpr uint8_t kLaden = 13;   // walking or standing with a load
inline constexpr uint8_t kDown = 14;    // struck down
}  // namespace state

// Trade kinds: what a villager does by day.
namespace trade {
inline constexpr uint8_t kWater = 0;   // fisher or water carrier
inline constexpr uint8_t kWood = 1;    // woodcutter
inline constexpr uint8_t kFarm = 2;    // farmer
inline constexpr uint8_t kGather = 3;  // elder or potter: fruit and small rocks
}  // namespace trade

// The work a scattered object gives.
enum class Job : uint8_t { kChop = 0, kGather = 1, kMine = 2 };

// What a job looks for and how the villager stands at it.
struct JobDef {
  uint8_t kinds[2];  // scatter kinds (world::ScatterKind); kinds[1] may repeat kinds[0]
  double min_dist;   // from the home point, inclusive
  double max_dist;   // inclusive
  double max_scale;  // largest item scale taken (infinity: any)
  uint8_t work;      // work motion while at it
  double yaw_offset; // added to the heading that faces the item
  double standoff_k, standoff_c;  // stand-off from the item: k * scale + c

  double standoff(double scale) const noexcept { return standoff_k * scale + standoff_c; }
};

// The three jobs. The least distances are the doubles just below 34.2 and
// 21.6 (what 36 * 0.95 and 36 * 0.6 come to), so an item at exactly those
// distances counts.
const JobDef& job(Job j) noexcept;

// A fishing trip from a dock.
struct FishingTrip {
  XZ dir;                 // unit vector from the dock's first end to its second
  XZ start;               // the point on the dock where the walk out begins
  uint8_t phase = 0;      // 0 cast, 1 wait for a bite, 2 reel in
  double phase_time = 0;  // seconds into the phase
  double phase_len = 0;   // seconds the phase lasts
  int32_t casts = 0;      // casts left
  int32_t catches = 0;
  bool bite = false;      // the current cast caught a fish
  friend bool operator==(const FishingTrip&, const FishingTrip&) = default;
};

// An errand: walk (through `path`) to `goal`, work there, carry the load back
// to the home point and unload.
struct Errand {
  std::optional<XZ> item_at;  // the scattered object worked at
  std::vector<XZ> path;       // points to pass before the goal
  std::optional<std::string> key;  // that object's scatter key
  std::optional<FishingTrip> fishing;
  XZ goal;
  uint32_t blocked = 0;  // pauses after being pushed aside on the way
  bool returning = false;
  bool arrived = false;
  std::optional<Job> job;
  friend bool operator==(const Errand&, const Errand&) = default;
};

// The shore spot a water carrier fetches water from, searched once.
struct WaterSpot {
  bool searched = false;
  std::optional<XZ> spot;  // none after a search that found nothing
  friend bool operator==(const WaterSpot&, const WaterSpot&) = default;
};

struct Villager {
  uint8_t trade_kind = trade::kFarm;
  std::string trade;  // shown to the scripts: "farm", "fisher", "water", "elder", "potter", "wood"
  XZ home;            // the settlement's position when the villager was made
  Vec3 pos;
  double yaw = 0;
  double speed = 0;  // 0 while standing
  XZ target;         // where it walks
  double wait = 0;   // seconds left of a pause, a stay or a stint of work
  std::optional<Errand> errand;
  WaterSpot water_spot;
  int32_t farm_left = 0;  // farm points left in a farming errand
  uint8_t item = item::kNone;
  uint8_t load = load::kNone;
  uint8_t work = work::kNone;
  bool busy = false;    // occupied at a spot: makes work strokes
  bool seated = false;  // at the campfire
  bool beat = false;    // made a work stroke this frame
  double beat_timer = 0;
  double check_timer = 1.0;  // to the next check that the worked item stands
  double fire_timer = 0;     // to the next gesture change at the campfire
  double seat_angle = 0;
  double seat_radius = 0;
  bool sits = true;      // sits down at the campfire (else stands and gestures)
  double sidestep = 0;   // seconds left of walking sideways
  double side = 1.0;     // +1 or -1: which way a blocked day walk steps
  double best_dist = std::numeric_limits<double>::infinity();  // nearest to the seat so far
  double stuck_time = 0;    // seconds without progress toward the seat
  std::optional<double> flee;  // seconds since danger was noticed
  double down_until = 0;    // clock value until which it lies struck down; 0 when up
  double catch_up = 0;      // seconds spent running to its twin
  bool snapped = false;     // stands in for its twin, hidden
  bool twin_dead = false;   // its twin was dead when last seen
  bool visible = false;     // within kViewRange of the camera this frame

  // The new villager of index `index` of a settlement at (hx, hz), with its
  // five draws from `rng` (spot, fire timer, first walk target).
  static Villager make(uint32_t index, double hx, double hz, Rng& rng);

  // The trees, fruit bushes or rocks around (hx, hz) that suit `j`: of the
  // items still standing, in range and not too large, the six nearest whose
  // stand point (on the side toward home) is free; one of them at random.
  // None when there is none (then nothing is drawn).
  struct Work {
    XZ stand;
    XZ item;
    std::string key;
  };
  static std::optional<Work> find_work(Job j, const Place& place, Rng& rng, double hx, double hz);

  friend bool operator==(const Villager&, const Villager&) = default;
};

// The trade kind and trade text of index i.
uint8_t trade_kind_of(uint32_t index) noexcept;
const char* trade_of(uint32_t index) noexcept;

}  // namespace villagers
