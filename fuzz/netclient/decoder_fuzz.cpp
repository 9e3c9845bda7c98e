// The replicated-state decoder on arbitrary handshakes and patches.
//
// Input: a mode byte; with mode bit 0 set, a 2-byte length and that many
// handshake bytes build the decoder, otherwise a fixed game schema does.
// The rest is a series of patches, each a 2-byte length and its bytes.
// After every patch the accessors and the JSON view run over the state, and
// the arrays hold no more items than the bytes received allow.
#include <cstdint>
#include <cstdlib>

#include "netclient/schema.hpp"

namespace {

schema::Types game_types() {
  using schema::ChildKind;
  using schema::FieldKind;
  using wire::Prim;
  schema::Types t;
  t[0].fields = {{"seed", FieldKind::primitive(Prim::Number)},
                 {"players", FieldKind::map(ChildKind::reference(1))},
                 {"list", FieldKind::array(ChildKind::reference(1))},
                 {"names", FieldKind::map(ChildKind::primitive(Prim::String))},
                 {"child", FieldKind::reference(1)},
                 {"nums", FieldKind::array(ChildKind::primitive(Prim::Uint8))},
                 {"hp", FieldKind::primitive(Prim::Float32)}};
  t[1].fields = {{"x", FieldKind::primitive(Prim::Number)},
                 {"next", FieldKind::reference(1)},
                 {"tags", FieldKind::array(ChildKind::primitive(Prim::String))},
                 {"deep", FieldKind::map(ChildKind::reference(0))}};
  return t;
}

std::span<const uint8_t> chunk(const uint8_t*& p, const uint8_t* end) {
  if (end - p < 2) {
    std::span<const uint8_t> rest(p, end);
    p = end;
    return rest;
  }
  const size_t n = std::min<size_t>(static_cast<size_t>(p[0] | (p[1] << 8)), static_cast<size_t>(end - p - 2));
  std::span<const uint8_t> out(p + 2, n);
  p += 2 + n;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t* p = data + 1;
  const uint8_t* end = data + size;
  auto made = (data[0] & 1) ? schema::Decoder::from_handshake(chunk(p, end)) : schema::Decoder::with_types(game_types(), 0);
  if (!made) return 0;
  schema::Decoder d = std::move(*made);
  uint64_t received = 0;
  while (p < end) {
    const auto patch = chunk(p, end);
    received += patch.size();
    d.decode(patch);
    uint64_t items = 0;
    for (const auto& [id, e] : d.refs) {
      if (const auto* a = std::get_if<schema::ArrayObj>(&e.obj)) items += a->items.size();
    }
    if (items > schema::Decoder::kGrowthSlack + received) abort();
    (void)d.to_json(0);
    if (d.reachable_refs() == 0) abort();
    for (const auto& [key, val] : d.map_entries(d.root_map("players").value_or(0))) (void)key;
    (void)d.num(0, "seed");
    (void)d.str(0, "seed");
  }
  return 0;
}
