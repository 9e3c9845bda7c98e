// A replicated state shaped like a busy world, for the benchmarks of the
// decoder and of the room: 300 players, 1000 animals and 1000 bots, 5000
// buildings and 20000 territory tiles as one full-state stream, and typical
// patches over it (200 players move, 3 animals leave and 3 arrive).
#pragma once

#include <bit>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "netclient/msgpack.hpp"
#include "netclient/schema.hpp"

namespace busy_world {

using schema::ChildKind;
using schema::FieldKind;
using wire::Prim;

inline constexpr int kPlayers = 300, kAnimals = 1000, kBots = 1000, kBuildings = 5000, kTiles = 20000;
// For a structure's field the operation is or-ed with the field's index into one byte, so kAdd | 3
// is 131 and kReplace | 2 is 2. For a map entry the operation stands alone and the index follows
// as a number.
inline constexpr uint8_t kAdd = 128, kReplace = 0, kDelete = 64;

// A field's position in its list is the index the writers below use, and its kind sets how many
// bytes they write. Reordering or retyping a field here means changing player(), animal(),
// make_world() and make_patches() to match.
inline schema::Types world_types() {
  schema::Types t;
  auto num = FieldKind::primitive(Prim::Number);
  auto str = FieldKind::primitive(Prim::String);
  t[0].fields = {{"seed", num},
                 {"genVersion", FieldKind::primitive(Prim::Uint8)},
                 {"players", FieldKind::map(ChildKind::reference(1))},
                 {"animals", FieldKind::map(ChildKind::reference(2))},
                 {"bots", FieldKind::map(ChildKind::reference(2))},
                 {"buildings", FieldKind::map(ChildKind::reference(3))},
                 {"tiles", FieldKind::map(ChildKind::reference(4))},
                 {"weatherClock", num}};
  t[1].fields = {{"x", num},
                 {"y", num},
                 {"z", num},
                 {"yaw", num},
                 {"name", str},
                 {"hp", FieldKind::primitive(Prim::Uint8)},
                 {"cls", str},
                 {"dead", FieldKind::primitive(Prim::Boolean)},
                 {"riding", FieldKind::primitive(Prim::Boolean)},
                 {"userId", str},
                 {"level", FieldKind::primitive(Prim::Uint8)},
                 {"kills", FieldKind::primitive(Prim::Uint16)},
                 {"gold", FieldKind::primitive(Prim::Uint32)},
                 {"skin", str},
                 {"anim", str}};
  // Animals and bots share this type, which is why animal() writes both.
  t[2].fields = {{"x", num},      {"y", num},     {"z", num},      {"yaw", num},
                 {"kind", str},   {"hp", FieldKind::primitive(Prim::Uint8)},
                 {"state", str},  {"target", str}, {"speed", FieldKind::primitive(Prim::Float32)},
                 {"owner", str}};
  t[3].fields = {{"type", str},
                 {"settlement", str},
                 {"gx", FieldKind::primitive(Prim::Int16)},
                 {"gz", FieldKind::primitive(Prim::Int16)},
                 {"rot", FieldKind::primitive(Prim::Uint8)},
                 {"angle", num},
                 {"len", num},
                 {"y", num},
                 {"pad", num},
                 {"form", FieldKind::primitive(Prim::Uint8)},
                 {"hp", num},
                 {"owner", str}};
  t[4].fields = {{"owner", str}, {"settlement", str}, {"food", num}, {"wood", num}, {"stone", num}};
  return t;
}

// A stream of the state encoding.
struct Out {
  std::vector<uint8_t> b;
  void u8(uint8_t v) { b.push_back(v); }
  // Whole numbers from 0 to 127 take one byte, anything else a 0xcb marker and the eight bytes of
  // the double, lowest first: 100 is one byte, 128 and 0.25 are nine. The range is tested before
  // the cast to int, so the cast cannot overflow.
  void num(double v) {
    if (v >= 0 && v < 128 && v == static_cast<int>(v)) return u8(static_cast<uint8_t>(v));
    u8(0xcb);
    const auto bits = std::bit_cast<uint64_t>(v);
    for (int i = 0; i < 8; ++i) u8(static_cast<uint8_t>(bits >> (8 * i)));
  }
  void str(std::string_view s) { wire::write_string(b, s); }
  // Writes the low n bytes of v, lowest first, with no marker: le(300, 2) gives 0x2c, 0x01. n has
  // to equal the width of the field's kind, or the decoder would read the rest of the stream out
  // of step.
  void le(uint64_t v, int n) {
    for (int i = 0; i < n; ++i) u8(static_cast<uint8_t>(v >> (8 * i)));
  }
  // Switches the stream to another object; the operations that follow apply to it until the next
  // switch.
  void to(uint32_t id) {
    u8(255);
    num(id);
  }
};

// Opens `n` entries "{prefix}{i}" in the map `map`, taking their refIds
// from `next` on; their refIds.
inline std::vector<uint32_t> entries(Out& o, uint32_t& next, uint32_t map, int n, std::string_view prefix) {
  std::vector<uint32_t> refs;
  o.to(map);
  for (int i = 0; i < n; ++i) {
    refs.push_back(next++);
    o.u8(kAdd);
    // The entry's index equals its place in the returned list; make_patches() later deletes
    // animals by this index.
    o.num(i);
    o.str(fmt::format("{}{}", prefix, i));
    o.num(refs.back());
  }
  return refs;
}

// next_ref is the first refId not yet handed out. It starts at 1 because the root is 0, and
// make_patches() moves it on.
struct World {
  std::vector<uint8_t> full;
  std::vector<uint32_t> player_refs;
  uint32_t next_ref = 1;
  uint32_t animals_map = 0;
  uint32_t tiles_map = 0;
};

inline void player(Out& o, uint32_t ref, int i) {
  o.to(ref);
  o.u8(kAdd | 0); o.num(1000.5 + i);
  o.u8(kAdd | 1); o.num(12.25);
  o.u8(kAdd | 2); o.num(2000.75 - i);
  o.u8(kAdd | 3); o.num(0.5 * i);
  o.u8(kAdd | 4); o.str(fmt::format("player{}", i));
  o.u8(kAdd | 5); o.u8(100);
  o.u8(kAdd | 6); o.str("scout");
  o.u8(kAdd | 7); o.u8(0);
  o.u8(kAdd | 8); o.u8(i % 2);
  o.u8(kAdd | 9); o.str(fmt::format("user-{:08}", i));
  o.u8(kAdd | 10); o.u8(7);
  o.u8(kAdd | 11); o.le(i, 2);
  o.u8(kAdd | 12); o.le(i * 1000, 4);
  o.u8(kAdd | 13); o.str("skin-3");
  o.u8(kAdd | 14); o.str("walk");
}

inline void animal(Out& o, uint32_t ref, int i) {
  o.to(ref);
  o.u8(kAdd | 0); o.num(3000.5 + i);
  o.u8(kAdd | 1); o.num(4.5);
  o.u8(kAdd | 2); o.num(1500.25 + i);
  o.u8(kAdd | 3); o.num(1.25);
  o.u8(kAdd | 4); o.str(i % 3 ? "deer" : "wolf");
  o.u8(kAdd | 5); o.u8(50);
  o.u8(kAdd | 6); o.str("graze");
  o.u8(kAdd | 7); o.str("");
  // A Float32 field takes the four raw bytes of the float, here 0x3fc00000 for 1.5, not the form
  // num() writes.
  o.u8(kAdd | 8); o.le(std::bit_cast<uint32_t>(1.5f), 4);
  o.u8(kAdd | 9); o.str("wild");
}

inline World make_world() {
  World w;
  Out o;
  // The maps get refIds 1 to 5 in this order, so players are 6 to 305, animals 306 to 1305, bots
  // 1306 to 2305, buildings 2306 to 7305 and tiles 7306 to 27305.
  const uint32_t players = w.next_ref++, animals = w.next_ref++, bots = w.next_ref++, buildings = w.next_ref++,
                 tiles = w.next_ref++;
  w.animals_map = animals;
  w.tiles_map = tiles;
  // The stream opens on the root without a switch. Its map fields come first because they
  // introduce the refIds that entries() then switches to.
  o.u8(kAdd | 0); o.num(123456789);
  o.u8(kAdd | 1); o.u8(7);
  o.u8(kAdd | 2); o.num(players);
  o.u8(kAdd | 3); o.num(animals);
  o.u8(kAdd | 4); o.num(bots);
  o.u8(kAdd | 5); o.num(buildings);
  o.u8(kAdd | 6); o.num(tiles);
  o.u8(kAdd | 7); o.num(5123.5);
  w.player_refs = entries(o, w.next_ref, players, kPlayers, "sess");
  for (int i = 0; i < kPlayers; ++i) player(o, w.player_refs[i], i);
  const auto a = entries(o, w.next_ref, animals, kAnimals, "a");
  for (int i = 0; i < kAnimals; ++i) animal(o, a[i], i);
  const auto b = entries(o, w.next_ref, bots, kBots, "b");
  for (int i = 0; i < kBots; ++i) animal(o, b[i], i);
  const auto bl = entries(o, w.next_ref, buildings, kBuildings, "bl");
  for (int i = 0; i < kBuildings; ++i) {
    o.to(bl[i]);
    o.u8(kAdd | 0); o.str(i % 5 ? "hut" : "longhouse");
    // Twenty buildings to a settlement gives s0 to s249, the same 250 names the tiles cycle
    // through.
    o.u8(kAdd | 1); o.str(fmt::format("s{}", i / 20));
    // Lays the buildings out in rows of 300: building 301 is at gx 1, gz 1, and the last row is gz
    // 16.
    o.u8(kAdd | 2); o.le(static_cast<uint16_t>(i % 300), 2);
    o.u8(kAdd | 3); o.le(static_cast<uint16_t>(i / 300), 2);
    o.u8(kAdd | 4); o.u8(i % 4);
    o.u8(kAdd | 5); o.num(0.25);
    o.u8(kAdd | 6); o.num(4);
    o.u8(kAdd | 7); o.num(10.5);
    o.u8(kAdd | 8); o.num(1);
    o.u8(kAdd | 9); o.u8(0);
    o.u8(kAdd | 10); o.num(100);
    o.u8(kAdd | 11); o.str("realm-1");
  }
  const auto t = entries(o, w.next_ref, tiles, kTiles, "");
  for (int i = 0; i < kTiles; ++i) {
    o.to(t[i]);
    o.u8(kAdd | 0); o.str(fmt::format("realm-{}", i % 40));
    o.u8(kAdd | 1); o.str(fmt::format("s{}", i % 250));
    o.u8(kAdd | 2); o.num(0.75);
    o.u8(kAdd | 3); o.num(1.5);
    o.u8(kAdd | 4); o.num(0.125);
  }
  w.full = std::move(o.b);
  return w;
}

// A typical patch: 200 players move (x, y, z, yaw), three animals leave
// and three new ones arrive; patch k removes the animals that patch k - 1
// added, so a sequence of patches can be applied in order.
inline std::vector<std::vector<uint8_t>> make_patches(World& w, int count) {
  std::vector<std::vector<uint8_t>> out;
  int next_index = kAnimals;
  // A queue of the map indexes of living animals: removals take from the front, arrivals join the
  // back. Patch 0 removes 0, 1 and 2 and adds 1000 to 1002, patch 1 removes 3 to 5, and the count
  // stays at 1000.
  std::vector<int> live;
  for (int i = 0; i < kAnimals; ++i) live.push_back(i);
  for (int k = 0; k < count; ++k) {
    Out o;
    for (int i = 0; i < 200; ++i) {
      // 7 and 300 share no factor, so the 200 players of one patch are all different; k shifts the
      // choice from patch to patch.
      o.to(w.player_refs[(i * 7 + k) % kPlayers]);
      o.u8(kReplace | 0); o.num(1000.5 + i + k * 0.01);
      o.u8(kReplace | 1); o.num(12.25 + k * 0.001);
      o.u8(kReplace | 2); o.num(2000.75 - i - k * 0.01);
      o.u8(kReplace | 3); o.num(0.5 + k * 0.0001);
    }
    o.to(w.animals_map);
    for (int j = 0; j < 3; ++j) {
      o.u8(kDelete);
      o.num(live[j]);
    }
    live.erase(live.begin(), live.begin() + 3);
    std::vector<uint32_t> fresh;
    o.to(w.animals_map);
    for (int j = 0; j < 3; ++j) {
      // Arrivals take new refIds and new indexes, so they never collide with an animal that is
      // still there or was removed earlier in the sequence.
      const uint32_t ref = w.next_ref++;
      fresh.push_back(ref);
      o.u8(kAdd);
      o.num(next_index);
      o.str(fmt::format("a{}", next_index));
      o.num(ref);
      live.push_back(next_index++);
    }
    // The fields wait until all three entries are open, because animal() switches to the animal's
    // own object and a further map entry would then land there instead of in the map.
    for (int j = 0; j < 3; ++j) animal(o, fresh[j], j);
    out.push_back(std::move(o.b));
  }
  return out;
}

// Gives a decoder that has applied only the full state. The patches build on one another, so a
// replay from patch 0 needs a new one.
inline schema::Decoder fresh(const World& w) {
  auto d = schema::Decoder::with_types(world_types(), 0);
  d->decode(w.full);
  return std::move(*d);
}

}  // namespace busy_world
