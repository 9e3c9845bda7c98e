// The documents against JavaScript's reading of them (Node): every number
// bit for bit, the canonical layout, and every decoded record written back
// through the member tables and compared with the parsed tree.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/value.hpp"
#include "tables/tables.hpp"
#include "tables/to_value.hpp"
#include "tests/support/node_oracle.hpp"

namespace {

// Runs the reference script once for all documents.
const json::Value& reference() {
  // The initializer of a function-local static runs once, so both tests share one run of node, and
  // a failure is recorded only in the test that calls first. It uses ADD_FAILURE and a plain
  // return because the ASSERT macros need a function that returns void.
  static const json::Value ref = [] {
    if (test_support::find_node().empty()) {
      ADD_FAILURE() << "node not found";
      return json::Value();
    }
    std::vector<std::string> args = {std::string(ZELK_SOURCE_DIR) + "/tables/data"};
    for (const auto& [name, text] : tables::FILES) args.emplace_back(name);
    const std::string out = test_support::run_node(std::string(ZELK_TEST_DIR) + "/oracle.js", args).output;
    auto v = json::parse(out);
    if (!v) {
      ADD_FAILURE() << "reference output: " << v.error();
      return json::Value();
    }
    return *v;
  }();
  return ref;
}

// Comparing bit patterns as text tells 0.0 from -0.0, which == would call equal. The reference
// holds its numbers as strings in the same form, so the leading # has to match what the script
// writes.
std::string hex_bits(double d) { return "#" + test_support::hex_bits(d); }

// Walks depth first and appends each number as it is met, skipping strings, booleans and nulls:
// {"a": [1, 2], "b": 3} gives the bits of 1, 2 and 3. The order matters, since the caller compares
// the two lists index by index.
void collect_numbers(const json::Value& v, std::vector<std::string>& out) {
  if (v.is_number()) {
    out.push_back(hex_bits(v.as_double()));
  } else if (v.is_array()) {
    for (const auto& item : v.as_array()) collect_numbers(item, out);
  } else if (v.is_object()) {
    for (const auto& [key, item] : v.as_object()) collect_numbers(item, out);
  }
}

TEST(Oracle, DocumentsMatchJavaScript) {
  const json::Value& ref = reference();
  size_t total = 0;
  for (const auto& [name, text] : tables::FILES) {
    SCOPED_TRACE(std::string(name));
    const json::Value* doc = ref.find(name);
    ASSERT_NE(doc, nullptr);
    // The script is pointed at the data folder while this text comes from the registry, so a
    // differing length shows that the two sides did not read the same document.
    EXPECT_EQ(doc->find("bytes")->as_uint(), text.size());
    EXPECT_TRUE(doc->find("canonical")->as_bool()) << "not in the two-space layout";
    total += text.size();

    auto parsed = json::parse(text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    std::vector<std::string> ours;
    collect_numbers(*parsed, ours);
    const auto& theirs = doc->find("numbers")->as_array();
    // Has to stop the test on a mismatch: the loop below indexes both lists by the length of ours.
    ASSERT_EQ(ours.size(), theirs.size());
    for (size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(ours[i], theirs[i].as_string()) << "number " << i;
  }
  // The summed length of the registry's texts; a data edit that changes it has to change this
  // number too.
  EXPECT_EQ(total, 38353u);
}

// Compares a decoded value (written back through the member tables) with the
// reference tree, the C++ type telling records (keys in any order) from
// ordered maps and lists (in order).
template <class T>
void compare(const json::Value& ours, const json::Value& theirs, const std::string& path) {
  // The branch is chosen at compile time from T. A type that matches none of them is taken for a
  // record by the last branch, so a new scalar member type needs a case here. Integers are
  // compared as doubles too: a uint32_t of 5 has to match the bits of 5.0.
  if constexpr (std::is_same_v<T, double> || std::is_same_v<T, uint32_t> || std::is_same_v<T, uint16_t>) {
    ASSERT_TRUE(ours.is_number()) << path;
    ASSERT_TRUE(theirs.is_string()) << path;
    EXPECT_EQ(hex_bits(ours.as_double()), theirs.as_string()) << path;
  } else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::string>) {
    EXPECT_EQ(ours, theirs) << path;
  } else if constexpr (std::is_same_v<T, tables::EnumEntry>) {
    // The C++ type doesn't say which form an entry takes, so the written value decides at run
    // time.
    if (ours.is_number()) {
      ASSERT_TRUE(theirs.is_string()) << path;
      EXPECT_EQ(hex_bits(ours.as_double()), theirs.as_string()) << path;
    } else {
      EXPECT_EQ(ours, theirs) << path;
    }
  } else if constexpr (tables::decoding::IsOptional<T>::value) {
    // An optional adds no level to the JSON, so the path stays the same. A member left out on both
    // sides is settled earlier, in the record branch.
    compare<typename T::value_type>(ours, theirs, path);
  } else if constexpr (tables::decoding::IsVector<T>::value) {
    ASSERT_TRUE(theirs.is_array()) << path;
    ASSERT_EQ(ours.as_array().size(), theirs.as_array().size()) << path;
    for (size_t i = 0; i < ours.as_array().size(); ++i)
      compare<typename T::value_type>(ours.as_array()[i], theirs.as_array()[i], path + "[" + std::to_string(i) + "]");
  } else if constexpr (tables::decoding::IsMap<T>::value) {
    ASSERT_TRUE(theirs.is_object()) << path;
    const auto& a = ours.as_object();
    const auto& b = theirs.as_object();
    ASSERT_EQ(a.size(), b.size()) << path;
    auto ib = b.begin();
    // One loop condition serves both iterators; the size check above keeps ib from running past
    // its end.
    for (auto ia = a.begin(); ia != a.end(); ++ia, ++ib) {
      // Keys a, b against b, a fail here, while a record would accept them.
      ASSERT_EQ(ia->first, ib->first) << path << ": map order";
      compare<typename T::mapped_type>(ia->second, ib->second, path + "." + ia->first);
    }
  } else {
    ASSERT_TRUE(theirs.is_object()) << path;
    const auto& a = ours.as_object();
    const auto& b = theirs.as_object();
    // Same keys: every reference key is declared and every decoded member
    // present in the reference.
    EXPECT_EQ(a.size(), b.size()) << path;
    // Equal sizes alone would let one missing key hide behind one extra key; this also names the
    // key.
    for (const auto& [key, value] : b) EXPECT_NE(a.find(key), a.end()) << path << "." << key << " was not decoded";
    const auto each = [&](const auto& m) {
      using M = typename std::remove_cvref_t<decltype(m)>::Type;
      const std::string key(m.key);
      const auto ia = a.find(key);
      const auto ib = b.find(key);
      // Absent on both sides passes, absent on one side fails, and neither case has two values to
      // descend into.
      if (ia == a.end() || ib == b.end()) {
        EXPECT_EQ(ia == a.end(), ib == b.end()) << path << "." << key;
        return;
      }
      compare<M>(ia->second, ib->second, path + "." + key);
    };
    // The fold visits the members in declared order, and each descriptor's Type supplies the C++
    // type for the next level, which the JSON alone could not tell.
    std::apply([&](const auto&... m) { (each(m), ...); }, tables::schema::of<T>.members);
  }
}

template <class T>
void compare_document(const T& decoded, std::string_view name) {
  const json::Value* doc = reference().find(name);
  // A failed ASSERT leaves only this function, so the documents after it are still compared.
  ASSERT_NE(doc, nullptr) << name;
  compare<T>(tables::to_value(decoded), *doc->find("tree"), std::string(name));
}

TEST(Oracle, DecodedRecordsWriteBackToTheDocuments) {
  // The list is kept by hand and not taken from the registry: a new document is compared here only
  // once it has its own line.
  const tables::Tables& t = tables::tables();
  compare_document(t.items, "items");
  compare_document(t.recipes, "recipes");
  compare_document(t.buildings, "buildings");
  compare_document(t.settlement, "settlement");
  compare_document(t.soldiers, "soldiers");
  compare_document(t.classes, "classes");
  compare_document(t.growth, "growth");
  compare_document(t.survival, "survival");
  compare_document(t.combat, "combat");
  compare_document(t.openwar, "openwar");
  compare_document(t.battle, "battle");
  compare_document(t.mounts, "mounts");
  compare_document(t.wildlife, "wildlife");
  compare_document(t.relics, "relics");
  compare_document(t.callouts, "callouts");
  compare_document(t.world, "world");
  compare_document(t.protocol, "protocol");
  compare_document(t.meta, "meta");
}

}  // namespace
