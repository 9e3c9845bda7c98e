// The replicated territory state as the map methods read it: the own realm,
// the territory tiles, the settlements, the realm relations and the battles,
// as plain records (the network client fills them from the decoded state;
// tests build them by hand). Absent fields take the defaults noted here.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace territory {

// One entry of the replicated "tiles" map.
struct Tile {
  std::string key;         // the hex key ("q,r")
  std::string owner;       // "owner", empty when absent
  std::string settlement;  // "settlement", empty when absent
};

// One entry of the replicated "settlements" map.
struct Settlement {
  std::string id;                   // the entry's key
  std::string owner;                // "owner", empty when absent
  std::string owner_name;           // "ownerName", empty when absent
  std::optional<std::string> name;  // "name" when it is a text (possibly empty)
  std::optional<double> level;      // "level" when it is a number
  double x = 0;                     // "x", 0 when absent
  double z = 0;                     // "z", 0 when absent
  double safe_until = 0;            // "safeUntil" (ms of the wall clock), 0 when absent
  bool colony = false;              // "colony", false when absent
  bool campsite = false;            // "campsite", false when absent
};

// One entry of the replicated "relations" map.
struct Relation {
  std::string key;     // the relation key ("3:12")
  std::string status;  // "status", empty when absent ("ally", "war", ...)
};

// One entry of the replicated "battles" collection.
struct Battle {
  std::string attacker;  // "attacker", empty when absent
  std::string defender;  // "defender", empty when absent
};

// Everything the map methods read of one decoded state, each list in entry
// order.
struct MapState {
  // The own realm: the own player's "realm" when present and not empty,
  // otherwise its "userId", otherwise empty (no own player).
  std::string me;
  std::vector<Tile> tiles;
  std::vector<Settlement> settlements;
  std::vector<Relation> relations;
  std::vector<Battle> battles;
};

}  // namespace territory
