// The replicated game state: a tree of typed objects (structures, ordered
// maps and arrays) named by numeric refIds, with reference counts, built and
// updated from the room server's full states and patches. The type
// definitions come from the join handshake.
//
// Ownership: the decoder owns every object; a reference is only a refId,
// resolved through `refs` at each use. Engine main thread only; no locks.
// Results of the accessors borrow from the decoder and are used before the
// next decode.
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

#include "json/value.hpp"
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

using Types = std::unordered_map<uint32_t, TypeDef>;

// A reference to another object of the state.
struct Ref {
  uint32_t id;
  friend bool operator==(const Ref&, const Ref&) = default;
};

// A value in the state: a JSON primitive or a reference.
using Val = std::variant<json::Value, Ref>;

inline const Ref* as_ref(const Val& v) noexcept { return std::get_if<Ref>(&v); }
inline const json::Value* as_prim(const Val& v) noexcept { return std::get_if<json::Value>(&v); }

// The entries of a replicated map in the order their keys were first set.
// Removing an entry leaves a hole that a later compaction reclaims, so that
// removals from large maps (tiles, buildings) stay cheap instead of moving
// every later entry.
class MapEntries {
 public:
  using Pair = std::pair<std::string, Val>;

  class const_iterator {
   public:
    using value_type = Pair;
    using reference = const Pair&;
    using difference_type = std::ptrdiff_t;
    using iterator_category = std::forward_iterator_tag;

    const_iterator() = default;
    reference operator*() const { return owner_->items_[i_]; }
    const Pair* operator->() const { return &owner_->items_[i_]; }
    const_iterator& operator++() {
      ++i_;
      skip();
      return *this;
    }
    const_iterator operator++(int) {
      auto old = *this;
      ++*this;
      return old;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.i_ == b.i_; }

   private:
    friend class MapEntries;
    const_iterator(const MapEntries* owner, size_t i) : owner_(owner), i_(i) { skip(); }
    void skip() {
      while (i_ < owner_->items_.size() && !owner_->live_[i_]) ++i_;
    }
    const MapEntries* owner_ = nullptr;
    size_t i_ = 0;
  };

  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, items_.size()}; }
  size_t size() const { return pos_.size(); }
  bool empty() const { return pos_.empty(); }

  const Val* find(const std::string& key) const;
  // Sets the value of a key; a known key keeps its place, a new one goes last.
  void set(const std::string& key, Val v);
  // Removes a key; false when it was not there.
  bool erase(const std::string& key);
  void clear();

 private:
  void compact();

  std::vector<Pair> items_;
  std::vector<uint8_t> live_;
  std::unordered_map<std::string, uint32_t> pos_;
};

struct Structure {
  uint32_t type_id = 0;
  // One slot per field, in field order; a missing trailing slot is unset
  // like an empty one. Only the first 64 fields can be written on the wire,
  // so no more slots than that are ever stored.
  std::vector<std::optional<Val>> slots;
};

struct MapObj {
  MapEntries entries;
  std::unordered_map<uint32_t, std::string> keys;  // wire index -> key
  ChildKind child;
};

struct ArrayObj {
  std::vector<std::optional<Val>> items;
  ChildKind child;
};

using Obj = std::variant<Structure, MapObj, ArrayObj>;

struct Entry {
  Obj obj;
  int32_t count = 0;
};

class Decoder {
 public:
  // Structure fields that the wire can address (a 6-bit field index).
  static constexpr size_t kAddressableFields = 64;
  // An array index may reach at most this far past the array's end.
  static constexpr uint64_t kMaxArrayGap = 65536;
  // The JSON view writes null below this depth of nested objects.
  static constexpr unsigned kMaxViewDepth = 64;
  // Shared references could make the JSON view exponentially larger than
  // the state. A view writes at most twice the values the state holds plus
  // this slack; past that, references are written as null.
  static constexpr uint64_t kViewSlack = 65536;

  // An empty state of the given types whose root (refId 0) is a structure
  // of `root_type` with every field unset. Fails with "no root type {}".
  static std::expected<Decoder, std::string> with_types(Types types, uint32_t root_type);
  // Reads the type reflection of the join handshake and returns an empty
  // state for the game's types.
  static std::expected<Decoder, std::string> from_handshake(std::span<const uint8_t> bytes);

  // Applies a full state or a patch. Never fails: damaged input is counted
  // in `failures` with its text in `last_error`.
  void decode(std::span<const uint8_t> bytes);

  // Records a failure.
  void fail(std::string text);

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
  // back to an object already on the current path, or nested deeper than
  // kMaxViewDepth, is written as null (see also kViewSlack).
  json::Value to_json(uint32_t ref_id) const;
  // Distinct refIds reached from the root by following references, the root
  // and referenced-but-absent refIds included.
  uint64_t reachable_refs() const;
  // The number of values the state holds: structure fields, map entries and
  // array items over all objects.
  uint64_t stored_values() const;

  Types types;
  std::unordered_map<uint32_t, Entry> refs;
  uint32_t root_type = 0;
  uint64_t failures = 0;
  std::optional<std::string> last_error;
  uint64_t decodes = 0;

 private:
  struct OpError {
    bool mismatch;  // a definition mismatch (skip) rather than a read error (stop)
    std::string text;
  };
  using OpResult = std::expected<void, OpError>;

  OpResult structure_op(uint32_t cur, Structure& s, uint8_t b, wire::Reader& r);
  OpResult map_op(uint32_t cur, MapObj& m, uint8_t b, wire::Reader& r);
  OpResult array_op(uint32_t cur, ArrayObj& a, uint8_t b, wire::Reader& r);
  std::expected<std::optional<Val>, std::string> value(uint8_t op, std::optional<uint32_t> prev_ref,
                                                       const FieldKind& kind, wire::Reader& r);
  void add_ref(uint32_t id, const FieldKind& kind, bool counted);
  void remove_ref(uint32_t id);
  Obj new_obj(const FieldKind& kind) const;
  void clear(uint32_t id);
  void skip_structure(wire::Reader& r) const;
  void release();
  void list_for_release(uint32_t id);

  // refIds whose count fell to zero during the current decode, in order;
  // taken-off entries stay as tombstones so that positions hold.
  std::vector<uint32_t> release_list_;
  std::vector<uint8_t> release_alive_;
  std::unordered_map<uint32_t, size_t> release_pos_;
  // Items an array may still grow by in the current decode, so that memory
  // stays proportional to the bytes received.
  uint64_t growth_budget_ = 0;
  // The type definition last used by a structure operation, valid during
  // one decode (types never change once built).
  const TypeDef* type_cache_ = nullptr;
  uint32_t type_cache_id_ = 0;
};

// The u32 form of a refId, type id or index read as a number: truncated
// toward zero, NaN and negatives give 0, values above the range its top.
uint32_t to_u32(double d);

}  // namespace schema
