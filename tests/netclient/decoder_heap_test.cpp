// The decoder when memory runs out, through its public entry: every
// allocation of a stream's decoding is refused in turn (the k-th once, and
// the k-th with all after it). After each refused run the state equals the
// state after some whole prefix of the stream's operations; the decoder
// says that it no longer follows the server (`stale`, a failure, "out of
// memory"), and with memory back it decodes further patches exactly as a
// decoder that never ran short would from that same state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "fixture.hpp"
#include "tests/support/heap_meter.hpp"

namespace {

using namespace testwire;
using schema::Decoder;

enum class Refuse { Once, FromThenOn };

// Collection operations other than the four of structures.
constexpr uint8_t kClear = 10, kReverse = 15, kDeleteById = 33, kAddById = 129;

std::string where(uint64_t k, Refuse mode) {
  return fmt::format("allocation {} refused{}", k, mode == Refuse::Once ? " once" : " and all after it");
}

std::string show(const schema::Val& v) {
  if (const schema::Ref* r = schema::as_ref(v)) return fmt::format("@{}", r->id);
  return json::write(*schema::as_prim(v));
}
std::string show(const std::optional<schema::Val>& v) { return v ? show(*v) : "-"; }

// The whole state as text: every object in refId order with its reference
// count, its slots, entries (in order, each found again by its text) and
// the key of each wire index below 64, or its items (read in order and by
// index); then the JSON view of the root. An object still waiting on the
// release list (a shortage cut the release step short) is marked.
std::string state_of(const Decoder& d) {
  std::vector<uint32_t> ids;
  for (const auto& [id, e] : d.refs) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  std::string out;
  for (uint32_t id : ids) {
    const schema::Entry& e = d.refs.at(id);
    const bool listed = e.release_at != schema::Entry::kUnlisted;
    out += fmt::format("{} #{}{}: ", id, e.count, listed ? " (listed)" : "");
    if (const auto* s = std::get_if<schema::Structure>(&e.obj)) {
      out += fmt::format("type {} [", s->type_id);
      for (const auto& slot : s->slots) out += " " + show(slot);
      out += " ]";
    } else if (const auto* m = std::get_if<schema::MapObj>(&e.obj)) {
      out += "{";
      std::vector<const schema::Val*> entries;
      for (const auto& [key, val] : m->entries) {
        out += fmt::format(" {}={}", key, show(val));
        if (m->entries.find(key) != &val) out += "(not found by its key)";
        entries.push_back(&val);
      }
      out += " } keys";
      for (uint32_t i = 0; i < 64; ++i) {
        const std::string* key = m->entries.key_of(i);
        if (key == nullptr) continue;
        out += fmt::format(" {}:{}", i, *key);
        const schema::Val* v = m->entries.find_at(i);
        if (v != m->entries.find(*key)) out += "(index and key disagree)";
        if (v && std::find(entries.begin(), entries.end(), v) == entries.end()) out += "(not an entry of the map)";
      }
    } else {
      const auto& items = std::get<schema::ArrayObj>(e.obj).items;
      out += "[";
      size_t i = 0;
      for (const auto& item : items) {
        out += " " + show(item);
        if (show(items[i++]) != show(item)) out += "(differs by index)";
      }
      out += " ]";
    }
    out += "\n";
  }
  return out + json::write(d.to_json(0));
}

// The state once what a shortage left waiting to be freed is freed, as the
// next decode does first: seen on a copy, after an empty stream.
std::string settled_state_of(const Decoder& d) {
  Decoder copy = d;
  copy.decode({});
  return state_of(copy);
}

// A stream of operations, each a switch marker and one operation, so that
// every prefix of the list is a stream of whole operations.
struct Ops {
  std::vector<Bytes> ops;

  Ops& op(const Stream& s) {
    ops.push_back(s.b);
    return *this;
  }
  Bytes prefix(size_t n) const {
    Bytes b;
    for (size_t i = 0; i < n; ++i) b.insert(b.end(), ops[i].begin(), ops[i].end());
    return b;
  }
  Bytes all() const { return prefix(ops.size()); }
};

struct StreamCase {
  const char* name;
  Ops setup;          // decoded first, with memory
  Ops ops;            // decoded as one stream, with allocations refused
  uint64_t failures;  // that the whole stream records, with memory
};

// The further patch that every refused run is followed by: new map keys,
// new items, removals and a chain of objects freed, over the objects the
// cases make; and objects added under refIds that the cases free, which a
// decoder still holding them (not yet freed) would take for the old ones.
Bytes further_patch() {
  Stream s;
  s.to(10);
  for (uint32_t i = 0; i < 12; ++i) s.byte(kAdd).num(40 + i).str(fmt::format("later{}", i)).num(700 + i);
  for (uint32_t i = 0; i < 12; ++i) s.to(700 + i).field(kAdd, kX).num(i + 0.5);
  s.to(10);
  const uint32_t reused[] = {102, 104, 503, 510, 601, 615, 660, 100, 11};
  for (uint32_t i = 0; i < std::size(reused); ++i) s.byte(kAdd).num(52 + i).str(fmt::format("again{}", i)).num(reused[i]);
  s.to(30).byte(kAdd).num(50).str("later").str("a later value that needs a block").byte(kDelete).num(0);
  s.to(20);
  for (uint32_t i = 0; i < 10; ++i) s.byte(kAddById).num(800 + i).num(800 + i);
  s.byte(kDeleteById).num(801).byte(kReverse).byte(kDelete).num(2);
  s.to(0).field(kDelete, kChild).field(kAdd, kChild).num(900).to(900).field(kAdd, kNext).num(901);
  return s.b;
}

// A decoder with the case's setup decoded.
Decoder set_up(const StreamCase& c) {
  Decoder d = game_decoder();
  d.decode(c.setup.all());
  return d;
}

// Sweeps refusals over the decoding of the case's operations.
void sweep_stream(const StreamCase& c) {
  SCOPED_TRACE(c.name);
  const Bytes stream = c.ops.all();
  const Bytes later = further_patch();
  // The state after each whole prefix of the operations.
  std::vector<std::string> prefix_state;
  std::vector<uint64_t> prefix_failures;
  std::unordered_map<std::string, size_t> prefix_of;
  for (size_t n = 0; n <= c.ops.ops.size(); ++n) {
    Decoder d = set_up(c);
    d.decode(c.ops.prefix(n));
    ASSERT_FALSE(d.stale);
    prefix_state.push_back(state_of(d));
    prefix_failures.push_back(d.failures);
    prefix_of.try_emplace(prefix_state.back(), n);
  }
  {
    Decoder whole = set_up(c);
    ASSERT_EQ(whole.failures, 0u) << whole.last_error.value_or("");
    whole.decode(stream);
    ASSERT_EQ(whole.failures, c.failures) << whole.last_error.value_or("");
  }
  for (const Refuse mode : {Refuse::Once, Refuse::FromThenOn}) {
    for (uint64_t k = 0;; ++k) {
      ASSERT_LT(k, 100000u);
      Decoder d = set_up(c);
      uint64_t refused;
      {
        heap_meter::OnThisThread refuse(k, mode == Refuse::Once ? 1 : UINT64_MAX);
        d.decode(stream);  // never throws
        refused = refuse.refused();
      }
      if (!d.stale) {
        // Nothing was cut short: a refusal met only by the text of a
        // failure costs that text, never the count or the state.
        EXPECT_EQ(state_of(d), prefix_state.back()) << where(k, mode);
        EXPECT_EQ(d.failures, prefix_failures.back()) << where(k, mode);
        if (refused == 0) break;
        continue;
      }
      // The state of some whole prefix, once what waits to be freed is.
      const std::string seen = settled_state_of(d);
      auto match = prefix_of.find(seen);
      ASSERT_NE(match, prefix_of.end()) << where(k, mode) << ": no whole prefix leaves\n" << seen;
      const size_t n = match->second;
      // Said so once, whatever the shortage cost; the failures of the
      // operation left undone are not counted.
      EXPECT_EQ(d.failures, prefix_failures[n] + 1) << where(k, mode);
      const std::string text = d.last_error.value_or("");
      EXPECT_TRUE(text == "out of memory" || (text.starts_with("refId ") && text.ends_with(": out of memory")))
          << where(k, mode) << ": " << text;
      if (mode == Refuse::Once && n < c.ops.ops.size()) {
        // One refusal leaves memory for the text naming the object.
        EXPECT_TRUE(text.ends_with(": out of memory")) << where(k, mode) << ": " << text;
      }
      // Memory back: the next patch frees what was left waiting, then goes
      // on exactly as from the prefix.
      Decoder ref = set_up(c);
      ref.decode(c.ops.prefix(n));
      d.decode(later);
      ref.decode(later);
      EXPECT_EQ(state_of(d), state_of(ref)) << where(k, mode) << " (prefix of " << n << ")";
      EXPECT_EQ(d.failures - ref.failures, 1u) << where(k, mode);
      EXPECT_TRUE(d.stale) << "never cleared";
      if (testing::Test::HasFatalFailure()) return;
    }
  }
}

// The objects that the cases start from: root fields players (map 10),
// list (array 20), names (map 30) and nums (array 40).
Ops the_collections() {
  Ops o;
  o.op(Stream().to(0).field(kAdd, kPlayers).num(10));
  o.op(Stream().to(0).field(kAdd, kList).num(20));
  o.op(Stream().to(0).field(kAdd, kNames).num(30));
  o.op(Stream().to(0).field(kAdd, kNums).num(40));
  return o;
}

Ops with(Ops base, const std::function<void(Ops&)>& more) {
  more(base);
  return base;
}

TEST(DecoderHeap, EveryOperationIsAllOrNothing) {
  const StreamCase cases[] = {
      {"a full state: collections, map keys with objects, fields",
       {},
       with(the_collections(),
            [](Ops& o) {
              o.op(Stream().to(0).field(kAdd, kSeed).num(5.5));
              for (uint32_t i = 0; i < 20; ++i) {
                o.op(Stream().to(10).byte(kAdd).num(i).str(fmt::format("player{}", i)).num(100 + i));
                o.op(Stream().to(100 + i).field(kAdd, kX).num(i));
                o.op(Stream().to(100 + i).field(kAdd, kTags).num(300 + i));
                o.op(Stream().to(300 + i).byte(kAdd).num(0).str("a tag long enough to need a block"));
              }
            }),
       0},
      {"map entries replaced, deleted, moved, rebound and cleared",
       with(the_collections(),
            [](Ops& o) {
              for (uint32_t i = 0; i < 9; ++i) {
                o.op(Stream().to(30).byte(kAdd).num(i).str(fmt::format("k{}", i)).str(fmt::format("v{}", i)));
              }
              for (uint32_t i = 0; i < 6; ++i) {
                o.op(Stream().to(10).byte(kAdd).num(i).str(fmt::format("p{}", i)).num(100 + i));
              }
            }),
       Ops()
           .op(Stream().to(30).byte(kReplace).num(0).str("a replacement long enough to need a block"))
           .op(Stream().to(30).byte(kDelete).num(1))
           .op(Stream().to(30).byte(kAdd).num(20).str("k2").str("k2 under a second index"))
           .op(Stream().to(30).byte(0x41).num(2).str("removed and set again: last"))
           .op(Stream().to(30).byte(0xc1).num(3).str("k5").str("a removal under another key"))
           .op(Stream().to(30).byte(kAdd).num(4).str("a new key for a known index").str("w"))
           .op(Stream().to(30).byte(kDeleteAndAdd).num(6).str("k6").str("deleted and added"))
           .op(Stream().to(10).byte(kReplace).num(0).num(101))
           .op(Stream().to(10).byte(kReplace).num(4).num(999))
           .op(Stream().to(10).byte(kDeleteAndAdd).num(1).str("p1").num(101))
           .op(Stream().to(10).byte(kDelete).num(2))
           .op(Stream().to(10).byte(kDeleteAndAdd).num(7).str("p4").num(104))
           .op(Stream().to(10).byte(kAdd).num(3).str("p3").num(120))
           .op(Stream().to(10).byte(kClear))
           .op(Stream().to(30).byte(kClear)),
       // The REPLACE of the unknown 999; the clear drops 101 twice, which
       // only one count held.
       2},
      {"arrays grown, set, reversed, removed from by id and cleared",
       the_collections(),
       with(Ops(),
            [](Ops& o) {
              for (uint32_t i = 0; i < 40; ++i) o.op(Stream().to(20).byte(kAddById).num(500 + i).num(500 + i));
              o.op(Stream().to(20).byte(kAdd).num(60).num(560));
              o.op(Stream().to(20).byte(kDelete).num(3));
              o.op(Stream().to(20).byte(kReplace).num(4).num(510));
              for (uint32_t i = 0; i < 36; i += 1) {
                o.op(Stream().to(20).byte(kDeleteById).num(500 + i));
                if (i % 7 == 0) o.op(Stream().to(20).byte(kReverse));
              }
              o.op(Stream().to(20).byte(kAddById).num(538).num(538));
              o.op(Stream().to(20).byte(kDeleteAndAdd).num(0).num(538));
              for (uint32_t i = 0; i < 20; ++i) o.op(Stream().to(40).byte(kAdd).num(i * 2).byte(i));
              o.op(Stream().to(40).byte(kReverse));
              o.op(Stream().to(40).byte(kDelete).num(2));
              o.op(Stream().to(40).byte(kClear));
              o.op(Stream().to(20).byte(kClear));
            }),
       // 503 dropped by id after its DELETE, and 510 dropped twice (by id,
       // then by the clear) with the one count its REPLACE did not add.
       2},
      {"chains of objects made and freed",
       the_collections(),
       with(Ops(),
            [](Ops& o) {
              o.op(Stream().to(0).field(kAdd, kChild).num(600));
              for (uint32_t i = 0; i < 30; ++i) {
                o.op(Stream().to(600 + i).field(kAdd, kNext).num(601 + i));
                o.op(Stream().to(600 + i).field(kAdd, kTags).num(650 + i));
              }
              o.op(Stream().to(0).field(kDelete, kChild));
              o.op(Stream().to(0).field(kAdd, kChild).num(700));
              o.op(Stream().to(700).field(kAdd, kNext).num(700));
              o.op(Stream().to(0).field(kDeleteAndAdd, kChild).num(700));
              o.op(Stream().to(0).field(kReplace, kChild).num(10));
              o.op(Stream().to(0).field(kDelete, kPlayers));
              o.op(Stream().to(0).field(kAdd, kPlayers).num(11));
            }),
       0},
  };
  for (const StreamCase& c : cases) sweep_stream(c);
}

TEST(DecoderHeap, FreeingAChainWaitsForMemoryAndThenCompletes) {
  // A chain of 300 objects whose last reference goes while memory is short:
  // the removal has the room it needs (a list of 16 from an earlier
  // decode), the release step runs out of it. Whatever that step could not
  // free, the next decode frees first.
  Decoder d = game_decoder();
  Stream s;
  s.field(kAdd, kChild).num(1);
  for (uint32_t id = 1; id < 300; ++id) s.to(id).field(kAdd, kNext).num(id + 1).field(kAdd, kTags).num(1000 + id);
  d.decode(s.b);
  d.decode(Stream().field(kDelete, kChild).field(kAdd, kChild).num(1).b);
  ASSERT_EQ(d.refs.size(), 600u);
  ASSERT_EQ(d.failures, 0u);
  Decoder clean = d;
  const Bytes removal = Stream().field(kDelete, kChild).b;
  clean.decode(removal);
  ASSERT_EQ(clean.refs.size(), 1u);
  {
    heap_meter::OnThisThread refuse(0);
    d.decode(removal);
  }
  EXPECT_TRUE(d.stale);
  EXPECT_EQ(d.failures, 1u);
  EXPECT_EQ(d.last_error, "out of memory");
  EXPECT_GT(d.refs.size(), 1u);
  EXPECT_NE(state_of(d).find("(listed)"), std::string::npos);
  d.decode({});
  EXPECT_EQ(state_of(d), state_of(clean));
  EXPECT_EQ(d.reachable_refs(), d.refs.size());
}

TEST(DecoderHeap, AMapTakingNewKeysWhileMemoryIsShortNeverAliasesTwoKeys) {
  // Buildings keyed by text, each with its own x, added while allocations
  // fail from some point on, then the full state with more of them, memory
  // back: every key reads its own building.
  const auto added = [](uint32_t from, uint32_t to) {
    Stream s;
    for (uint32_t i = from; i < to; ++i) {
      s.to(10).byte(kAdd).num(i).str(fmt::format("building-{}", i)).num(100 + i);
      s.to(100 + i).field(kAdd, kX).num(2184 + 3 * i);
    }
    return s.b;
  };
  const auto check = [](const Decoder& d, const std::string& at) {
    std::vector<uint32_t> seen;
    std::vector<const schema::Val*> entries;
    for (const auto& [key, val] : d.map_entries(10)) {
      entries.push_back(&val);
      const schema::Ref* r = schema::as_ref(val);
      ASSERT_NE(r, nullptr) << at;
      const uint32_t i = r->id - 100;
      EXPECT_EQ(key, fmt::format("building-{}", i)) << at;
      EXPECT_EQ(d.num(r->id, "x"), 2184.0 + 3 * i) << at << " " << key;
      seen.push_back(r->id);
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end()) << at << ": two keys hold one building";
    const auto& m = std::get<schema::MapObj>(d.refs.at(10).obj).entries;
    for (uint32_t i = 0; i < 40; ++i) {
      if (const std::string* key = m.key_of(i)) {
        EXPECT_EQ(*key, fmt::format("building-{}", i)) << at;
        ASSERT_NE(m.find_at(i), nullptr) << at << " index " << i;
        EXPECT_EQ(m.find_at(i), m.find(*key)) << at;
        EXPECT_NE(std::find(entries.begin(), entries.end(), m.find_at(i)), entries.end()) << at << " index " << i;
      }
    }
  };
  // With memory back, the server's full state: every building again.
  const Bytes first = added(0, 20), then = added(0, 40);
  for (const Refuse mode : {Refuse::FromThenOn, Refuse::Once}) {
    for (uint64_t k = 0;; ++k) {
      Decoder d = game_decoder();
      d.decode(Stream().field(kAdd, kPlayers).num(10).b);
      uint64_t refused;
      {
        heap_meter::OnThisThread refuse(k, mode == Refuse::Once ? 1 : UINT64_MAX);
        d.decode(first);
        refused = refuse.refused();
      }
      const std::string at = where(k, mode);
      check(d, at);
      d.decode(then);
      check(d, at + ", then memory back");
      EXPECT_EQ(d.map_entries(10).size(), 40u) << at;
      EXPECT_EQ(d.stale, refused > 0) << at;
      if (refused == 0) break;
      if (testing::Test::HasFatalFailure()) return;
    }
  }
}

TEST(DecoderHeap, FailureRecordsNeedNoMemory) {
  // With every allocation refused: a failure whose text cannot be made is
  // counted all the same, with "out of memory" for its text, and the state,
  // which lost nothing, still follows the server.
  Decoder d = game_decoder();
  const Bytes to_unknown = Stream().to(123456789).b;
  {
    heap_meter::OnThisThread refuse(0);
    d.decode(to_unknown);
  }
  EXPECT_EQ(d.failures, 1u);
  EXPECT_EQ(d.last_error, "out of memory");
  EXPECT_FALSE(d.stale);
  // Once a text has been recorded, the next ones reuse its room.
  d.decode(Stream().to(987654321).b);
  ASSERT_EQ(d.last_error, "refId not found: 987654321");
  {
    heap_meter::OnThisThread refuse(0);
    d.decode(to_unknown);
  }
  EXPECT_EQ(d.failures, 3u);
  EXPECT_EQ(d.last_error, "refId not found: 123456789");
  // A text made by the caller is moved in.
  std::string frame = "frame: a text made before memory ran short";
  {
    heap_meter::OnThisThread refuse(0);
    d.fail(std::move(frame));
  }
  EXPECT_EQ(d.failures, 4u);
  EXPECT_EQ(d.last_error, "frame: a text made before memory ran short");
}

TEST(DecoderHeap, AHandshakeShortOfMemoryThrowsAndNeverFails) {
  // A shortage is no verdict on the server's types: the handshake either
  // reads as with memory or throws std::bad_alloc.
  const Bytes hs = reflection(
      {RType{0, std::nullopt,
             {RField{"seed", "number"}, RField{"players", "map", 1.0}, RField{"list", "array", 1.0},
              RField{"tags", "array", std::nullopt, std::string("string")}}},
       RType{1, std::nullopt, {RField{"x", "number"}, RField{"name", "string"}}},
       RType{2, 1.0, {RField{"y", "number"}}}},
      0.0);
  auto clean = Decoder::from_handshake(hs);
  ASSERT_TRUE(clean) << clean.error();
  const auto types_of = [](const Decoder& d) {
    std::vector<uint32_t> ids;
    for (const auto& [id, t] : d.types) ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    std::string out = fmt::format("root {}:", d.root_type);
    for (uint32_t id : ids) {
      out += fmt::format(" {}(", id);
      for (const auto& f : d.types.at(id).fields) out += f.name + " ";
      out += ")";
    }
    return out;
  };
  for (const Refuse mode : {Refuse::Once, Refuse::FromThenOn}) {
    for (uint64_t k = 0;; ++k) {
      std::optional<std::expected<Decoder, std::string>> made;
      bool threw = false;
      uint64_t refused;
      {
        heap_meter::OnThisThread refuse(k, mode == Refuse::Once ? 1 : UINT64_MAX);
        try {
          made.emplace(Decoder::from_handshake(hs));
        } catch (const std::bad_alloc&) {
          threw = true;
        }
        refused = refuse.refused();
      }
      if (!threw) {
        ASSERT_TRUE(*made) << where(k, mode) << ": " << made->error();
        EXPECT_EQ(types_of(**made), types_of(*clean)) << where(k, mode);
        EXPECT_FALSE((*made)->stale);
      }
      if (refused == 0) break;
    }
  }
}

}  // namespace
