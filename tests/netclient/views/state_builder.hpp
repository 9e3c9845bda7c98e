// Test fixture: a replicated state shaped like the game's (players, bots,
// animals, mounts, drops, settlements, buildings, fighters), changed entry by
// entry through the decoder's own input: each call writes one patch of the
// state encoding and applies it.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "netclient/schema.hpp"
#include "tests/netclient/wire_builder.hpp"

namespace viewtest {

using schema::ChildKind;
using schema::FieldKind;
using wire::Prim;

// A field value: a number, a text, a boolean, or Unset (the field is deleted).
struct Unset {};
using V = std::variant<double, std::string, bool, Unset>;
using Fields = std::initializer_list<std::pair<std::string_view, V>>;

inline FieldKind num_kind() { return FieldKind::primitive(Prim::Number); }
inline FieldKind text_kind() { return FieldKind::primitive(Prim::String); }
inline FieldKind bool_kind() { return FieldKind::primitive(Prim::Boolean); }

// The record type of every body map: position, the eleven body booleans and
// the texts of all maps. Bots list the same fields in reverse order, so that
// a reader that took field positions from one type would read the wrong ones.
inline std::vector<schema::FieldDef> body_fields() {
  std::vector<schema::FieldDef> f = {{"x", num_kind()},         {"y", num_kind()},        {"z", num_kind()},
                                     {"yaw", num_kind()},       {"dead", bool_kind()},    {"guard", bool_kind()},
                                     {"riding", bool_kind()},   {"crouching", bool_kind()}, {"gliding", bool_kind()},
                                     {"climbing", bool_kind()}, {"boating", bool_kind()}, {"laden", bool_kind()},
                                     {"inside", bool_kind()},   {"armor", bool_kind()},   {"supporter", bool_kind()},
                                     {"name", text_kind()},     {"look", text_kind()},    {"weapon", text_kind()},
                                     {"health", num_kind()},    {"realm", text_kind()},   {"cls", text_kind()},
                                     {"side", text_kind()},     {"kind", text_kind()},    {"horse", text_kind()},
                                     {"rider", text_kind()},    {"from", text_kind()},    {"owner", text_kind()},
                                     {"of", text_kind()},       {"userId", text_kind()},  {"bond", num_kind()}};
  return f;
}

enum TypeId : uint32_t { kRoot = 0, kPlayer, kBot, kAnimal, kMount, kDrop, kSettlement, kBuilding, kFighter };

inline schema::Types game_types() {
  schema::Types t;
  t[kRoot].fields = {{"seed", num_kind()},
                     {"players", FieldKind::map(ChildKind::reference(kPlayer))},
                     {"bots", FieldKind::map(ChildKind::reference(kBot))},
                     {"animals", FieldKind::map(ChildKind::reference(kAnimal))},
                     {"mounts", FieldKind::map(ChildKind::reference(kMount))},
                     {"drops", FieldKind::map(ChildKind::reference(kDrop))},
                     {"settlements", FieldKind::map(ChildKind::reference(kSettlement))},
                     {"buildings", FieldKind::map(ChildKind::reference(kBuilding))},
                     {"fighters", FieldKind::map(ChildKind::reference(kFighter))},
                     {"tags", FieldKind::array(ChildKind::primitive(Prim::String))},
                     {"hero", FieldKind::reference(kFighter)}};
  for (uint32_t id : {kPlayer, kAnimal, kMount, kDrop}) t[id].fields = body_fields();
  auto bot = body_fields();
  std::reverse(bot.begin(), bot.end());
  t[kBot].fields = bot;
  t[kSettlement].fields = {{"name", text_kind()},  {"ownerName", text_kind()}, {"owner", text_kind()}, {"x", num_kind()},
                           {"z", num_kind()},      {"level", num_kind()},      {"campsite", bool_kind()}};
  t[kBuilding].fields = {{"type", text_kind()}, {"settlement", text_kind()}, {"gx", num_kind()},   {"gz", num_kind()},
                         {"rot", num_kind()},   {"angle", num_kind()},       {"len", num_kind()},  {"y", num_kind()},
                         {"pad", num_kind()},   {"form", num_kind()},        {"hp", num_kind()}};
  t[kFighter].fields = {{"side", text_kind()}};
  return t;
}

class State {
 public:
  // A state of `types` (the game's by default) whose root maps named in
  // `maps` exist and are empty.
  explicit State(schema::Types types = game_types(),
                 std::vector<std::string> maps = {"players", "bots", "animals", "mounts", "drops", "settlements",
                                                  "buildings", "fighters"})
      : d(make(std::move(types))) {
    testwire::Stream s;
    for (const auto& name : maps) {
      const uint8_t i = root_index(name);
      const uint32_t id = next_++;
      maps_[name].ref = id;
      s.field(128, i).num(id);
    }
    apply(s);
  }

  // Sets fields of the entry `key` of the root map `map`, adding the entry
  // first when it is new.
  State& put(const std::string& map, const std::string& key, Fields fields) {
    MapInfo& m = maps_.at(map);
    testwire::Stream s;
    auto it = m.entries.find(key);
    if (it == m.entries.end()) {
      it = m.entries.emplace(key, Entry{m.next_index++, next_++}).first;
      s.to(m.ref).byte(128).num(it->second.index).str(key).num(it->second.ref);
    }
    s.to(it->second.ref);
    const uint32_t type = type_of(m.ref);
    for (const auto& [name, v] : fields) write(s, type, name, v);
    apply(s);
    return *this;
  }

  // Removes the entry `key` of the root map `map` (the object is freed).
  State& remove(const std::string& map, const std::string& key) {
    MapInfo& m = maps_.at(map);
    auto it = m.entries.find(key);
    if (it == m.entries.end()) return *this;
    testwire::Stream s;
    s.to(m.ref).byte(64).num(it->second.index);
    m.entries.erase(it);
    apply(s);
    return *this;
  }

  // Sets a field of the root structure.
  State& root(std::string_view name, V v) {
    testwire::Stream s;
    write(s, d.root_type, name, v);
    apply(s);
    return *this;
  }

  // Applies raw stream bytes (for the few tests that need a shape the
  // methods above do not write).
  void apply(const testwire::Stream& s) {
    const uint64_t before = d.failures;
    d.decode(s.b);
    if (strict) {
      EXPECT_EQ(d.failures, before) << d.last_error.value_or("");
    }
  }

  uint32_t next_ref() { return next_++; }
  uint8_t root_index(std::string_view name) const { return index_of(d.root_type, name); }

  schema::Decoder d;
  // Every change must decode without a failure.
  bool strict = true;

 private:
  struct Entry {
    uint32_t index;
    uint32_t ref;
  };
  struct MapInfo {
    uint32_t ref = 0;
    uint32_t next_index = 0;
    std::map<std::string, Entry> entries;
  };

  static schema::Decoder make(schema::Types types) {
    auto d = schema::Decoder::with_types(std::move(types), kRoot);
    EXPECT_TRUE(d);
    return std::move(*d);
  }

  uint32_t type_of(uint32_t map_ref) const {
    const auto& m = std::get<schema::MapObj>(d.refs.at(map_ref).obj);
    return m.child.type_id;
  }

  uint8_t index_of(uint32_t type, std::string_view name) const {
    const auto& fields = d.types.at(type).fields;
    for (size_t i = 0; i < fields.size(); ++i)
      if (fields[i].name == name) return static_cast<uint8_t>(i);
    ADD_FAILURE() << "no field " << name;
    return 0;
  }

  void write(testwire::Stream& s, uint32_t type, std::string_view name, const V& v) const {
    const uint8_t i = index_of(type, name);
    if (std::holds_alternative<Unset>(v)) {
      s.field(64, i);
      return;
    }
    const FieldKind& kind = d.types.at(type).fields[i].kind;
    s.field(0, i);
    switch (kind.prim) {
      case Prim::String:
        s.str(std::get<std::string>(v));
        break;
      case Prim::Boolean:
        s.byte(std::get<bool>(v) ? 1 : 0);
        break;
      default:
        s.num(std::get<double>(v));
        break;
    }
  }

  uint32_t next_ = 1;
  std::map<std::string, MapInfo> maps_;
};

}  // namespace viewtest
