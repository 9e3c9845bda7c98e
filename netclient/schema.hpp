// The replicated game state: a tree of typed objects (structures, ordered
// maps and arrays) named by numeric refIds, with reference counts, built and
// updated from the room server's full states and patches. The type
// definitions come from the join handshake.
//
// Ownership: the decoder owns every object; a reference is only a refId,
// resolved through `refs` at each use. Engine main thread only; no locks.
// Results of the accessors borrow from the decoder and are used before the
// next decode.
//
// The bytes come from the network, so memory and time are bounded by what
// arrives: every operation of a patch costs constant or logarithmic time
// (amortised) whatever the size of the state, and the state grows by at
// most a fixed amount per byte received. The limits, each ending in a
// recorded failure (`failures`, `last_error`) rather than a crash:
//   - structure fields written on the wire: the first 64 of a type (a 6-bit
//     field index; kAddressableFields), so at most 64 slots per structure;
//   - an array index may lie at most 65,535 items past the array's end in
//     one operation (kMaxArrayGap), and all the items that arrays grow by,
//     over the decoder's life, are at most 4,096 plus one per byte received
//     (kGrowthSlack); past either: "refId {}: array index {} too large", and
//     the rest of the patch is not read;
//   - reference counts saturate at 2^31 - 1;
//   - join handshake: at most 256 ancestors per type ("type {}: too many
//     ancestors") and 262,144 fields over all flattened types ("too many
//     fields in the type definitions");
//   - JSON view: at most 2,048 nested objects (kMaxViewDepth) and
//     16,777,216 written values (kMaxViewValues); past either the whole
//     view is null and the failure is recorded. A reference back to an
//     object already on the path (a cycle) is written as null. The view is
//     walked without recursion, but JSON values are copied, compared,
//     written and freed recursively, which on an 8 MiB stack stays safe to
//     a few thousand levels only (fewer under the sanitizers): hence a depth
//     far above any real state (a handful of levels) yet within that.
// The MessagePack payloads of room messages have limits of their own
// (netclient/msgpack.hpp: nesting depth 64, non-text key texts of 4,096
// bytes, reserved items 4,096).
//
// Memory running out never leaves anything half made. Each operation of a
// stream either completes or, when an allocation fails, is left undone as
// a whole: its counts, the release list, the objects it adds, its slots,
// entries and items change together or not at all. Such a decode then
// stops reading, frees what it can, records "refId {}: out of memory" (or
// "out of memory") and sets `stale`: the state no longer follows the
// server's, and only a new decoder (a new join) follows it again. Objects
// that the shortage kept from being freed are freed at the start of the
// next decode. `decode` never throws; `from_handshake` throws
// std::bad_alloc when memory runs out.
#pragma once

#include <cstdint>
#include <cstddef>
#include <expected>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "json/value.hpp"
#include "netclient/collections.hpp"
#include "netclient/reader.hpp"

namespace schema {

// The kind of a map's values or an array's items.
struct ChildKind {
  bool is_ref = false;
  wire::Prim prim = wire::Prim::Number;  // when !is_ref
  uint32_t type_id = 0;                  // when is_ref

  static ChildKind primitive(wire::Prim p) { return {false, p, 0}; }
  static ChildKind reference(uint32_t t) { return {true, wire::Prim::Number, t}; }
  friend bool operator==(const ChildKind&, const ChildKind&) = default;
};

struct FieldKind {
  enum class Tag : uint8_t { Primitive, Reference, Map, Array };
  Tag tag = Tag::Primitive;
  wire::Prim prim = wire::Prim::Number;  // Primitive
  uint32_t type_id = 0;                  // Reference
  ChildKind child;                       // Map and Array

  static FieldKind primitive(wire::Prim p) { return {Tag::Primitive, p, 0, {}}; }
  static FieldKind reference(uint32_t t) { return {Tag::Reference, wire::Prim::Number, t, {}}; }
  static FieldKind map(ChildKind c) { return {Tag::Map, wire::Prim::Number, 0, c}; }
  static FieldKind array(ChildKind c) { return {Tag::Array, wire::Prim::Number, 0, c}; }
  // The kind under which a map value or an array item is read.
  static FieldKind of_child(ChildKind c) { return c.is_ref ? reference(c.type_id) : primitive(c.prim); }
  friend bool operator==(const FieldKind&, const FieldKind&) = default;
};

struct FieldDef {
  std::string name;
  FieldKind kind;
};

// The fields of one state type: the farthest ancestor's first, the type's
// own last. A field's position is its index on the wire.
struct TypeDef {
  std::vector<FieldDef> fields;
};

using Types = std::unordered_map<uint32_t, TypeDef, IdHash>;

struct Structure {
  uint32_t type_id = 0;
  // One slot per field, in field order; a missing trailing slot is unset
  // like an empty one. Only the first 64 fields can be written on the wire,
  // so no more slots than that are ever stored.
  std::vector<std::optional<Val>> slots;
};

struct MapObj {
  MapEntries entries;  // with the wire index -> key table
  ChildKind child;
};

struct ArrayObj {
  ArrayItems items;
  ChildKind child;
};

using Obj = std::variant<Structure, MapObj, ArrayObj>;

struct Entry {
  static constexpr uint32_t kUnlisted = UINT32_MAX;
  Obj obj;
  int32_t count = 0;
  // The decoder's own mark: the position of this refId on its release list
  // while it stands there (kUnlisted otherwise). Outside a decode every
  // object is unlisted, but for those that a shortage kept from being freed
  // until the next decode.
  uint32_t release_at = kUnlisted;
};

class Decoder {
 public:
  // Structure fields that the wire can address (a 6-bit field index).
  static constexpr size_t kAddressableFields = 64;
  // An array index may reach at most this far past the array's end.
  static constexpr uint64_t kMaxArrayGap = 65536;
  // Arrays may grow by at most this many items plus one per byte received,
  // over the decoder's life: a server appends an item with three bytes or
  // more, so only a hostile stream comes near it.
  static constexpr uint64_t kGrowthSlack = 4096;
  // The JSON view's limits: nested objects on one path, and values written.
  static constexpr size_t kMaxViewDepth = 2048;
  static constexpr uint64_t kMaxViewValues = uint64_t{1} << 24;

  // An empty state of the given types whose root (refId 0) is a structure
  // of `root_type` with every field unset. Fails with "no root type {}".
  static std::expected<Decoder, std::string> with_types(Types types, uint32_t root_type);
  // Reads the type reflection of the join handshake and returns an empty
  // state for the game's types.
  static std::expected<Decoder, std::string> from_handshake(std::span<const uint8_t> bytes);

  // Applies a full state or a patch. Never fails: damaged input is counted
  // in `failures` with its text in `last_error`, and so is a shortage of
  // memory, which also sets `stale`.
  void decode(std::span<const uint8_t> bytes);

  // Records a failure (needs no memory: the text is moved in).
  void fail(std::string text) const noexcept;

  // The refIds held by the reference items of an array, in item order.
  std::vector<uint32_t> array_refs(uint32_t ref_id) const;

  // Read-only accessors. None of them fails: an absent refId, another kind
  // of object, an unknown field, an unset value or one of another form all
  // give none.
  const Val* field(uint32_t ref_id, std::string_view name) const;
  std::optional<double> num(uint32_t ref_id, std::string_view name) const;
  std::optional<std::string> str(uint32_t ref_id, std::string_view name) const;
  std::optional<bool> boolean(uint32_t ref_id, std::string_view name) const;
  const Obj* obj(uint32_t ref_id) const;
  // The entries of the map under a refId, in entry order (empty for an
  // absent refId or another kind of object).
  const MapEntries& map_entries(uint32_t ref_id) const;
  std::optional<uint32_t> root_map(std::string_view name) const;
  // The object under a refId as JSON (null for an absent refId). A reference
  // back to an object already on the current path is written as null. A
  // view deeper than kMaxViewDepth or larger than kMaxViewValues is null as
  // a whole, and the failure is recorded in `failures` and `last_error`.
  // `max_values` lowers the value limit (for tests).
  json::Value to_json(uint32_t ref_id, uint64_t max_values = kMaxViewValues) const;
  // Distinct refIds reached from the root by following references, the root
  // and referenced-but-absent refIds included.
  uint64_t reachable_refs() const;
  // The number of values the state holds: structure fields, map entries and
  // array items over all objects.
  uint64_t stored_values() const;

  Types types;
  std::unordered_map<uint32_t, Entry, IdHash> refs;
  uint32_t root_type = 0;
  // Mutable: a JSON view that cannot be written records its failure too.
  mutable uint64_t failures = 0;
  mutable std::optional<std::string> last_error;
  uint64_t decodes = 0;
  // Set by a decode that memory ran out in: an operation of it was left
  // undone, so the state no longer follows the server's. Never cleared:
  // the owner gets the whole state again by joining again, which makes a
  // new decoder.
  bool stale = false;

 private:
  // Why an operation stopped: a definition mismatch (skip to the next known
  // object), or a read error (stop reading): the reader's own or an array
  // index too large. With what its text needs, so that making the text is
  // left to the failure record, which needs no memory.
  struct OpError {
    enum class Kind : uint8_t { Mismatch, Read, TooLarge } kind;
    std::string text;    // Read: the reader's text
    uint64_t number = 0;  // Mismatch: the reader's position; TooLarge: the index
  };
  using OpResult = std::expected<void, OpError>;
  // What the value of an operation does, worked out while reading it and
  // applied once everything that needs memory is made (Decoder::commit).
  struct Plan {
    std::optional<Val> result;            // set or unset
    std::optional<uint32_t> drop;         // the previous reference, dropped first (bit 0x40)
    std::optional<uint32_t> unknown;      // a REPLACE naming this unknown refId
    std::optional<uint32_t> drop_other;   // collections: the other refId the slot held
    bool add = false;                     // a reference to add_id is added
    bool counted = false;
    uint32_t add_id = 0;
    FieldKind add_kind;
  };

  OpResult structure_op(uint32_t cur, Structure& s, uint8_t b, wire::Reader& r);
  OpResult map_op(uint32_t cur, MapObj& m, uint8_t b, wire::Reader& r);
  OpResult array_op(uint32_t cur, ArrayObj& a, uint8_t b, wire::Reader& r);
  std::expected<Plan, std::string> value(uint8_t op, std::optional<uint32_t> prev, const FieldKind& kind,
                                         wire::Reader& r) const;
  template <class Change>
  void commit(Plan& plan, Change&& change);
  void count_ref(Entry& e, bool counted) noexcept;
  void remove_ref(uint32_t id) noexcept;
  Obj new_obj(const FieldKind& kind) const;
  void clear(uint32_t id);
  void skip_structure(wire::Reader& r) const;
  bool release() noexcept;
  void room_to_list(size_t n);
  void list_for_release(Entry& e, uint32_t id) noexcept;
  template <class... Args>
  void fail_with(fmt::format_string<Args...> text, Args&&... args) const noexcept;
  void out_of_memory(std::optional<uint32_t> cur) noexcept;

  // refIds whose count fell to zero during the current decode, in order.
  // A position is live while its object's `release_at` names it; one taken
  // off stays as a tombstone, so that positions hold. Room for what an
  // operation may add is made before it changes anything. Positions from
  // release_next_ on are still to be released: a shortage that cut the
  // release step short leaves them for the next decode.
  std::vector<uint32_t> release_list_;
  size_t release_next_ = 0;
  // Bytes received and items that arrays grew by, over the decoder's life:
  // growth stays within kGrowthSlack + received_.
  uint64_t received_ = 0;
  uint64_t grown_ = 0;
  // The type definition last used by a structure operation, valid during
  // one decode (types never change once built).
  const TypeDef* type_cache_ = nullptr;
  uint32_t type_cache_id_ = 0;
};

// The u32 form of a refId, type id or index read as a number: truncated
// toward zero, NaN and negatives give 0, values above the range its top.
uint32_t to_u32(double d);

}  // namespace schema
