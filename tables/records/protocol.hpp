// Records of the protocol document: the message-name maps and the room and
// connection constants (read only by the scripts).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tables/ordered_map.hpp"
#include "tables/schema.hpp"

namespace tables {

struct Protocol {
  OrderedMap<std::string> Msg;
  OrderedMap<std::string> ServerMsg;
  std::string WORLD_ROOM;
  std::string MATCH_ROOM;
  uint16_t SERVER_PORT{};
  double RESUME_MS{};
  uint16_t CLOSE_REPLACED{};
  uint32_t PRIVATE_WORLDS_EACH{};
  bool operator==(const Protocol&) const = default;
};

}  // namespace tables

namespace tables::schema {

#define TABLES_M(key) TABLES_MEMBER(Protocol, key)
template <>
inline constexpr auto of<Protocol> = record<Protocol>(
    "Protocol",
    TABLES_M(Msg), TABLES_M(ServerMsg), TABLES_M(WORLD_ROOM), TABLES_M(MATCH_ROOM),
    TABLES_M(SERVER_PORT), TABLES_M(RESUME_MS), TABLES_M(CLOSE_REPLACED),
    TABLES_M(PRIVATE_WORLDS_EACH));
#undef TABLES_M

}  // namespace tables::schema
