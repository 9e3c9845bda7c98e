// The map entries, array items and reference index of the replicated state
// when memory runs out: every allocation of an operation is refused in
// turn (the k-th once, and the k-th with all after it), and after each
// refused run the collection reads exactly as before the operation or as
// after it, and goes on taking operations as one that never ran short.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "netclient/collections.hpp"
#include "tests/support/heap_meter.hpp"

namespace {

using schema::ArrayItems;
using schema::MapEntries;
using schema::Ref;
using schema::RefIndex;
using schema::Val;

// How the allocations of a run are refused from the k-th on: that one only,
// or that one and every one after it.
enum class Refuse { Once, FromThenOn };

struct Refused {
  bool met = false;    // the run met a refusal
  bool threw = false;  // and the operation let std::bad_alloc out
};

// Runs `op` with the k-th allocation on this thread refused as `mode` says.
Refused refusing(uint64_t k, Refuse mode, const std::function<void()>& op) {
  Refused out;
  {
    heap_meter::OnThisThread refuse(k, mode == Refuse::Once ? 1 : UINT64_MAX);
    try {
      op();
    } catch (const std::bad_alloc&) {
      out.threw = true;
    }
    out.met = refuse.refused() > 0;
  }
  return out;
}

// Calls `run(k, mode)` for k = 0, 1, ... until a run meets no refusal, in
// both modes; `run` gives what its run met.
void sweep(const std::function<Refused(uint64_t, Refuse)>& run) {
  for (const Refuse mode : {Refuse::Once, Refuse::FromThenOn}) {
    for (uint64_t k = 0;; ++k) {
      ASSERT_LT(k, 100000u) << "an operation that never stops allocating";
      if (!run(k, mode).met) break;
      if (testing::Test::HasFatalFailure()) return;
    }
  }
}

std::string where(uint64_t k, Refuse mode) {
  return fmt::format("allocation {} refused{}", k, mode == Refuse::Once ? " once" : " and all after it");
}

Val num(uint64_t v) { return Val{json::Value(v)}; }
Val text(const std::string& s) { return Val{json::Value(s)}; }

std::string show(const Val& v) {
  if (const Ref* r = schema::as_ref(v)) return fmt::format("@{}", r->id);
  return json::write(*schema::as_prim(v));
}

// ---- map entries ----

// Everything a reader can see of a map: its entries in order, the key and
// entry of each wire index below 48, and each entry found by its own text.
std::string read_all(const MapEntries& m) {
  std::string out = fmt::format("{} entries:", m.size());
  std::vector<const Val*> entries;
  for (const auto& [key, val] : m) {
    out += fmt::format(" {}={}", key, show(val));
    if (m.find(key) != &val) out += "(not found by its key)";
    entries.push_back(&val);
  }
  out += " | indexes:";
  for (uint32_t i = 0; i < 48; ++i) {
    const std::string* key = m.key_of(i);
    if (key == nullptr) continue;
    const Val* v = m.find_at(i);
    out += fmt::format(" {}->{}={}", i, *key, v ? show(*v) : "none");
    if (v != m.find(*key)) out += "(index and key disagree)";
    if (v && std::find(entries.begin(), entries.end(), v) == entries.end()) out += "(not an entry of the map)";
  }
  return out;
}

// A map of n entries "k0".."k{n-1}" bound to indexes 0..n-1, every third
// one removed again (holes), one more index bound to a key with no entry.
MapEntries map_of(int n) {
  MapEntries m;
  for (int i = 0; i < n; ++i) {
    m.bind(static_cast<uint32_t>(i), fmt::format("k{}", i));
    m.set_at(static_cast<uint32_t>(i), num(static_cast<uint64_t>(i)));
  }
  for (int i = 0; i < n; i += 3) m.erase_at(static_cast<uint32_t>(i));
  m.bind(40, "bare");
  return m;
}

// New keys by index and text, rebinding and removals: a map that kept a
// half-made entry would alias two keys here.
void more_keys(MapEntries& m) {
  for (uint32_t i = 0; i < 20; ++i) {
    m.bind(20 + i, fmt::format("more{}", i));
    m.set_at(20 + i, num(1000 + i));
  }
  m.set("by text", text("a text long enough to need its own block"));
  m.bind(1, "more3");
  m.erase_at(25);
  m.unbind(26);
}

struct MapCase {
  const char* name;
  std::function<void(MapEntries&)> op;
};

// One map operation of a patch as the decoder makes it: the key readied,
// the operation applied, the key forgotten again when it was not used.
void apply(MapEntries& m, uint32_t index, const char* key, bool remove, std::optional<Val> v) {
  MapEntries::Key k;
  try {
    if (key != nullptr) k = m.ready(key);
    m.apply(index, k, remove, std::move(v));
  } catch (...) {
    m.cancel(k);
    throw;
  }
}

TEST(MapEntriesHeap, EveryOperationCompletesOrChangesNothing) {
  const MapCase cases[] = {
      {"set a new key", [](MapEntries& m) { m.set("new key with a long text", num(7)); }},
      {"set a known key", [](MapEntries& m) { m.set("k1", text("a value long enough to need a block")); }},
      {"erase a key", [](MapEntries& m) { m.erase("k2"); }},
      {"bind a new index to a new key", [](MapEntries& m) { m.bind(30, "a new key with a long text"); }},
      {"bind a known index to another key", [](MapEntries& m) { m.bind(40, "k1"); }},
      {"bind a known index to a new key", [](MapEntries& m) { m.bind(1, "a new key with a long text"); }},
      {"set by index a key without an entry", [](MapEntries& m) { m.set_at(40, num(9)); }},
      {"set by index", [](MapEntries& m) { m.set_at(2, text("a value long enough to need a block")); }},
      {"add under a new index and key", [](MapEntries& m) { apply(m, 30, "a new key with a long text", false, num(3)); }},
      {"add under a known index and a new key",
       [](MapEntries& m) { apply(m, 1, "a new key with a long text", false, num(3)); }},
      {"add under a known index and its key", [](MapEntries& m) { apply(m, 1, "k1", false, num(3)); }},
      {"remove by index with a value: the key goes last", [](MapEntries& m) { apply(m, 2, nullptr, true, num(5)); }},
      {"remove by index a key without an entry, with a value",
       [](MapEntries& m) { apply(m, 40, nullptr, true, num(5)); }},
      {"remove under another key, with a value", [](MapEntries& m) { apply(m, 2, "k4", true, num(5)); }},
      {"remove under a new key, with a value",
       [](MapEntries& m) { apply(m, 2, "a new key with a long text", true, num(5)); }},
      {"remove by index", [](MapEntries& m) { apply(m, 4, nullptr, true, std::nullopt); }},
      {"copy", [](MapEntries& m) { m = MapEntries(m); }},
  };
  // Sizes around each growth of the vectors of entries.
  for (const int n : {0, 1, 7, 8, 12, 13, 19, 20}) {
    for (const MapCase& c : cases) {
      SCOPED_TRACE(fmt::format("{} in a map of {}", c.name, n));
      // With memory back the operation is made again, then more: as on a
      // map that never ran short from the state the refused run left.
      const auto again = [&](MapEntries& m) {
        c.op(m);
        more_keys(m);
      };
      const MapEntries before = map_of(n);
      MapEntries done = map_of(n);
      c.op(done);
      MapEntries before_again = before;
      again(before_again);
      MapEntries done_again = done;
      again(done_again);
      sweep([&](uint64_t k, Refuse mode) {
        MapEntries m = map_of(n);
        const Refused r = refusing(k, mode, [&] { c.op(m); });
        EXPECT_EQ(read_all(m), read_all(r.threw ? before : done)) << where(k, mode);
        again(m);
        EXPECT_EQ(read_all(m), read_all(r.threw ? before_again : done_again)) << where(k, mode);
        return r;
      });
    }
  }
}

// ---- array items ----

using Item = std::optional<Val>;

// Everything a reader can see of an array: its items in order, read by
// iteration and by index, and the first item referring to each refId.
std::string read_all(ArrayItems& a, uint32_t ids) {
  std::string out = fmt::format("{} items:", a.size());
  size_t i = 0;
  for (const Item& item : a) {
    out += item ? " " + show(*item) : " -";
    const Item& at = a[i++];
    if (at.has_value() != item.has_value() || (at && !(*at == *item))) out += "(differs by index)";
  }
  out += " | first:";
  for (uint32_t id = 0; id < ids; ++id) {
    if (auto at = a.find_ref(id)) out += fmt::format(" @{}={}", id, *at);
  }
  return out;
}

// Items of references to 0..7 in turn, primitives at every fifth place,
// some items removed by reference (tombstones) when `tombstones`, indexed
// or not, and with its two runs swapped (`reversed`: the items stand in
// the first run, read backwards) or not.
ArrayItems array_of(size_t n, bool tombstones, bool indexed, bool reversed = false) {
  ArrayItems a;
  a.grow(n);
  for (size_t i = 0; i < n; ++i) {
    a.set(i, i % 5 == 4 ? Item(num(i)) : Item(Val{Ref{static_cast<uint32_t>(i % 8)}}));
  }
  if (tombstones) {
    a.reverse();
    a.erase_ref(3);
    a.erase_ref(5);
    a.reverse();
  }
  if (indexed) a.find_ref(0);
  if (reversed) a.reverse();
  return a;
}

// Growth, sets and removals by reference.
void more_items(ArrayItems& a) {
  a.grow(a.size() + 5);
  a.set(a.size() - 1, Val{Ref{2}});
  a.set(0, Val{Ref{6}});
  for (uint32_t id = 0; id < 8; ++id) a.erase_ref(id);
  a.reverse();
  a.erase_ref(2);
}

struct ArrayCase {
  const char* name;
  std::function<void(ArrayItems&)> op;
};

TEST(ArrayItemsHeap, EveryOperationCompletesOrChangesNothing) {
  const ArrayCase cases[] = {
      {"grow by one", [](ArrayItems& a) { a.grow(a.size() + 1); }},
      {"grow by many", [](ArrayItems& a) { a.grow(a.size() + 100); }},
      {"set a reference", [](ArrayItems& a) { a.set(a.size() / 2, Val{Ref{9}}); }},
      {"set a reference held elsewhere", [](ArrayItems& a) { a.set(a.size() - 1, Val{Ref{1}}); }},
      {"set a text", [](ArrayItems& a) { a.set(0, text("a value long enough to need a block")); }},
      {"unset", [](ArrayItems& a) { a.set(a.size() / 3, std::nullopt); }},
      {"find by reference", [](ArrayItems& a) { a.find_ref(7); }},
      {"remove by reference", [](ArrayItems& a) { a.erase_ref(1); }},
      {"remove by a reference held by several items", [](ArrayItems& a) { a.erase_ref(6); }},
  };
  for (const size_t n : {1, 16, 40, 120}) {
    for (const int shape : {0, 1, 2, 3, 4, 5, 6, 7}) {
      const bool tombstones = shape & 1, indexed = shape & 2, reversed = shape & 4;
      {
        for (const ArrayCase& c : cases) {
          SCOPED_TRACE(fmt::format("{} in an array of {}{}{}{}", c.name, n, tombstones ? " with tombstones" : "",
                                   indexed ? ", indexed" : "", reversed ? ", reversed" : ""));
          const auto again = [&](ArrayItems& a) {
            c.op(a);
            more_items(a);
          };
          ArrayItems before = array_of(n, tombstones, indexed, reversed);
          ArrayItems done = array_of(n, tombstones, indexed, reversed);
          c.op(done);
          const std::string want_before = read_all(before, 10);
          const std::string want_done = read_all(done, 10);
          again(before);
          again(done);
          const std::string want_before_again = read_all(before, 10);
          const std::string want_done_again = read_all(done, 10);
          sweep([&](uint64_t k, Refuse mode) {
            ArrayItems a = array_of(n, tombstones, indexed, reversed);
            const Refused r = refusing(k, mode, [&] { c.op(a); });
            EXPECT_EQ(read_all(a, 10), r.threw ? want_before : want_done) << where(k, mode);
            again(a);
            EXPECT_EQ(read_all(a, 10), r.threw ? want_before_again : want_done_again) << where(k, mode);
            return r;
          });
        }
      }
    }
  }
}

TEST(ArrayItemsHeap, RemovalsUntilCompactedStopAtAWholeRemoval) {
  // 120 items, then removals by reference one at a time: the run refused
  // at any allocation reads as after some whole number of removals.
  std::vector<std::string> after;  // after each number of removals
  std::vector<uint32_t> order;
  for (int round = 0; round < 15; ++round) {
    for (uint32_t id = 0; id < 8; ++id) order.push_back(id);
  }
  {
    ArrayItems a = array_of(120, false, false);
    after.push_back(read_all(a, 10));
    for (uint32_t id : order) {
      a.erase_ref(id);
      after.push_back(read_all(a, 10));
    }
  }
  sweep([&](uint64_t k, Refuse mode) {
    ArrayItems a = array_of(120, false, false);
    size_t removed = 0;
    const Refused r = refusing(k, mode, [&] {
      for (uint32_t id : order) {
        a.erase_ref(id);
        ++removed;
      }
    });
    EXPECT_EQ(read_all(a, 10), after[removed]) << where(k, mode);
    return r;
  });
}

// ---- reference index ----

TEST(RefIndexHeap, AddingCompletesOrChangesNothing) {
  // The cells held per refId, as a model: lowest and highest of each.
  using Model = std::vector<std::vector<size_t>>;
  const auto read = [](const RefIndex& x, uint32_t ids) {
    std::string out;
    for (uint32_t id = 0; id < ids; ++id) {
      auto lo = x.lowest(id);
      auto hi = x.highest(id);
      if (lo) out += fmt::format(" @{}:{}..{}", id, *lo, hi ? *hi : 0);
    }
    return out;
  };
  const auto model_read = [](const Model& m) {
    std::string out;
    for (uint32_t id = 0; id < m.size(); ++id) {
      if (m[id].empty()) continue;
      out += fmt::format(" @{}:{}..{}", id, *std::min_element(m[id].begin(), m[id].end()),
                         *std::max_element(m[id].begin(), m[id].end()));
    }
    return out;
  };
  // Ids 0..n-1 at cells 0..n-1, then ids 0..3 again at cells 100..103.
  const auto made = [](size_t n, Model& m) {
    RefIndex x;
    m.assign(40, {});
    for (size_t c = 0; c < n; ++c) {
      x.add(static_cast<uint32_t>(c), c);
      m[c].push_back(c);
    }
    for (size_t c = 0; c < 4 && c < n; ++c) {
      x.add(static_cast<uint32_t>(c), 100 + c);
      m[c].push_back(100 + c);
    }
    return x;
  };
  struct Add {
    const char* name;
    uint32_t id;
    size_t cell;
  };
  for (const size_t n : {0, 1, 7, 8, 15, 16, 31}) {
    for (const Add add : {Add{"a new refId", 35, 200}, Add{"a second cell", 5, 200}, Add{"a third cell", 1, 200}}) {
      SCOPED_TRACE(fmt::format("{} in an index of {}", add.name, n));
      Model before_model;
      made(n, before_model);
      Model done_model = before_model;
      done_model[add.id].push_back(add.cell);
      sweep([&](uint64_t k, Refuse mode) {
        Model m;
        RefIndex x = made(n, m);
        const Refused r = refusing(k, mode, [&] { x.add(add.id, add.cell); });
        EXPECT_EQ(read(x, 40), model_read(r.threw ? before_model : done_model)) << where(k, mode);
        // It goes on: the added cell (when it was added) and another.
        x.add(36, 300);
        x.remove(add.id, add.cell);
        Model after = before_model;
        after[36].push_back(300);
        EXPECT_EQ(read(x, 40), model_read(after)) << where(k, mode);
        return r;
      });
    }
  }
}

}  // namespace
