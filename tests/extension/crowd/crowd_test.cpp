// ZelkCrowd as a script drives it, called by name through the test host
// (the engine's interface): settings, buckets, the two intakes from Dictionaries and the
// frame step, asserting what reached the recording rendering server; the
// frame's result keys, the per-person services, the static ranks, the
// palette hand-over, the world and the mesh arrays.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/rendering_server.hpp"
#include "engine/variant.hpp"
#include "extension/crowd.hpp"
#include "extension/world.hpp"
#include "tests/extension/library.hpp"

namespace {

using engine::Variant;
using engine::Vector3;
using T = engine::VariantType;
using Kind = host::RenderCall::Kind;
using extension_test::as;
using extension_test::create;
using extension_test::invoke;

// Tests make engine values (texts, Dictionaries) and call static methods
// before their first object: the library is loaded before any test runs.
class Library : public testing::Environment {
 public:
  // googletest runs this once the program's static objects exist and before the first test, so a
  // test body may build texts and Dictionaries at once.
  void SetUp() override { extension_test::load_library(); }
};
// googletest takes ownership of the environment and deletes it itself, so nothing here may free
// it. Registering from a static initializer puts it in place before main starts the tests.
const testing::Environment* const kLibrary = testing::AddGlobalTestEnvironment(new Library);

// Gives the tests the C++ object behind a script handle, for state that no script method returns.
// The handle must hold a ZelkCrowd, and the reference is good only while that object lives.
const extension::ZelkCrowd& crowd_of(const engine::Ref<engine::Object>& o) {
  return *dynamic_cast<extension::ZelkCrowd*>(o.get());
}

// P stands only in the return type, so each caller has to name it. Naming E as well lets a mixed
// list such as {1, 2, 3, 0.5f} become floats, and lets text literals become engine::String.
template <typename P, typename E>
P packed(std::initializer_list<E> values) {
  P out;
  for (const E& v : values) out.push_back(v);
  return out;
}

// A bodies snapshot of n male players along x.
engine::Dictionary players(int n) {
  // The lists run in parallel: entry i of each one describes person i, and xforms holds four
  // floats for each person.
  engine::PackedStringArray keys, names, texts, looks;
  engine::PackedInt32Array kinds, flags;
  engine::PackedFloat32Array xforms;
  for (int i = 0; i < n; ++i) {
    keys.push_back(engine::String("p:" + std::to_string(i)));
    names.push_back("n");
    texts.push_back("");
    looks.push_back("{\"body\":0}");
    kinds.push_back(0);
    flags.push_back(0);
    // The x positions repeat after 20 persons: person 0 stands at 0.5, person 19 at 19.5 and
    // person 20 at 0.5 again, all with z = 10. So even a large crowd stays close to the viewpoint
    // that frame() passes.
    for (float v : {static_cast<float>(i % 20) + 0.5f, 0.0f, 10.0f, 0.0f}) xforms.push_back(v);
  }
  engine::Dictionary d;
  // The count has to go in as an integer. The lenient feed test shows that a text or a float count
  // takes nobody.
  d.set("count", int64_t{n});
  d.set("keys", keys);
  d.set("kinds", kinds);
  d.set("xforms", xforms);
  d.set("flags", flags);
  d.set("names", names);
  d.set("details", texts);
  // details and sides share one list, which is enough because it has n entries like the others.
  d.set("sides", texts);
  d.set("looks", looks);
  return d;
}

// A soldier frame of n spear-carrying units.
engine::Dictionary units(int n) {
  // Unlike players() this gives no sides and no looks. The test that feeds units as bodies adds
  // the sides itself.
  engine::PackedStringArray keys, names, details;
  engine::PackedInt32Array kinds, flags;
  engine::PackedFloat32Array xforms;
  for (int i = 0; i < n; ++i) {
    keys.push_back(engine::String("unit:" + std::to_string(i)));
    names.push_back("s");
    details.push_back("spear");
    kinds.push_back(1);
    flags.push_back(0);
    // Soldiers repeat along x after 30 and stand at z = 12: unit 31 gets x = 1, the same place as
    // unit 1.
    for (float v : {static_cast<float>(i % 30), 0.0f, 12.0f, 0.0f}) xforms.push_back(v);
  }
  engine::Dictionary d;
  d.set("count", int64_t{n});
  d.set("keys", keys);
  d.set("kinds", kinds);
  d.set("xforms", xforms);
  d.set("flags", flags);
  d.set("names", names);
  d.set("details", details);
  return d;
}

// Each call passes the same step, position and empty float list, so frames differ only through
// what was fed before them. The result is the Variant holding the frame's Dictionary.
Variant frame(const engine::Ref<engine::Object>& c) {
  return invoke(c, "frame", {Variant(0.016), Variant(Vector3{0, 1.7f, 0}), Variant(engine::PackedFloat32Array{})});
}

// One recorded call without its multimesh id, which calls_for has already matched. The defaulted
// comparison lets a whole expected list be checked in one EXPECT_EQ, order of calls included.
struct Seen {
  Kind kind;
  int64_t value;
  friend bool operator==(const Seen&, const Seen&) = default;
};

// The recorded calls for one multimesh.
std::vector<Seen> calls_for(engine::RID rid) {
  std::vector<Seen> out;
  // The log goes on growing until host::clear_calls, so a test that wants one frame's calls clears
  // it just before that frame.
  for (const host::RenderCall& call : host::render_calls())
    if (call.rid == rid.id) out.push_back({call.kind, call.value});
  return out;
}

TEST(ZelkCrowd, ANewCrowdFrameGivesSeventeenKeysInOrder) {
  auto c = create("ZelkCrowd");
  const auto d = as<engine::Dictionary>(frame(c));
  // The list is in the order of the Dictionary's keys and is compared by position, so a key that
  // is added or moved in the frame result must be changed at the same place here.
  const std::vector<std::pair<std::string, T>> want = {
      {"people_n", T::Int},       {"people_drawn", T::Int}, {"people_casters", T::Int},
      {"people_bent", T::Int},    {"people_per_lod", T::PackedInt32Array},
      {"sim_us", T::Float},       {"cull_us", T::Float},    {"write_us", T::Float},
      {"upload_us", T::Float},    {"total_us", T::Float},   {"people", T::Int},
      {"drawn", T::Int},          {"casters", T::Int},      {"per_lod", T::PackedInt32Array},
      {"marching", T::Int},       {"holding", T::Int},      {"fallen", T::Int}};
  // An assertion that stops the test, because the loop below reads the Dictionary at every index
  // of the wanted list.
  ASSERT_EQ(d.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].first);
    EXPECT_EQ(as<engine::String>(d.key_at(i)).utf8(), want[i].first);
    EXPECT_EQ(engine::type_name(d.value_at(i).type()), engine::type_name(want[i].second));
    // Only whole-number entries are held to zero here. The float entries are checked by type
    // alone, and the two lists are looked at after the loop.
    if (want[i].second == T::Int) {
      EXPECT_EQ(as<int64_t>(d.value_at(i)), 0);
    }
  }
  // people_per_lod must have no entries at all, while per_lod may have some as long as each is
  // zero.
  EXPECT_TRUE(as<engine::PackedInt32Array>(d.get(Variant("people_per_lod"))).is_empty());
  for (int32_t n : as<engine::PackedInt32Array>(d.get(Variant("per_lod")))) EXPECT_EQ(n, 0);
}

TEST(ZelkCrowd, AScriptedFrameUploadsGrownBuckets) {
  auto c = create("ZelkCrowd");
  invoke(c, "set_variants", {Variant(packed<engine::PackedInt32Array, int32_t>({0})), Variant(int64_t{1})});
  // The single distance of 1000 lies far beyond everyone fed: the furthest soldier, at x = 29 and
  // z = 12, is about 31 from the viewpoint. So the stages below can expect the drawn count to
  // equal the fed count.
  invoke(c, "set_lod_ends", {Variant(packed<engine::PackedFloat32Array, float>({1000}))});
  invoke(c, "people_setup", {Variant(engine::PackedFloat32Array{}), Variant(int64_t{1})});
  const auto ends = Variant(packed<engine::PackedFloat32Array, float>({1000}));
  invoke(c, "people_ends", {ends, ends, Variant(int64_t{1'000'000}), Variant(0.0), Variant(false)});
  // Each crowd gets its own multimesh, so that calls_for can tell the uploads of persons from
  // those of soldiers.
  const engine::RID person_mesh{host::multimesh_create()};
  const engine::RID soldier_mesh{host::multimesh_create()};
  invoke(c, "people_add_bucket", {Variant(person_mesh)});
  invoke(c, "add_bucket", {Variant(soldier_mesh)});

  // What is fed to each crowd in one step, and the exact calls each multimesh must then receive.
  // The stages run on one crowd object, so each builds on the capacity the one before it left.
  struct Stage {
    int persons, soldiers;
    std::vector<Seen> person_calls, soldier_calls;
  };
  // An instance takes 16 floats: 64 instances make 1024 and 256 make 4096. Outgrown buckets get
  // one and a half times the need, so 100 persons give 150 instances and 2400 floats, and 300
  // soldiers give 450 and 7200. The third stage fits what is there, so nothing is allocated but
  // the full buffer is sent. With nobody to draw, only the visible count goes out.
  const Stage stages[] = {
      {10, 10,
       {{Kind::Allocate, 64}, {Kind::SetBuffer, 1024}, {Kind::SetVisible, 10}},
       {{Kind::Allocate, 256}, {Kind::SetBuffer, 4096}, {Kind::SetVisible, 10}}},
      {100, 300,
       {{Kind::Allocate, 150}, {Kind::SetBuffer, 2400}, {Kind::SetVisible, 100}},
       {{Kind::Allocate, 450}, {Kind::SetBuffer, 7200}, {Kind::SetVisible, 300}}},
      {60, 20, {{Kind::SetBuffer, 2400}, {Kind::SetVisible, 60}}, {{Kind::SetBuffer, 7200}, {Kind::SetVisible, 20}}},
      {0, 0, {{Kind::SetVisible, 0}}, {{Kind::SetVisible, 0}}},
  };
  harness::ErrorCapture errors;
  for (const Stage& s : stages) {
    SCOPED_TRACE(s.persons);
    invoke(c, "people_feed", {Variant(players(s.persons)), Variant(0.05), Variant(0.0)});
    invoke(c, "feed", {Variant(units(s.soldiers)), Variant(0.05), Variant(0.0)});
    // Cleared after both feeds and before the frame, so the lists compared below hold the calls of
    // this frame alone.
    host::clear_calls();
    const auto d = as<engine::Dictionary>(frame(c));
    EXPECT_EQ(calls_for(person_mesh), s.person_calls);
    EXPECT_EQ(calls_for(soldier_mesh), s.soldier_calls);
    EXPECT_EQ(as<int64_t>(d.get(Variant("people_n"))), s.persons);
    EXPECT_EQ(as<int64_t>(d.get(Variant("people_drawn"))), s.persons);
    // The names mislead: the plain keys people and drawn count the soldiers, and the keys starting
    // with people_ count the persons.
    EXPECT_EQ(as<int64_t>(d.get(Variant("people"))), s.soldiers);
    EXPECT_EQ(as<int64_t>(d.get(Variant("drawn"))), s.soldiers);
    // The last stage sends no buffer, so there is no new record to look at.
    if (s.persons > 0) {
      // Instance 0 is the first player put, at x = 0.5 (float 3 of its record).
      EXPECT_EQ(host::multimesh(person_mesh.id)->buffer[3], 0.5f);
    }
  }
  EXPECT_TRUE(errors.lines().empty()) << errors.text();
  // The last frame drew nobody, yet the bucket still has the 150 instances of the second stage: a
  // bucket keeps its largest size.
  const auto& buckets = crowd_of(c).people_buckets();
  ASSERT_EQ(buckets.size(), 1u);
  EXPECT_EQ(buckets[0].capacity, 150u);
  EXPECT_EQ(buckets[0].buffer.size(), 2400u);
}

// A bucket whose buffer the engine has no room for fails the frame with the
// method's error before its multimesh is touched; the bucket stays as it was
// and grows in the next frame that has the memory.
TEST(ZelkCrowd, ABucketTheEngineCannotGrowFailsTheFrameAndStaysAsItWas) {
  auto c = create("ZelkCrowd");
  invoke(c, "people_setup", {Variant(engine::PackedFloat32Array{}), Variant(int64_t{1})});
  const auto ends = Variant(packed<engine::PackedFloat32Array, float>({1000}));
  invoke(c, "people_ends", {ends, ends, Variant(int64_t{1'000'000}), Variant(0.0), Variant(false)});
  const engine::RID mesh{host::multimesh_create()};
  invoke(c, "people_add_bucket", {Variant(mesh)});
  invoke(c, "people_feed", {Variant(players(10)), Variant(0.05), Variant(0.0)});
  // This first frame brings the bucket to 64 instances, the state that the failing frame must
  // leave alone.
  frame(c);
  // A hundred persons do not fit in 64 instances, so the next frame has to grow the bucket.
  invoke(c, "people_feed", {Variant(players(100)), Variant(0.05), Variant(0.0)});
  host::clear_calls();
  harness::ErrorCapture errors;
  // Declared outside the block so that the outcome outlives the memory limit, and the checks and
  // the later frame run without it.
  harness::Outcome r;
  {
    // 64 instances of 16 floats at 4 bytes each are 4096 bytes. The grown buffer would need 2400
    // floats, which is 9600 bytes.
    const host::MemoryLimit limit(4096);  // the 64 instances held now, no more
    // Goes through the harness with the arguments of frame(), because this test needs the call's
    // error code and frame() hands back only a value.
    r = harness::call(harness::handle(c), "frame",
                      {Variant(0.016), Variant(Vector3{0, 1.7f, 0}), Variant(engine::PackedFloat32Array{})});
  }
  EXPECT_EQ(r.error.code, engine::CallError::Code::Failed);
  // Must stop the test when nothing was captured, since back() on an empty list is undefined.
  ASSERT_FALSE(errors.lines().empty());
  EXPECT_EQ(errors.lines().back(), "ZelkCrowd.frame: out of memory making a PackedFloat32Array of 2400 elements");
  EXPECT_TRUE(calls_for(mesh).empty()) << "the multimesh was not touched";
  const auto& buckets = crowd_of(c).people_buckets();
  ASSERT_EQ(buckets.size(), 1u);
  EXPECT_EQ(buckets[0].capacity, 64u);
  EXPECT_EQ(buckets[0].buffer.size(), 1024u);
  // Nothing is fed again: the 100 persons are still held, and this frame makes the growth that
  // failed. The log was not cleared either, but the check above found no calls for this multimesh
  // in it.
  frame(c);
  EXPECT_EQ(calls_for(mesh), (std::vector<Seen>{{Kind::Allocate, 150}, {Kind::SetBuffer, 2400}, {Kind::SetVisible, 100}}));
}

TEST(ZelkCrowd, PeopleFeedReadsTheSnapshotLeniently) {
  // A case spoils one part of a good snapshot and gives the length of the byte list that
  // people_feed must return. The change is a plain function pointer, so its lambdas cannot capture
  // anything.
  struct Case {
    const char* what;
    void (*change)(engine::Dictionary&);
    std::size_t bytes;
  };
  // All cases start from three persons. The count is only an upper limit, so 5 still takes three.
  // Lists of another kind are accepted if they convert, and one that does not convert takes
  // nobody, as a missing one does.
  const Case cases[] = {
      {"as given", [](engine::Dictionary&) {}, 3},
      {"no count", [](engine::Dictionary& d) { d.erase(Variant("count")); }, 0},
      {"a text count", [](engine::Dictionary& d) { d.set("count", "3"); }, 0},
      {"a float count", [](engine::Dictionary& d) { d.set("count", 3.0); }, 0},
      {"count 5", [](engine::Dictionary& d) { d.set("count", int64_t{5}); }, 3},
      {"kinds as an Array",
       [](engine::Dictionary& d) {
         engine::Array a;
         for (int i = 0; i < 3; ++i) a.push_back(int64_t{0});
         d.set("kinds", a);
       },
       3},
      {"xforms as 64-bit floats",
       [](engine::Dictionary& d) {
         engine::PackedFloat64Array x;
         // Twelve values are four for each of the three persons.
         for (int i = 0; i < 12; ++i) x.push_back(1.0);
         d.set("xforms", x);
       },
       3},
      {"kinds that do not convert", [](engine::Dictionary& d) { d.set("kinds", "0,0,0"); }, 0},
      {"keys under a StringName", [](engine::Dictionary& d) {
         // The list has to be fetched before its key is erased. Put back under a StringName it is
         // not found, so nobody is taken.
         const Variant keys = d.get(Variant("keys"));
         d.erase(Variant("keys"));
         d.set(Variant(engine::StringName("keys")), keys);
       },
       0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // A new crowd for each case, so that a local person left by an earlier case cannot answer
    // people_at below.
    auto c = create("ZelkCrowd");
    engine::Dictionary d = players(3);
    // Four different values, so that a swapped or dropped one would show when people_at returns
    // them.
    d.set("me_xform", packed<engine::PackedFloat32Array, float>({1, 2, 3, 0.5f}));
    k.change(d);
    const auto taken = as<engine::PackedByteArray>(invoke(c, "people_feed", {Variant(d), Variant(0.05), Variant(0.0)}));
    EXPECT_EQ(taken.size(), k.bytes);
    // The result has one byte for each body taken, and each of them is 1.
    for (uint8_t b : taken) EXPECT_EQ(b, 1);
    // The local person comes whatever the body lists hold.
    const auto at = as<engine::PackedFloat32Array>(invoke(c, "people_at", {Variant("__me")}));
    EXPECT_EQ(at, (packed<engine::PackedFloat32Array, float>({1, 2, 3, 0.5f})));
  }
}

TEST(ZelkCrowd, TheLocalBowDrawMustBeABool) {
  // Only a real bool sets the draw. The integer 1 and the text "true" are not converted and leave
  // it at 0.
  for (const auto& [value, drawing] : std::vector<std::pair<Variant, int>>{
           {Variant(true), 1}, {Variant(int64_t{1}), 0}, {Variant("true"), 0}}) {
    SCOPED_TRACE(engine::type_name(value.type()));
    auto c = create("ZelkCrowd");
    // No count and no body lists are given: the local person is read from its own keys alone.
    engine::Dictionary d;
    d.set("me_xform", packed<engine::PackedFloat32Array, float>({0, 0, 0, 0}));
    d.set("me_draw", value);
    invoke(c, "people_feed", {Variant(d), Variant(0.05), Variant(0.0)});
    EXPECT_EQ(crowd_of(c).core().people_state().get("__me")->drawing, drawing);
  }
}

TEST(ZelkCrowd, TheSoldierFeedTakesBodiesThePeopleCrowdAlsoHolds) {
  auto c = create("ZelkCrowd");
  engine::Dictionary d = units(5);
  // Three names for five units: the shortest list decides, so three are taken although count says
  // 5.
  d.set("names", packed<engine::PackedStringArray, engine::String>({"a", "b", "c"}));
  auto taken = as<engine::PackedByteArray>(invoke(c, "feed", {Variant(d), Variant(0.05), Variant(0.0)}));
  EXPECT_EQ(taken.size(), 3u);
  EXPECT_EQ(crowd_of(c).core().soldier_feed().size(), 3u);

  // The same units fed as bodies first: both crowds hold them, and the
  // soldier feed still takes and feeds every one.
  engine::Dictionary bodies = units(5);
  bodies.set("sides", packed<engine::PackedStringArray, engine::String>({"", "", "", "", ""}));
  auto c2 = create("ZelkCrowd");
  invoke(c2, "people_feed", {Variant(bodies), Variant(0.05), Variant(0.0)});
  taken = as<engine::PackedByteArray>(invoke(c2, "feed", {Variant(bodies), Variant(0.05), Variant(0.0)}));
  EXPECT_EQ(taken, (packed<engine::PackedByteArray, uint8_t>({1, 1, 1, 1, 1})));
  EXPECT_EQ(crowd_of(c2).core().soldier_feed().size(), 5u);
  // Exactly five, because this snapshot has no me_xform and so adds no local person.
  EXPECT_EQ(crowd_of(c2).core().people_state().size(), 5u);
}

TEST(ZelkCrowd, RanksPaletteAndBake) {
  const auto ranks = harness::call_static("ZelkCrowd", "people_ranks", {});
  ASSERT_TRUE(ranks.ok());
  EXPECT_EQ(as<engine::PackedStringArray>(ranks.value),
            (packed<engine::PackedStringArray, engine::String>({"Soldier", "Veteran", "Captain"})));

  auto c = create("ZelkCrowd");
  // The palette is handed over once: nothing before the first feed, all of it on the first call
  // after, and nothing again on the call that follows.
  EXPECT_TRUE(as<engine::PackedVector3Array>(invoke(c, "people_palette", {})).is_empty());
  invoke(c, "people_feed", {Variant(players(2)), Variant(0.05), Variant(0.0)});
  const auto colours = as<engine::PackedVector3Array>(invoke(c, "people_palette", {}));
  EXPECT_EQ(colours.size(), crowd_of(c).core().palette().size());
  EXPECT_GT(colours.size(), 0u);
  EXPECT_TRUE(as<engine::PackedVector3Array>(invoke(c, "people_palette", {})).is_empty());

  // Zero until a battle is spawned. The same call after spawn_battle below gives 14.
  EXPECT_EQ(as<double>(invoke(c, "line_half", {})), 0.0);
  EXPECT_EQ(as<engine::PackedFloat32Array>(invoke(c, "impostor_bake", {})).size(), 540u);
  invoke(c, "spawn_battle", {Variant(int64_t{400}), Variant(0.0), Variant(0.0), Variant(0.0), Variant(int64_t{1})});
  EXPECT_EQ(as<double>(invoke(c, "line_half", {})), 14.0);
}

TEST(ZelkCrowd, TheWorldGeneratorIsShared) {
  auto c = create("ZelkCrowd");
  auto empty = create("ZelkWorld");
  // A world that has generated nothing is accepted, and leaves the crowd without a generator.
  invoke(c, "people_world", {Variant(empty)});
  EXPECT_EQ(crowd_of(c).core().generator(), nullptr);

  const auto world = extension::ZelkWorld::holding(world::WorldGen::create(77, 1));
  invoke(c, "people_world", {Variant(world)});
  // The pointers are the same, so the crowd uses the world's own generator and not a copy.
  EXPECT_EQ(crowd_of(c).core().generator(), world->generator());
  invoke(c, "people_world", {Variant(empty)});
  EXPECT_EQ(crowd_of(c).core().generator(), nullptr);

  // A null world is refused before the method runs.
  invoke(c, "people_world", {Variant(world)});
  harness::ErrorCapture errors;
  EXPECT_FALSE(extension_test::call(c, "people_world", {Variant()}).ok());
  EXPECT_EQ(crowd_of(c).core().generator(), world->generator());
}

TEST(ZelkCrowd, PersonServicesAnswerForKnownKeysOnly) {
  auto c = create("ZelkCrowd");
  engine::Dictionary d = players(1);
  d.set("me_xform", packed<engine::PackedFloat32Array, float>({4, 5, 6, 0}));
  invoke(c, "people_feed", {Variant(d), Variant(0.05), Variant(0.0)});
  EXPECT_EQ(as<engine::PackedFloat32Array>(invoke(c, "people_at", {Variant("__me")})).size(), 4u);
  EXPECT_TRUE(as<engine::PackedFloat32Array>(invoke(c, "people_at", {Variant("ghost")})).is_empty());
  // An unknown key must be passed over quietly. There is no result to compare, only the call
  // itself.
  invoke(c, "people_hit", {Variant("ghost"), Variant(0.0), Variant(0.0), Variant(10.0), Variant(int64_t{-3}),
                           Variant(0.0)});
  invoke(c, "people_hit", {Variant("p:0"), Variant(0.0), Variant(0.0), Variant(10.0), Variant(int64_t{0}),
                           Variant(0.0)});
  EXPECT_EQ(crowd_of(c).core().people_state().get("p:0")->recoil.active, 1);
  EXPECT_FALSE(as<bool>(invoke(c, "people_stick", {Variant("p:0"), Variant(Vector3{0, 1.3f, 10}),
                                                   Variant(Vector3{0, 0, 1}), Variant(false)})));
  EXPECT_TRUE(as<engine::PackedFloat32Array>(invoke(c, "people_arrows", {Variant(0.1)})).is_empty());
  // Ten bytes of animation are two floats, too few for a rig.
  engine::PackedByteArray ten;
  ten.resize(10);
  invoke(c, "people_rig", {Variant(ten), Variant(int64_t{1}), Variant(engine::PackedInt32Array{}),
                           Variant(engine::PackedFloat32Array{}), Variant(engine::PackedInt32Array{})});
  EXPECT_FALSE(crowd_of(c).core().has_rig());
}

TEST(ZelkCrowd, MeshArraysFillTheThirteenSlots) {
  auto c = create("ZelkCrowd");
  engine::PackedFloat32Array f;
  // Each float equals its own index, so a value in the result tells which place of the record it
  // came from.
  for (int i = 0; i < 20; ++i) f.push_back(static_cast<float>(i));
  const auto idx = packed<engine::PackedInt32Array, int32_t>({0, 1, 2});
  // Varies the record length and the numbers of records and indices, and keeps the two remaining
  // numbers at zero.
  auto call = [&](int64_t stride, int64_t nv, int64_t ni) {
    return as<engine::Array>(invoke(c, "mesh_arrays", {Variant(f), Variant(idx), Variant(stride), Variant(int64_t{0}),
                                                       Variant(nv), Variant(int64_t{0}), Variant(ni)}));
  };
  const engine::Array a = call(20, 1, 3);
  ASSERT_EQ(a.size(), 13u);
  const T want[13] = {T::PackedVector3Array, T::PackedVector3Array, T::Nil, T::PackedColorArray,
                      T::PackedVector2Array, T::PackedVector2Array, T::PackedFloat32Array, T::PackedFloat32Array,
                      T::Nil, T::Nil, T::Nil, T::Nil, T::PackedInt32Array};
  for (std::size_t i = 0; i < 13; ++i) EXPECT_EQ(engine::type_name(a[i].type()), engine::type_name(want[i])) << i;
  EXPECT_EQ(as<engine::PackedVector3Array>(a[0])[0], (Vector3{0, 1, 2}));
  EXPECT_EQ(as<engine::PackedColorArray>(a[3])[0], (engine::Color{16, 17, 18, 19}));
  // No input float is negative, so this slot is computed from the record and not copied out of it.
  EXPECT_EQ(as<engine::PackedVector2Array>(a[5])[0], (engine::Vector2{-1, 0}));
  // The second and third index of the triangle change places, which turns its winding round.
  EXPECT_EQ(as<engine::PackedInt32Array>(a[12]), (packed<engine::PackedInt32Array, int32_t>({0, 2, 1})));

  const engine::Array none = call(20, 0, 0);
  ASSERT_EQ(none.size(), 13u);
  // Without any records these slots still hold lists of their type and not Nil.
  for (std::size_t slot : {0u, 1u, 3u, 4u, 5u, 6u, 7u, 12u}) EXPECT_NE(none[slot].type(), T::Nil) << slot;

  // Two records of 20 floats need 40, and the list has 20. A refusal gives an Array with no slots,
  // unlike the thirteen slots of an empty mesh.
  EXPECT_TRUE(call(20, 2, 0).is_empty());  // a second record that is not there
  EXPECT_TRUE(call(19, 1, 0).is_empty());  // records too short
  EXPECT_TRUE(call(20, 1, 6).is_empty());  // indices beyond the list
  // A short stride refuses records only: without them the thirteen slots
  // come back, the indices taken.
  for (const int64_t stride : {0, -5, 19}) {
    EXPECT_TRUE(call(stride, 1, 3).is_empty()) << stride;
    const engine::Array indices_only = call(stride, 0, 3);
    ASSERT_EQ(indices_only.size(), 13u) << stride;
    EXPECT_TRUE(as<engine::PackedVector3Array>(indices_only[0]).is_empty());
    EXPECT_EQ(as<engine::PackedInt32Array>(indices_only[12]), (packed<engine::PackedInt32Array, int32_t>({0, 2, 1})));
    EXPECT_EQ(call(stride, 0, 0).size(), 13u) << stride;
  }
}

}  // namespace
