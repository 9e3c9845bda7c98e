// A bodies snapshot for the tests, owning its texts and arrays, with the
// plain view the crowd's intake reads. Bodies are added one call each;
// lists can be cut afterwards to test uneven lengths.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crowd/crowd/crowd.hpp"

namespace crowd_test {

// Body flag bits.
inline constexpr int32_t kDead = 0x1, kGuard = 0x2, kRiding = 0x4, kCrouch = 0x8, kGlide = 0x10, kLaden = 0x80,
                         kInside = 0x100, kArmor = 0x200;

// Members are public so that a test can fill or cut lists directly. The views built by view()
// point into this object's own strings, so a copied snapshot needs its own view() call before use.
struct Snapshot {
  // Kept apart from keys.size() so a test can state a count that disagrees with the lists; the
  // next body() call overwrites it.
  int64_t count = 0;
  std::vector<std::string> keys, names, details, sides, looks;
  // body() leaves realms and ranks alone, so they stay empty unless a test fills them.
  std::vector<int32_t> kinds, flags, realms, ranks;
  // Four floats per body: x, height, z, yaw.
  std::vector<float> xforms;

  std::string me_key, me_name, me_look, me_weapon, me_strike;
  std::vector<float> me_xform;
  int64_t me_flags = 0;
  // Unset is a third state, distinct from false.
  std::optional<bool> me_draw;

  std::vector<std::string> vil_hide, vil_keys, vil_items, vil_trades, vil_work, swings, draws;
  std::vector<float> vil_xforms;
  std::vector<int32_t> vil_states, vil_loads;

  // A body; "count" follows the bodies added.
  Snapshot& body(std::string key, int32_t kind, float x, float z, int32_t flag_bits = 0, std::string name = "",
                 std::string detail = "", std::string side = "", std::string look = "", float yaw = 0) {
    keys.push_back(std::move(key));
    kinds.push_back(kind);
    // The height is fixed at 1 here, 2 for villagers and 3 for me(), so a height read back tells
    // which list a position came from.
    xforms.insert(xforms.end(), {x, 1.0f, z, yaw});
    flags.push_back(flag_bits);
    names.push_back(std::move(name));
    details.push_back(std::move(detail));
    sides.push_back(std::move(side));
    looks.push_back(std::move(look));
    count = static_cast<int64_t>(keys.size());
    return *this;
  }

  // Villagers go into their own parallel lists and do not change count.
  Snapshot& villager(std::string key, float x, float z, int32_t state, std::string item = "", int32_t load = 0,
                     std::string trade = "") {
    vil_keys.push_back(std::move(key));
    vil_xforms.insert(vil_xforms.end(), {x, 2.0f, z, 0.5f});
    vil_states.push_back(state);
    vil_items.push_back(std::move(item));
    vil_loads.push_back(load);
    vil_trades.push_back(std::move(trade));
    return *this;
  }

  // Assigns where the others append, so a second call replaces the first. me_strike and me_draw
  // are left as they were.
  Snapshot& me(float x, float z, int64_t flag_bits = 0, std::string look = "", std::string weapon = "") {
    me_key = "sess1";
    me_name = "Me";
    me_look = std::move(look);
    me_weapon = std::move(weapon);
    me_flags = flag_bits;
    me_xform = {x, 3.0f, z, 0.25f};
    return *this;
  }

  // The view; valid while this snapshot lives unchanged.
  const crowd::Bodies& view() {
    // Rebuilds one list of string views over the given strings. The target has to outlive the call
    // because the returned span points into it, hence a member and not a local.
    auto texts = [](const std::vector<std::string>& from, std::vector<std::string_view>& to) {
      to.assign(from.begin(), from.end());
      return std::span<const std::string_view>(to);
    };
    // Starting from a fresh Bodies puts fields that are not assigned below back to their defaults.
    b_ = crowd::Bodies{};
    b_.count = count;
    b_.keys = texts(keys, views_[0]);
    b_.names = texts(names, views_[1]);
    b_.details = texts(details, views_[2]);
    b_.sides = texts(sides, views_[3]);
    b_.looks = texts(looks, views_[4]);
    b_.vil_hide = texts(vil_hide, views_[5]);
    b_.vil_keys = texts(vil_keys, views_[6]);
    b_.vil_items = texts(vil_items, views_[7]);
    b_.vil_trades = texts(vil_trades, views_[8]);
    b_.vil_work = texts(vil_work, views_[9]);
    b_.swings = texts(swings, views_[10]);
    b_.draws = texts(draws, views_[11]);
    b_.kinds = kinds;
    b_.flags = flags;
    b_.realms = realms;
    b_.ranks = ranks;
    b_.xforms = xforms;
    b_.me_key = me_key;
    b_.me_name = me_name;
    b_.me_look = me_look;
    b_.me_weapon = me_weapon;
    b_.me_strike = me_strike;
    b_.me_xform = me_xform;
    b_.me_flags = me_flags;
    b_.me_draw = me_draw;
    b_.vil_xforms = vil_xforms;
    b_.vil_states = vil_states;
    b_.vil_loads = vil_loads;
    return b_;
  }

 private:
  // One list for each of the twelve text lists in view(). Sharing an entry between two would
  // overwrite the views the first span refers to.
  std::array<std::vector<std::string_view>, 12> views_;
  // view() returns a reference to this, so a later view() call also changes what an earlier
  // reference shows.
  crowd::Bodies b_;
};

// One intake of the snapshot; the result bytes.
inline std::vector<uint8_t> feed(crowd::Crowd& c, Snapshot& s, float dt = 0.05f, float delay = 0) {
  std::vector<uint8_t> taken;
  // The view is rebuilt on each feed, so edits made to the snapshot between two feeds are seen.
  c.people_feed(s.view(), dt, delay, taken);
  return taken;
}

}  // namespace crowd_test
