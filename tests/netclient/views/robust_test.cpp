// The views over states no server should send: random entries with extreme
// numbers and odd texts, removals, and damaged patches, read pass after pass.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "netclient/views/records.hpp"
#include "netclient/views/rulers.hpp"
#include "netclient/views/steer.hpp"
#include "netclient/views/world.hpp"
#include "state_builder.hpp"

namespace {

using namespace viewtest;

// One State is changed in each of 400 rounds and then read by the views. World, AnimalSteer,
// Rulers and BaseHeights live across the rounds, so what they remember of old records meets the
// later ones.
TEST(Views, SurviveRandomStates) {
  // The fixed seed repeats the same draws on every run of a build, so a failing round can be
  // reproduced.
  std::mt19937 rng(20240611);
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  const double numbers[] = {0.0, -0.0, 1.5, -7.0, 3.1, 1e300, -1e300, 4e38, std::numeric_limits<double>::denorm_min(),
                            255.0, 256.0, -1.0, 1e-9, 8192.0};
  const std::string texts[] = {"", "2", "10", "x", "soldier", "shade", "wall", "campfire", "longhouse", "hut",
                               "range", "me", "u1", "nan", "-inf", "\xff\xfe", std::string(300, 'k')};
  const char* maps[] = {"players", "bots", "animals", "mounts", "drops", "settlements", "buildings", "fighters"};
  const auto body = body_fields();
  const char* bfields[] = {"type", "settlement", "gx", "gz", "rot", "angle", "len", "y", "pad", "form", "hp"};
  const char* sfields[] = {"name", "ownerName", "owner", "x", "z", "level", "campsite"};

  State s;
  s.strict = false;  // damaged patches below make later changes fail too
  zelk::World w{zelk::Instant{}};
  zelk::AnimalSteer steer;
  zelk::Rulers rulers;
  zelk::BaseHeights bases;
  std::vector<zelk::Body> list;
  const auto ground = [](double x, double z) { return std::sin(x) + z * 1e-3; };
  for (int round = 0; round < 400; ++round) {
    const std::string map = maps[pick(std::size(maps))];
    // Six possible starts and 17 endings give at most 102 keys per map, few enough that later
    // rounds update and remove records that exist.
    const std::string key = texts[pick(6)] + texts[pick(std::size(texts))];
    if (pick(5) == 0) {
      s.remove(map, key);
    } else {
      // A few fields of the map's record type with values of their kind.
      std::vector<std::string> names;
      if (map == "buildings") {
        for (int i = 0; i < 4; ++i) names.push_back(bfields[pick(std::size(bfields))]);
      } else if (map == "settlements") {
        for (int i = 0; i < 4; ++i) names.push_back(sfields[pick(std::size(sfields))]);
      } else if (map != "fighters") {
        for (int i = 0; i < 6; ++i) names.push_back(body[pick(body.size())].name);
      }
      for (const auto& name : names) {
        const uint32_t type = map == "buildings" ? kBuilding : map == "settlements" ? kSettlement : kPlayer;
        const auto& fields = s.d.types.at(type).fields;
        // The iterator is used without a check, so a name added to the lists above must be a field
        // of the record type chosen here.
        const auto it = std::find_if(fields.begin(), fields.end(), [&](const auto& f) { return f.name == name; });
        V v;
        switch (it->kind.prim) {
          case Prim::String: v = texts[pick(std::size(texts))]; break;
          case Prim::Boolean: v = pick(2) == 0; break;
          default: v = numbers[pick(std::size(numbers))]; break;
        }
        s.put(map, key, {{name, v}});
      }
      // Fighters get no field names, so their entry is put empty; without this line none would
      // ever be added.
      if (names.empty()) s.put(map, key, {});
    }
    if (round % 37 == 0) {
      // A damaged patch: a real start cut short, then noise.
      testwire::Stream bad;
      bad.to(1).byte(128).num(99).str("cut");
      for (int i = 0; i < 12; ++i) bad.byte(static_cast<uint8_t>(rng()));
      s.d.decode(bad.b);
    }
    const double t = round * 40.0;
    const auto at = zelk::Instant{} + std::chrono::milliseconds(static_cast<int64_t>(t));
    w.sample(s.d, texts[pick(std::size(texts))], at);
    // Rounds are 40 ms apart but the read lies up to 2999 ms after the sample, so from one round
    // to the next the read time can also go back.
    w.bodies(at + std::chrono::milliseconds(pick(3000)), list);
    steer.apply(list, ground, 1.0 / 60);
    rulers.update(s.d);
    for (const auto& b : list) {
      // An id may have no colour, and value_or(0) lets that pass; a colour that is given must be
      // one of the twelve.
      const auto c = rulers.colour(b.side);
      ASSERT_LT(c.value_or(0), 12u);
    }
    // Strict order by kind and then key also proves that no body appears twice.
    for (size_t i = 1; i < list.size(); ++i) {
      ASSERT_TRUE(list[i - 1].kind < list[i].kind || (list[i - 1].kind == list[i].kind && list[i - 1].key < list[i].key));
    }
    // The results are dropped: these calls only have to return on such a state.
    zelk::structures(s.d);
    zelk::settlements(s.d);
    zelk::me(s.d, "me");
    zelk::counts(s.d);
    zelk::warm_fires(s.d, ground);
    bases.with_bases(zelk::buildings(s.d), ground);
  }
  // Guards against a run in which the views never had anything to show.
  EXPECT_GT(w.track_count() + list.size(), 0u);
}

}  // namespace
