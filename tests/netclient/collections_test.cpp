// The map entries and array items of the replicated state against plain
// models that do what the wire operations say in the most direct way
// (vector erase, linear scans, hashing every key), under long random runs.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "netclient/collections.hpp"

namespace {

using schema::ArrayItems;
using schema::MapEntries;
using schema::Ref;
using schema::Val;

using Item = std::optional<Val>;

// Only used in failure messages. The unset case goes first because an empty item must not be
// dereferenced; what is neither unset nor a reference is read as a primitive and written as JSON.
std::string show(const Item& item) {
  if (!item) return "unset";
  if (const Ref* r = schema::as_ref(*item)) return "ref " + std::to_string(r->id);
  return json::write(*schema::as_prim(*item));
}

// Presence is compared before content, so both sides are dereferenced only when both hold a value.
// Two unset items count as equal.
bool same(const Item& a, const Item& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || *a == *b;
}

// The array read in order, and by index, equals the model.
void expect_equal(const ArrayItems& a, const std::vector<Item>& model, const std::string& where) {
  size_t i = 0;
  for (const Item& item : a) {
    // The bound is checked before `model[i]` is read: an array that yields too many items fails
    // here instead of reading past the model's end.
    ASSERT_LT(i, model.size()) << where;
    ASSERT_TRUE(same(item, model[i])) << where << " item " << i << ": " << show(item) << " != " << show(model[i]);
    ++i;
  }
  // Catches an iteration that ends early, which the checks inside the loop cannot see.
  ASSERT_EQ(i, model.size()) << where;
  for (i = 0; i < model.size(); ++i) ASSERT_TRUE(same(a[i], model[i])) << where << " at " << i;
}

// The first item referring to `id`, by scanning.
std::optional<size_t> scan(const std::vector<Item>& a, uint32_t id) {
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i]) {
      // Unset items and primitives never match but still take up a position, so the result is an
      // index into the whole array, not a rank among references.
      if (const Ref* r = schema::as_ref(*a[i]); r && r->id == id) return i;
    }
  }
  return std::nullopt;
}

// Each step draws one operation, makes it on the array and on a plain vector, and compares the
// two. `op` sets the weights: 0 to 29 append, 30 to 44 set, and so on; 98 and 99 change nothing.
// On an empty model a draw of 30 to 44 falls through to the removal branch, since there is no
// index to set.
TEST(ArrayItems, MatchesAScanningModelUnderRandomOperations) {
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    std::mt19937 rng(seed);
    // `n` must not be zero. The seeds are fixed and mt19937's sequence is set by the standard, so
    // the seed and step in a failure message lead back to the same run.
    auto below = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    ArrayItems a;
    std::vector<Item> model;
    // Few distinct refIds, so that several items share one; the sizes
    // reach a few hundred, so that tombstones are compacted many times.
    const uint32_t ids = 4 + seed * 6;
    // One in ten items is unset, two in ten are primitives and the other seven are references.
    auto random_item = [&]() -> Item {
      const size_t r = below(10);
      if (r == 0) return std::nullopt;
      if (r < 3) return Val{json::Value(static_cast<uint64_t>(below(100)))};
      return Val{Ref{static_cast<uint32_t>(below(ids))}};
    };
    for (int step = 0; step < 6000; ++step) {
      const size_t op = below(100);
      std::string what;
      if (op < 30) {
        // Grows by one to three but sets only the last item, which leaves gaps. From size 5 with a
        // draw of 2, `n` is 8: items 5 and 6 stay unset and item 7 gets the value.
        const size_t n = model.size() + 1 + below(3);
        a.grow(n);
        model.resize(n);
        const Item v = random_item();
        a.set(n - 1, v);
        model[n - 1] = v;
        what = "append";
      } else if (op < 45 && !model.empty()) {
        const size_t i = below(model.size());
        const Item v = random_item();
        a.set(i, v);
        model[i] = v;
        what = "set";
      } else if (op < 70) {
        const uint32_t id = static_cast<uint32_t>(below(ids));
        // Looked up before either side changes. Only the first match goes, and the items after it
        // move down by one.
        const auto at = scan(model, id);
        EXPECT_EQ(a.erase_ref(id), at.has_value());
        if (at) model.erase(model.begin() + static_cast<std::ptrdiff_t>(*at));
        what = "erase_ref " + std::to_string(id);
      } else if (op < 85) {
        const uint32_t id = static_cast<uint32_t>(below(ids));
        ASSERT_EQ(a.find_ref(id), scan(model, id)) << "seed " << seed << " step " << step;
        what = "find_ref";
      } else if (op < 97) {
        // Turns round which of several equal references counts as first, so later lookups and
        // removals must follow the new order.
        a.reverse();
        std::reverse(model.begin(), model.end());
        what = "reverse";
      } else if (op < 98) {
        a.clear();
        model.clear();
        what = "clear";
      }
      ASSERT_EQ(a.size(), model.size()) << "seed " << seed << " step " << step << " " << what;
      // A full comparison walks the whole array twice, so larger arrays get one every seventh
      // step; the size is compared on every step.
      if (step % 7 == 0 || model.size() < 20) {
        expect_equal(a, model, "seed " + std::to_string(seed) + " step " + std::to_string(step) + " " + what);
        // A failed ASSERT in the helper returns only from the helper, so the test has to stop
        // itself.
        if (HasFatalFailure()) return;
      }
    }
  }
}

// A plain model of the map: entries in order by key text, and the wire
// index table.
struct MapModel {
  std::vector<std::pair<std::string, uint64_t>> entries;
  std::unordered_map<uint32_t, std::string> keys;

  std::optional<size_t> at(const std::string& key) const {
    for (size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].first == key) return i;
    }
    return std::nullopt;
  }
  void set(const std::string& key, uint64_t v) {
    // A known key keeps its place and only its value changes; a new key goes last.
    if (auto i = at(key)) entries[*i].second = v;
    else entries.emplace_back(key, v);
  }
  void erase(const std::string& key) {
    // `keys` is left alone: an index stays bound to its key after the entry is gone.
    if (auto i = at(key)) entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(*i));
  }
};

TEST(MapEntries, MatchesAPlainModelUnderRandomOperations) {
  for (uint32_t seed = 1; seed <= 8; ++seed) {
    std::mt19937 rng(seed);
    auto below = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    MapEntries m;
    MapModel model;
    // 40 key texts against 30 indexes, few enough that several indexes often share a key and bound
    // keys often have no entry.
    auto key = [&] { return "k" + std::to_string(below(40)); };
    for (int step = 0; step < 5000; ++step) {
      const size_t op = below(100);
      const uint32_t index = static_cast<uint32_t>(below(30));
      const uint64_t v = below(1000);
      if (op < 25) {
        const std::string k = key();
        // Rebinding an index moves no entry: the one under the old key stays and can still be
        // found by its text.
        m.bind(index, k);
        model.keys[index] = k;
      } else if (op < 35) {
        m.unbind(index);
        model.keys.erase(index);
      } else if (op < 55) {
        m.set_at(index, Val{json::Value(v)});
        // Setting through an unbound index must change nothing. Through a bound index whose key
        // has no entry, it adds that key last.
        if (auto k = model.keys.find(index); k != model.keys.end()) model.set(k->second, v);
      } else if (op < 70) {
        m.erase_at(index);
        if (auto k = model.keys.find(index); k != model.keys.end()) model.erase(k->second);
      } else if (op < 85) {
        const std::string k = key();
        m.set(k, Val{json::Value(v)});
        model.set(k, v);
      } else if (op < 99) {
        const std::string k = key();
        const bool had = model.at(k).has_value();
        EXPECT_EQ(m.erase(k), had);
        model.erase(k);
      } else {
        m.clear();
        // Clearing drops the bindings along with the entries.
        model = {};
      }
      // Lookups by index and by text agree with the model.
      for (uint32_t i = 0; i < 30; ++i) {
        auto k = model.keys.find(i);
        const std::string* got = m.key_of(i);
        ASSERT_EQ(got != nullptr, k != model.keys.end()) << "seed " << seed << " step " << step << " index " << i;
        if (!got) continue;
        ASSERT_EQ(*got, k->second);
        const Val* e = m.find_at(i);
        const auto want = model.at(k->second);
        ASSERT_EQ(e != nullptr, want.has_value());
        if (e) {
          EXPECT_EQ(schema::as_prim(*e)->as_uint(), model.entries[*want].second);
        }
      }
      ASSERT_EQ(m.size(), model.entries.size()) << "seed " << seed << " step " << step;
      size_t i = 0;
      for (const auto& [k, val] : m) {
        ASSERT_EQ(k, model.entries[i].first) << "seed " << seed << " step " << step;
        ASSERT_EQ(schema::as_prim(val)->as_uint(), model.entries[i].second);
        // Compares addresses, not values: the lookup must give the very entry the iteration
        // visits.
        ASSERT_EQ(m.find(k), &val);
        ++i;
      }
    }
    // A copy is independent and equal.
    MapEntries copy = m;
    // The source is emptied first, so a copy still leaning on its storage would show here. The
    // model is not cleared and still describes what the copy should hold.
    m.clear();
    EXPECT_EQ(copy.size(), model.entries.size());
    for (const auto& [i, k] : model.keys) {
      ASSERT_NE(copy.key_of(i), nullptr);
      EXPECT_EQ(*copy.key_of(i), k);
    }
  }
}

}  // namespace
