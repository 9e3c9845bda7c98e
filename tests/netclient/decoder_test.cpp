#include <algorithm>
#include <random>
#include <unordered_set>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixture.hpp"

// Its own namespace, so that this file can share a compile unit with its
// neighbours, whose helpers have the same names.
namespace decoder_test_unit {

namespace {

using namespace testwire;
using schema::Decoder;

json::Value obj(std::initializer_list<std::pair<const char*, json::Value>> members) {
  json::Object o;
  for (const auto& [k, v] : members) o.insert_or_assign(k, v);
  return json::Value(std::move(o));
}
json::Value arr(std::initializer_list<json::Value> items) { return json::Value(json::Array(items)); }

TEST(Schema, WithTypes) {
  auto none = Decoder::with_types({}, 7);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "no root type 7");

  const Decoder d = game_decoder();
  ASSERT_EQ(d.refs.size(), 1u);
  const auto& root = d.refs.at(0);
  EXPECT_EQ(root.count, 1);
  const auto& s = std::get<schema::Structure>(root.obj);
  EXPECT_EQ(s.type_id, 0u);
  EXPECT_EQ(s.slots.size(), 7u);
  for (const auto& slot : s.slots) EXPECT_FALSE(slot);
  EXPECT_EQ(d.failures, 0u);
  EXPECT_EQ(d.decodes, 0u);
  EXPECT_FALSE(d.last_error);
  EXPECT_FALSE(d.stale);
  EXPECT_EQ(root.release_at, schema::Entry::kUnlisted);
}

TEST(Decode, WorkedStream) {
  schema::Types t;
  t[0].fields = {{"seed", FieldKind::primitive(Prim::Number)}, {"players", FieldKind::map(ChildKind::reference(1))}};
  t[1].fields = {{"x", FieldKind::primitive(Prim::Number)}};
  auto d = Decoder::with_types(std::move(t), 0);
  ASSERT_TRUE(d);
  d->decode(hex("80 05 81 01 ff 01 80 00 a2 61 62 02 ff 02 80 cb 00 00 00 00 00 00 f8 3f"));
  EXPECT_EQ(d->failures, 0u) << d->last_error.value_or("");
  EXPECT_EQ(d->decodes, 1u);
  EXPECT_EQ(d->to_json(0), obj({{"seed", 5.0}, {"players", obj({{"ab", obj({{"x", 1.5}})}})}}));
  EXPECT_EQ(d->to_json(0).find("seed")->kind(), json::Value::Kind::Float);
  EXPECT_EQ(count_of(*d, 1), 1);
  EXPECT_EQ(count_of(*d, 2), 1);

  // Every cut of the stream applies what precedes the cut, records at most
  // one failure and leaves no unreachable object behind.
  const Bytes full = hex("80 05 81 01 ff 01 80 00 a2 61 62 02 ff 02 80 cb 00 00 00 00 00 00 f8 3f");
  for (size_t k = 0; k < full.size(); ++k) {
    schema::Types t2;
    t2[0].fields = {{"seed", FieldKind::primitive(Prim::Number)}, {"players", FieldKind::map(ChildKind::reference(1))}};
    t2[1].fields = {{"x", FieldKind::primitive(Prim::Number)}};
    auto cut = Decoder::with_types(std::move(t2), 0);
    cut->decode(std::span(full.data(), k));
    EXPECT_LE(cut->failures, 1u) << k;
    expect_consistent(*cut);
  }
}

TEST(Decode, EmptyStreamOnlyCounts) {
  Decoder d = game_decoder();
  apply(d, Stream().field(kAdd, kSeed).num(3));
  const json::Value before = d.to_json(0);
  d.decode({});
  EXPECT_EQ(d.decodes, 2u);
  EXPECT_EQ(d.failures, 0u);
  EXPECT_EQ(d.to_json(0), before);
}

TEST(Decode, StructureOperationBytes) {
  Decoder d = game_decoder();
  apply(d, Stream().field(kAdd, kHp).byte(7));  // 0x86
  EXPECT_EQ(*d.num(0, "hp"), 7);
  apply(d, Stream().field(kReplace, kHp).byte(8));  // 0x06
  EXPECT_EQ(*d.num(0, "hp"), 8);
  apply(d, Stream().field(kDeleteAndAdd, kHp).byte(9));  // 0xc6
  EXPECT_EQ(*d.num(0, "hp"), 9);
  apply(d, Stream().field(kDelete, kHp));  // 0x46, nothing follows
  EXPECT_FALSE(d.field(0, "hp"));
  EXPECT_EQ(d.failures, 0u);

  // Field 7 is past the root type's fields: skipped to the next known marker.
  apply(d, Stream().field(kAdd, 7).byte(1).byte(2).to(0).field(kAdd, kHp).byte(4));
  EXPECT_EQ(d.failures, 1u);
  EXPECT_EQ(d.last_error, "definition mismatch in refId 0 at byte 1");
  EXPECT_EQ(*d.num(0, "hp"), 4);
}

TEST(Decode, SwitchToAMissingRefIdSkipsToTheNextKnownMarker) {
  Decoder d = game_decoder();
  // 255 9: unknown. The bytes ff 05 (refId 5, unknown) are passed over; the
  // hp value 0xff followed by 00 reads as a marker for the root.
  apply(d, Stream().to(9).field(kAdd, kSeed).byte(255).byte(5).field(kAdd, kHp).byte(255).byte(0).field(kAdd, kHp).byte(3));
  EXPECT_EQ(d.failures, 1u);
  EXPECT_EQ(d.last_error, "refId not found: 9");
  EXPECT_FALSE(d.field(0, "seed"));
  EXPECT_EQ(*d.num(0, "hp"), 3);
}

TEST(Decode, ReferenceCounting) {
  Decoder d = game_decoder();
  // child = new refId 5; list = array 6 holding refId 5 again.
  apply(d, Stream()
               .field(kAdd, kChild).num(5)
               .field(kAdd, kList).num(6)
               .to(6).byte(kAdd).num(0).num(5));
  EXPECT_EQ(count_of(d, 5), 2);
  EXPECT_EQ(count_of(d, 6), 1);

  // An ADD of the refId the slot already holds keeps the object and count.
  apply(d, Stream().field(kAdd, kChild).num(5));
  EXPECT_EQ(count_of(d, 5), 2);
  // DELETE_AND_ADD of the same refId: one down, one up.
  apply(d, Stream().field(kDeleteAndAdd, kChild).num(5));
  EXPECT_EQ(count_of(d, 5), 2);
  // A type marker picks the structure's type in place of the declared one.
  apply(d, Stream().to(5).field(kAdd, kNext).num(7).byte(213).num(0));
  EXPECT_EQ(std::get<schema::Structure>(d.refs.at(7).obj).type_id, 0u);
  EXPECT_EQ(d.failures, 0u);
  expect_consistent(d);

  // Dropping one of two references keeps the object; dropping both frees
  // it and everything only it held, in the same decode.
  apply(d, Stream().field(kDelete, kChild));
  EXPECT_EQ(count_of(d, 5), 1);
  apply(d, Stream().to(6).byte(kDelete).num(0));
  EXPECT_FALSE(d.refs.contains(5));
  EXPECT_FALSE(d.refs.contains(7));
  EXPECT_EQ(d.failures, 0u);
  expect_consistent(d);
  // Objects that fell to zero and were added again leave no mark of the
  // release list behind.
  apply(d, Stream().to(6).byte(kAdd).num(0).num(8).to(0).field(kDelete, kList).field(kAdd, kList).num(6));
  for (const auto& [id, e] : d.refs) EXPECT_EQ(e.release_at, schema::Entry::kUnlisted) << id;
  EXPECT_EQ(count_of(d, 6), 1);
  EXPECT_EQ(count_of(d, 8), 1);
}

TEST(Decode, ADeepChainIsFreedInOneDecode) {
  Decoder d = game_decoder();
  Stream s;
  s.field(kAdd, kChild).num(1);
  for (uint32_t id = 1; id < 500; ++id) s.to(id).field(kAdd, kNext).num(id + 1);
  apply(d, s);
  EXPECT_EQ(d.refs.size(), 501u);
  apply(d, Stream().field(kDelete, kChild));
  EXPECT_EQ(d.refs.size(), 1u);
  EXPECT_EQ(d.failures, 0u);
}

TEST(Decode, AnObjectAddedAgainInTheSameDecodeSurvives) {
  Decoder d = game_decoder();
  apply(d, Stream().field(kAdd, kChild).num(5).to(5).field(kAdd, kX).num(2));
  apply(d, Stream().field(kDelete, kChild).field(kAdd, kChild).num(5));
  ASSERT_TRUE(d.refs.contains(5));
  EXPECT_EQ(count_of(d, 5), 1);
  EXPECT_EQ(*d.num(5, "x"), 2);
  EXPECT_EQ(d.failures, 0u);
}

TEST(Decode, CountFailures) {
  Decoder d = game_decoder();
  // A REPLACE naming an unknown refId keeps the slot.
  apply(d, Stream().field(kAdd, kChild).num(5).field(kReplace, kChild).num(9));
  EXPECT_EQ(d.last_error, "a REPLACE of unknown refId 9");
  EXPECT_EQ(d.root_map("child"), 5u);

  // A second slot takes refId 5 by REPLACE, which does not count it.
  Decoder z = game_decoder();
  apply(z, Stream()
               .field(kAdd, kChild).num(5)
               .field(kAdd, kList).num(6)
               .to(6).byte(kReplace).num(0).num(5)
               .to(0).field(kDelete, kChild)
               .to(6).byte(kDelete).num(0));
  EXPECT_EQ(z.last_error, "trying to remove refId 5 with 0 refCount");
  EXPECT_FALSE(z.refs.contains(5));

  Decoder g = game_decoder();
  apply(g, Stream()
               .field(kAdd, kChild).num(5)
               .field(kAdd, kList).num(6)
               .to(6).byte(kReplace).num(0).num(5)
               .to(0).field(kDelete, kChild));
  EXPECT_FALSE(g.refs.contains(5));
  apply(g, Stream().to(6).byte(kDelete).num(0));
  EXPECT_EQ(g.last_error, "trying to remove refId that doesn't exist: 5");
  EXPECT_EQ(g.failures, 1u);
}

TEST(Decode, MapOperations) {
  Decoder d = game_decoder();
  apply(d, Stream().field(kAdd, kNames).num(4).to(4).byte(kAdd).num(3).str("a").str("one").byte(kAdd).num(1).str("b").str("two"));
  apply(d, Stream().to(4).byte(kReplace).num(3).str("uno"));
  EXPECT_EQ(d.to_json(4), obj({{"a", "uno"}, {"b", "two"}}));
  apply(d, Stream().to(4).byte(kDelete).num(3));
  EXPECT_EQ(d.to_json(4), obj({{"b", "two"}}));
  // Index 3 is forgotten: a REPLACE of it has no key and sets nothing.
  apply(d, Stream().to(4).byte(kReplace).num(3).str("again"));
  EXPECT_EQ(d.to_json(4), obj({{"b", "two"}}));
  // An existing key keeps its place when set again under a new index.
  apply(d, Stream().to(4).byte(kAdd).num(8).str("c").str("three").byte(kAdd).num(9).str("b").str("deux"));
  EXPECT_EQ(d.to_json(4), obj({{"b", "deux"}, {"c", "three"}}));
  apply(d, Stream().to(4).byte(10));
  EXPECT_EQ(d.to_json(4), obj({}));
  EXPECT_EQ(d.failures, 0u);

  // Clearing a map of references drops their counts.
  apply(d, Stream().field(kAdd, kPlayers).num(10).to(10).byte(kAdd).num(0).str("p").num(11).byte(kAdd).num(1).str("q").num(12));
  EXPECT_EQ(d.refs.size(), 5u);
  apply(d, Stream().to(10).byte(10));
  EXPECT_EQ(d.refs.size(), 3u);
  expect_consistent(d);
}

TEST(Decode, ArrayOperations) {
  Decoder d = game_decoder();
  apply(d, Stream().field(kAdd, kNums).num(4).to(4).byte(kAdd).num(0).byte(1).byte(kAdd).num(1).byte(2).byte(kAdd).num(2).byte(3).byte(kAdd).num(3).byte(4));
  apply(d, Stream().to(4).byte(kDelete).num(2));
  EXPECT_EQ(d.to_json(4), arr({uint64_t{1}, uint64_t{2}, uint64_t{4}}));
  const auto& a = std::get<schema::ArrayObj>(d.refs.at(4).obj);
  ASSERT_EQ(a.items.size(), 4u);
  EXPECT_FALSE(a.items[2]);
  apply(d, Stream().to(4).byte(15));
  EXPECT_EQ(d.to_json(4), arr({uint64_t{4}, uint64_t{2}, uint64_t{1}}));
  apply(d, Stream().to(4).byte(kAdd).num(6).byte(9));
  EXPECT_EQ(std::get<schema::ArrayObj>(d.refs.at(4).obj).items.size(), 7u);
  apply(d, Stream().to(4).byte(10));
  EXPECT_EQ(d.to_json(4), arr({}));
  EXPECT_EQ(d.failures, 0u);

  // References by id: ADD_BY_ID appends a new one and updates a held one;
  // DELETE_BY_ID removes the item and its count.
  apply(d, Stream().field(kAdd, kList).num(20).to(20).byte(129).num(21).num(21).byte(129).num(22).num(22));
  EXPECT_EQ(d.array_refs(20), (std::vector<uint32_t>{21, 22}));
  apply(d, Stream().to(20).byte(129).num(21).num(21));
  EXPECT_EQ(d.array_refs(20), (std::vector<uint32_t>{21, 22}));
  EXPECT_EQ(count_of(d, 21), 1);
  apply(d, Stream().to(20).byte(33).num(21).byte(33).num(99));
  EXPECT_EQ(d.array_refs(20), (std::vector<uint32_t>{22}));
  EXPECT_FALSE(d.refs.contains(21));
  EXPECT_EQ(d.failures, 0u);
  expect_consistent(d);
}

TEST(Decode, AnIndexFarPastTheEndFailsWithoutAllocating) {
  Decoder d = game_decoder();
  apply(d, Stream().field(kAdd, kNums).num(4));
  apply(d, Stream().to(4).byte(kAdd).num(4e9).byte(1).to(0).field(kAdd, kHp).byte(5));
  EXPECT_EQ(d.failures, 1u);
  EXPECT_EQ(d.last_error, "refId 4: array index 4000000000 too large");
  EXPECT_FALSE(d.field(0, "hp")) << "reading stops at the failure";
  EXPECT_TRUE(std::get<schema::ArrayObj>(d.refs.at(4).obj).items.empty());
}

// A patch of 9 bytes: switch to array 4, ADD an item `gap` past its end.
Bytes growth_patch(uint32_t index) {
  Bytes b = {0xff, 0x04, kAdd, 0xce};
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(index >> (8 * i)));
  b.push_back(1);
  return b;
}

TEST(Decode, ArrayGrowthStaysWithinTheBytesReceived) {
  // Gaps past the end from the largest one operation may take down to a
  // small one: whatever the gap, 1000 growth patches leave the state within
  // the slack plus one item per byte received, and every refused one is
  // recorded.
  for (const uint32_t gap : {65535u, 4000u, 100u, 8u}) {
    Decoder d = game_decoder();
    Bytes first = Stream().field(kAdd, kNums).num(4).b;
    d.decode(first);
    uint64_t received = first.size();
    for (int k = 0; k < 1000; ++k) {
      const auto size = static_cast<uint32_t>(std::get<schema::ArrayObj>(d.refs.at(4).obj).items.size());
      const Bytes b = growth_patch(size + gap);
      received += b.size();
      d.decode(b);
    }
    const uint64_t items = std::get<schema::ArrayObj>(d.refs.at(4).obj).items.size();
    EXPECT_LE(items, Decoder::kGrowthSlack + received) << gap;
    EXPECT_LE(d.stored_values(), Decoder::kGrowthSlack + received + 16) << gap;
    // A patch of 9 bytes may grow an array by 9 items for ever.
    if (gap + 1 > 9) {
      EXPECT_GT(d.failures, 0u) << gap;
      EXPECT_THAT(d.last_error.value_or(""), testing::MatchesRegex("refId 4: array index [0-9]+ too large")) << gap;
    } else {
      EXPECT_EQ(d.failures, 0u) << gap;
    }
    // What did fit is there: the items set so far.
    uint64_t set = 0;
    for (const auto& item : std::get<schema::ArrayObj>(d.refs.at(4).obj).items) set += item.has_value();
    EXPECT_EQ(set + d.failures, 1000u) << gap;
  }
}

TEST(Decode, AServersArraysNeverReachTheGrowthBound) {
  // A full state of 30000 items written last to first (each a hole until
  // its turn), then 3000 patches of one appended item each.
  Decoder d = game_decoder();
  Stream s;
  s.field(kAdd, kList).num(4).to(4);
  for (uint32_t i = 30000; i-- > 0;) s.byte(kAdd).num(i).num(10 + i);
  apply(d, s);
  for (uint32_t i = 30000; i < 33000; ++i) apply(d, Stream().to(4).byte(kAdd).num(i).num(10 + i));
  EXPECT_EQ(d.failures, 0u) << d.last_error.value_or("");
  EXPECT_EQ(d.array_refs(4).size(), 33000u);
  EXPECT_EQ(d.array_refs(4)[32999], 33009u);
}

TEST(Decode, RemovalsByIdFromALargeArrayKeepTheOtherItemsInOrder) {
  // 65538 items, then one patch of about 200 KB removing 33000 of them in
  // a random order, among removals of refIds the array does not hold.
  constexpr uint32_t kItems = 65538;
  Decoder d = game_decoder();
  Stream full;
  full.field(kAdd, kList).num(4).to(4);
  for (uint32_t i = 0; i < kItems; ++i) full.byte(129).num(100 + i).num(100 + i);
  apply(d, full);
  apply(d, Stream().field(kAdd, kChild).num(7));  // held elsewhere, not in the array
  ASSERT_EQ(d.failures, 0u);
  std::vector<uint32_t> order(kItems);
  for (uint32_t i = 0; i < kItems; ++i) order[i] = 100 + i;
  std::mt19937 rng(7);
  std::shuffle(order.begin(), order.end(), rng);
  order.resize(33000);
  Stream patch;
  patch.to(4);
  for (size_t k = 0; k < order.size(); ++k) {
    patch.byte(33).num(order[k]);
    if (k % 1000 == 0) patch.byte(33).num(7);  // no item refers to 7: nothing removed
  }
  EXPECT_GT(patch.b.size(), 200000u);
  apply(d, patch);
  const std::unordered_set<uint32_t> gone(order.begin(), order.end());
  std::vector<uint32_t> want;
  for (uint32_t i = 0; i < kItems; ++i) {
    if (!gone.contains(100 + i)) want.push_back(100 + i);
  }
  EXPECT_EQ(d.array_refs(4), want);
  for (uint32_t id : order) ASSERT_FALSE(d.refs.contains(id)) << id;
  // 7 lost its only count to the removals by id that found no item.
  EXPECT_FALSE(d.refs.contains(7));
  EXPECT_EQ(d.last_error, "trying to remove refId 7 with 0 refCount");
  // ADD_BY_ID after the removals finds the items where they now stand.
  const uint32_t third = want[2];
  apply(d, Stream().to(4).byte(15).byte(129).num(third).num(third).byte(15));
  EXPECT_EQ(d.array_refs(4), want);
  EXPECT_EQ(d.refs.size(), want.size() + 2);  // the root, the array and its items
}

TEST(Decode, MapOperationsByIndexOnALongKey) {
  // A 64 KiB key set once, then replaced, deleted and set again by index.
  const std::string key(65536, 'k');
  Decoder d = game_decoder();
  Stream s;
  s.field(kAdd, kNames).num(4).to(4).byte(kAdd).num(3).str(key).str("v0");
  for (int k = 1; k <= 10000; ++k) s.byte(kReplace).num(3).str(fmt::format("v{}", k));
  apply(d, s);
  ASSERT_EQ(d.failures, 0u);
  ASSERT_EQ(d.map_entries(4).size(), 1u);
  EXPECT_EQ(d.map_entries(4).begin()->first, key);
  EXPECT_EQ(*schema::as_prim(d.map_entries(4).begin()->second), json::Value("v10000"));
  apply(d, Stream().to(4).byte(kDelete).num(3).byte(kReplace).num(3).str("after"));
  EXPECT_TRUE(d.map_entries(4).empty());
  EXPECT_EQ(d.failures, 0u);
}

TEST(Decode, TruncatedPatchAppliesWhatCameBeforeAndStillFrees) {
  Decoder d = game_decoder();
  apply(d, Stream().field(kAdd, kChild).num(5).to(5).field(kAdd, kNext).num(6));
  Stream s = Stream().field(kAdd, kHp).byte(3).field(kDelete, kChild).field(kAdd, kSeed).byte(0xcb).byte(0);
  apply(d, s);
  EXPECT_EQ(d.failures, 1u);
  EXPECT_EQ(d.last_error, "refId 0: truncated: 8 bytes wanted at 5 of 6");
  EXPECT_EQ(*d.num(0, "hp"), 3);
  EXPECT_EQ(d.refs.size(), 1u);
  // A marker whose number is cut stops with the reader's own text.
  apply(d, Stream().byte(255).byte(0xcd).byte(1));
  EXPECT_EQ(d.last_error, "truncated: 2 bytes wanted at 2 of 3");
}

TEST(Decode, LosingTheRootIsSurvivable) {
  Decoder d = game_decoder();
  // An array item that takes refId 0 and is then removed by id drops the
  // root's only count.
  apply(d, Stream().field(kAdd, kList).num(3).to(3).byte(kAdd).num(0).num(0).byte(33).num(0).byte(33).num(0));
  EXPECT_FALSE(d.refs.contains(0));
  EXPECT_EQ(d.to_json(0), json::Value());
  EXPECT_EQ(d.reachable_refs(), 1u);
  const uint64_t before = d.failures;
  apply(d, Stream().field(kAdd, kHp).byte(3).field(kAdd, kHp).byte(4));
  EXPECT_EQ(d.failures, before + 1);
  EXPECT_EQ(d.last_error, "refId not found: 0");
}

}  // namespace

}  // namespace decoder_test_unit
