// Building the game's type definitions from the join handshake, whose type
// reflection is itself replicated state read with a small built-in type set.
#include <algorithm>
#include <new>
#include <unordered_set>

#include <fmt/format.h>

#include "netclient/schema.hpp"

namespace schema {
namespace {

// Flattened fields over all types, and the ancestors of one type: a
// reflection beyond these is not a game's but an attempt to exhaust memory.
constexpr size_t kMaxTotalFields = 262144;
// The count includes the type itself, so a type may have at most 255 ancestors.
constexpr size_t kMaxChain = 256;

// The keys are the numbers that the references below use: 0 is the root, holding a list of 1, each
// with a list of 2, each of which may refer to a 3.
Types bootstrap_types() {
  using wire::Prim;
  Types t;
  t[0].fields = {{"types", FieldKind::array(ChildKind::reference(1))}, {"rootType", FieldKind::primitive(Prim::Number)}};
  t[1].fields = {{"id", FieldKind::primitive(Prim::Number)},
                 {"extendsId", FieldKind::primitive(Prim::Number)},
                 {"fields", FieldKind::array(ChildKind::reference(2))}};
  t[2].fields = {{"name", FieldKind::primitive(Prim::String)},
                 {"type", FieldKind::primitive(Prim::String)},
                 {"referencedType", FieldKind::primitive(Prim::Number)},
                 {"childPrimitive", FieldKind::primitive(Prim::String)},
                 {"quantized", FieldKind::reference(3)}};
  t[3].fields = {{"min", FieldKind::primitive(Prim::Float64)},
                 {"max", FieldKind::primitive(Prim::Float64)},
                 {"bits", FieldKind::primitive(Prim::Uint8)},
                 {"mode", FieldKind::primitive(Prim::Uint8)}};
  return t;
}

// One field as the reflection states it, unchecked. An empty optional means that the handshake
// gave no such value.
struct RawField {
  std::string name;
  std::string type;
  std::optional<double> referenced;
  std::optional<std::string> child_primitive;
  // Holds only whether the reference was set; its range, bits and mode aren't read.
  bool quantized = false;
};

struct RawType {
  uint32_t id = 0;
  std::optional<uint32_t> parent;
  std::vector<RawField> fields;
};

}  // namespace

// Decodes the bytes with the built-in types, copies the reflection out of that decoder into plain
// structs, turns these into field definitions, flattens the inheritance and hands the result to a
// second decoder.
std::expected<Decoder, std::string> Decoder::from_handshake(std::span<const uint8_t> bytes) {
  auto boot = with_types(bootstrap_types(), 0);
  if (!boot) return std::unexpected(boot.error());
  Decoder& b = *boot;
  b.decode(bytes);
  // A reflection that memory ran out in is not the server's: the caller
  // meets the shortage as it meets every other one here.
  if (b.stale) throw std::bad_alloc();
  if (b.failures > 0) return std::unexpected(fmt::format("handshake: {}", b.last_error.value_or("")));

  std::vector<RawType> raw;
  // A missing list is no error here: `raw` stays empty and so do the definitions built from it.
  if (auto list = b.field(0, "types"); list && as_ref(*list)) {
    for (uint32_t tref : b.array_refs(as_ref(*list)->id)) {
      RawType t;
      if (auto id = b.num(tref, "id")) t.id = to_u32(*id);
      if (auto p = b.num(tref, "extendsId")) t.parent = to_u32(*p);
      if (auto fl = b.field(tref, "fields"); fl && as_ref(*fl)) {
        for (uint32_t fref : b.array_refs(as_ref(*fl)->id)) {
          RawField f;
          f.name = b.str(fref, "name").value_or("");
          f.type = b.str(fref, "type").value_or("");
          f.referenced = b.num(fref, "referencedType");
          f.child_primitive = b.str(fref, "childPrimitive");
          f.quantized = b.field(fref, "quantized") != nullptr;
          t.fields.push_back(std::move(f));
        }
      }
      raw.push_back(std::move(t));
    }
  }
  const uint32_t root = to_u32(b.num(0, "rootType").value_or(0));

  // All ids are gathered before any field is read, so a field may refer to a type that stands
  // later in the list.
  std::unordered_set<uint32_t> declared;
  for (const auto& t : raw) declared.insert(t.id);

  std::unordered_map<uint32_t, std::vector<FieldDef>> own;
  for (const auto& t : raw) {
    std::vector<FieldDef> defs;
    defs.reserve(t.fields.size());
    for (const auto& f : t.fields) {
      if (f.quantized) return std::unexpected(fmt::format("{}: quantized fields aren't supported", f.name));
      FieldKind kind;
      if (f.type == "ref") {
        if (!f.referenced) return std::unexpected(fmt::format("{}: a ref with no type", f.name));
        kind = FieldKind::reference(to_u32(*f.referenced));
      } else if (f.type == "map" || f.type == "array") {
        std::optional<ChildKind> child;
        // A negative or undeclared reference doesn't fail by itself: with -1 the child is taken
        // from `child_primitive`, and only when that names no known primitive either is the field
        // refused. The sign is tested before the conversion to unsigned.
        if (f.referenced && *f.referenced >= 0 && declared.contains(to_u32(*f.referenced))) {
          child = ChildKind::reference(to_u32(*f.referenced));
        } else if (f.child_primitive) {
          if (auto p = wire::prim_from_name(*f.child_primitive)) child = ChildKind::primitive(*p);
        }
        if (!child) return std::unexpected(fmt::format("{}: no child type", f.name));
        kind = f.type == "map" ? FieldKind::map(*child) : FieldKind::array(*child);
      } else if (auto p = wire::prim_from_name(f.type)) {
        kind = FieldKind::primitive(*p);
      } else {
        return std::unexpected(fmt::format("{}: type {} isn't supported", f.name, f.type));
      }
      defs.push_back(FieldDef{f.name, kind});
    }
    // When an id is declared twice the last one wins, here and in `parents`, so that fields and
    // parent come from the same declaration.
    own[t.id] = std::move(defs);
  }

  std::unordered_map<uint32_t, std::optional<uint32_t>> parents;
  for (const auto& t : raw) parents[t.id] = t.parent;

  Types types;
  size_t total = 0;
  std::vector<uint32_t> chain;
  // Which type's chain last took an id, to find a repeat in constant time.
  std::unordered_map<uint32_t, size_t> in_chain;
  for (size_t n = 0; n < raw.size(); ++n) {
    const auto& t = raw[n];
    chain.assign(1, t.id);
    in_chain[t.id] = n;
    std::optional<uint32_t> p = parents[t.id];
    while (p) {
      // A cycle ends the chain instead of failing. If 5 extends 7 and 7 extends 5, the chain of 5
      // is 5, 7 and stops there.
      if (auto c = in_chain.find(*p); c != in_chain.end() && c->second == n) break;
      // An undeclared parent also ends the chain, so each id in it has an entry in `own` and
      // `parents`.
      if (!own.contains(*p)) break;
      if (chain.size() >= kMaxChain) return std::unexpected(fmt::format("type {}: too many ancestors", t.id));
      chain.push_back(*p);
      in_chain[*p] = n;
      p = parents[*p];
    }
    TypeDef def;
    // The chain runs from the type upwards, so it is read backwards to put the furthest ancestor's
    // fields first: if 4 extends 2 and 2 extends 1, the order is 1, 2, 4.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      const auto& fields = own[*it];
      // Inherited fields count again for each type that takes them, and are counted before they
      // are copied. A base of 1000 fields with 262 empty subtypes makes 263000 and is refused.
      total += fields.size();
      if (total > kMaxTotalFields) return std::unexpected(std::string("too many fields in the type definitions"));
      def.fields.insert(def.fields.end(), fields.begin(), fields.end());
    }
    types[t.id] = std::move(def);
  }
  return with_types(std::move(types), root);
}

}  // namespace schema
