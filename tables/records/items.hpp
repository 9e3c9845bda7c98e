// Records of the items and recipes documents: items, gatherable node kinds
// with what one use yields, and recipes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tables/ordered_map.hpp"
#include "tables/schema.hpp"

namespace tables {

// A missing `relic` and a `relic` of false compare unequal, although code using `value_or(false)`
// treats them alike.
struct ItemDef {
  std::string name;
  std::optional<bool> resource;
  std::optional<bool> relic;
  bool operator==(const ItemDef&) const = default;
};

// Must be defined before NodeDef, because std::optional stores its value in place and needs the
// complete type.
struct NodeChop {
  std::string item;
  double perUse{};
  uint32_t uses{};
  double regrowSec{};
  std::string verb;
  bool operator==(const NodeChop&) const = default;
};

struct NodeDef {
  std::string action;
  std::string item;
  double perUse{};
  uint32_t uses{};
  double regrowSec{};
  std::string verb;
  // Nests one level at most, since NodeChop has no chop of its own. Test for presence before
  // dereferencing it; access to an empty optional through * or -> is undefined behaviour.
  std::optional<NodeChop> chop;
  bool operator==(const NodeDef&) const = default;
};

// FOODS and AS_FOOD are separate maps of numbers, so a key may stand in one, both or neither, and
// each lookup needs its own nullptr check.
struct Items {
  OrderedMap<ItemDef> ITEMS;
  OrderedMap<double> FOODS;
  OrderedMap<double> AS_FOOD;
  OrderedMap<NodeDef> NODES;
  std::string CHOP_SUFFIX;
  double FLINT_POINT{};
  double AMBER_HUNGER{};
  bool operator==(const Items&) const = default;
};

// `amount` is a whole number while the costs are doubles, so multiplying a cost by a count of
// crafts stays in floating point.
struct Recipe {
  std::string id;
  std::string makes;
  uint32_t amount{};
  OrderedMap<double> cost;
  std::string note;
  bool operator==(const Recipe&) const = default;
};

// A vector, not a map: finding a recipe by `id` means walking the list, and two recipes with the
// same id both remain, whereas a repeated OrderedMap key would keep just the last value.
struct Recipes {
  std::vector<Recipe> RECIPES;
  bool operator==(const Recipes&) const = default;
};

}  // namespace tables

namespace tables::schema {

#define TABLES_M(key) TABLES_MEMBER(ItemDef, key)
template <>
inline constexpr auto of<ItemDef> = record<ItemDef>(
    "ItemDef",
    TABLES_M(name), TABLES_M(resource), TABLES_M(relic));
#undef TABLES_M

#define TABLES_M(key) TABLES_MEMBER(NodeChop, key)
template <>
inline constexpr auto of<NodeChop> = record<NodeChop>(
    "NodeChop",
    TABLES_M(item), TABLES_M(perUse), TABLES_M(uses), TABLES_M(regrowSec), TABLES_M(verb));
#undef TABLES_M

#define TABLES_M(key) TABLES_MEMBER(NodeDef, key)
// The optional `chop` is listed like the other members, and NodeChop is described just above.
template <>
inline constexpr auto of<NodeDef> = record<NodeDef>(
    "NodeDef",
    TABLES_M(action), TABLES_M(item), TABLES_M(perUse), TABLES_M(uses), TABLES_M(regrowSec),
    TABLES_M(verb), TABLES_M(chop));
#undef TABLES_M

#define TABLES_M(key) TABLES_MEMBER(Items, key)
template <>
inline constexpr auto of<Items> = record<Items>(
    "Items",
    TABLES_M(ITEMS), TABLES_M(FOODS), TABLES_M(AS_FOOD), TABLES_M(NODES), TABLES_M(CHOP_SUFFIX),
    TABLES_M(FLINT_POINT), TABLES_M(AMBER_HUNGER));
#undef TABLES_M

#define TABLES_M(key) TABLES_MEMBER(Recipe, key)
template <>
inline constexpr auto of<Recipe> = record<Recipe>(
    "Recipe",
    TABLES_M(id), TABLES_M(makes), TABLES_M(amount), TABLES_M(cost), TABLES_M(note));
#undef TABLES_M

#define TABLES_M(key) TABLES_MEMBER(Recipes, key)
// A record with a single member still needs this description, as the document's outer object is
// decoded into Recipes.
template <>
inline constexpr auto of<Recipes> = record<Recipes>(
    "Recipes",
    TABLES_M(RECIPES));
#undef TABLES_M

}  // namespace tables::schema
