// Records of the meta document: boards and their metrics, the keys of a
// character's look with their option counts, and the note groups.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tables/ordered_map.hpp"
#include "tables/schema.hpp"

namespace tables {

struct BoardMetric {
  std::string key;
  std::string label;
  bool operator==(const BoardMetric&) const = default;
};

// The metrics keep their order from the data, and that order counts when two boards are compared.
struct Board {
  std::string title;
  std::vector<BoardMetric> metrics;
  bool operator==(const Board&) const = default;
};

// Has the same members as BoardMetric but is a distinct type, so it needs its own description
// below and cannot be passed in its place.
struct NoteGroup {
  std::string key;
  std::string label;
  bool operator==(const NoteGroup&) const = default;
};

// LOOK_KEYS and LOOK_OPTIONS are independent containers. A key in the first may be absent from the
// second, so check for nullptr before using an option count.
struct Meta {
  std::vector<Board> BOARDS;
  std::vector<std::string> LOOK_KEYS;
  OrderedMap<uint32_t> LOOK_OPTIONS;
  std::vector<NoteGroup> NOTE_GROUPS;
  bool operator==(const Meta&) const = default;
};

}  // namespace tables

namespace tables::schema {

// BoardMetric has a field called `key`, like the macro's parameter. TABLES_M(key) still works,
// because the parameter is replaced by the argument, which is the same word.
#define TABLES_M(key) TABLES_MEMBER(BoardMetric, key)
template <>
inline constexpr auto of<BoardMetric> = record<BoardMetric>(
    "BoardMetric",
    TABLES_M(key), TABLES_M(label));
#undef TABLES_M

#define TABLES_M(key) TABLES_MEMBER(Board, key)
template <>
inline constexpr auto of<Board> = record<Board>(
    "Board",
    TABLES_M(title), TABLES_M(metrics));
#undef TABLES_M

#define TABLES_M(key) TABLES_MEMBER(NoteGroup, key)
template <>
inline constexpr auto of<NoteGroup> = record<NoteGroup>(
    "NoteGroup",
    TABLES_M(key), TABLES_M(label));
#undef TABLES_M

#define TABLES_M(key) TABLES_MEMBER(Meta, key)
template <>
inline constexpr auto of<Meta> = record<Meta>(
    "Meta",
    TABLES_M(BOARDS), TABLES_M(LOOK_KEYS), TABLES_M(LOOK_OPTIONS), TABLES_M(NOTE_GROUPS));
#undef TABLES_M

}  // namespace tables::schema
