// Decoding of the 18 documents into one Tables value.
#include <array>

#include "tables/decode.hpp"
#include "tables/tables.hpp"

namespace tables {
namespace detail {
namespace {

// Decodes `text` into the member `field` of `t`.
template <class T>
std::optional<std::string> decode_into(T& field, std::string_view name, std::string_view text) {
  // The decoded value stays in a local first, so a failed decode leaves `field` exactly as it was.
  auto res = decode<T>(name, text);
  // The return value reads backwards from a usual success flag: an optional holding text means
  // failure, and an empty one means success.
  if (!res) return std::move(res.error());
  field = std::move(*res);
  return std::nullopt;
}

// Matching is exact and case-sensitive. A name outside the list, say "foo", gives the error
// "tables/data/foo.json is not a game data document".
std::optional<std::string> decode_document(Tables& t, std::string_view name, std::string_view text) {
  if (name == "items") return decode_into(t.items, name, text);
  if (name == "recipes") return decode_into(t.recipes, name, text);
  if (name == "buildings") return decode_into(t.buildings, name, text);
  if (name == "settlement") return decode_into(t.settlement, name, text);
  if (name == "soldiers") return decode_into(t.soldiers, name, text);
  if (name == "classes") return decode_into(t.classes, name, text);
  if (name == "growth") return decode_into(t.growth, name, text);
  if (name == "survival") return decode_into(t.survival, name, text);
  if (name == "combat") return decode_into(t.combat, name, text);
  if (name == "openwar") return decode_into(t.openwar, name, text);
  if (name == "battle") return decode_into(t.battle, name, text);
  if (name == "mounts") return decode_into(t.mounts, name, text);
  if (name == "wildlife") return decode_into(t.wildlife, name, text);
  if (name == "relics") return decode_into(t.relics, name, text);
  if (name == "callouts") return decode_into(t.callouts, name, text);
  if (name == "world") return decode_into(t.world, name, text);
  if (name == "protocol") return decode_into(t.protocol, name, text);
  if (name == "meta") return decode_into(t.meta, name, text);
  return "tables/data/" + std::string(name) + ".json is not a game data document";
}

}  // namespace

// Stops at the first error, and the partly filled Tables is destroyed with its unique_ptr, so a
// caller gets a complete pass over the registry or a message. If a name occurs twice, the later
// entry replaces the earlier one.
std::expected<std::unique_ptr<Tables>, std::string> load_from(std::span<const FileEntry> registry) {
  auto t = std::make_unique<Tables>();
  for (const auto& [name, text] : registry) {
    if (auto err = decode_document(*t, name, text)) return std::unexpected(std::move(*err));
  }
  // Runs after the loop so that it sees the members in their final state, whatever order the
  // registry lists them in.
  t->index_biomes();
  return t;
}

}  // namespace detail
}  // namespace tables
