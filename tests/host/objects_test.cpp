// Objects through the interface: construction, reference counting (the
// initial reference, Variants and Ref slots), instance bindings, casts,
// tags and destruction, checked against the live counters.
#include "tests/host/test_fixture.hpp"

namespace hosttest {
namespace {

using ObjectsTest = HostTest;

// The caller owns the object that comes back. A class that is unknown or cannot be constructed
// gives null, as MisuseIsReportedNotFatal checks.
void* construct_named(const char* cls) {
  const Name n(cls);
  return api().classdb_construct_object2(n.p());
}

// The hash is part of the lookup: a known class and method with the wrong hash still gives null.
const void* bind(const char* cls, const char* method, int64_t hash) {
  const Name c(cls), m(method);
  return api().classdb_get_method_bind(c.p(), m.p(), hash);
}

bool ref_call(void* obj, const char* method) {
  // The start value is neither 0 nor 1. A refused call leaves the result slot untouched, so it
  // would read as true here and fail an EXPECT_FALSE.
  uint8_t r = 9;
  api().object_method_bind_ptrcall(bind("RefCounted", method, 2240911060), obj, nullptr, &r);
  return r != 0;
}

int64_t count_of(void* obj) {
  // No real count is -1, so a call that wrote nothing shows up as a mismatch in the comparisons
  // below.
  int64_t r = -1;
  api().object_method_bind_ptrcall(bind("RefCounted", "get_reference_count", 3905245786), obj,
                                   nullptr, &r);
  return r;
}

TEST_F(ObjectsTest, VariantsHoldReferencesAndTheFirstTakesTheInitialOne) {
  void* obj = construct_named("RefCounted");
  ASSERT_NE(obj, nullptr);
  EXPECT_EQ(host::counters().live_objects, start_.live_objects + 1);
  EXPECT_EQ(count_of(obj), 1);
  {
    // The count starts at 1, stays 1 when a takes the initial reference over, becomes 2 with the
    // copy b, and falls to 0 when both leave the scope, which destroys the object.
    Var a = object(obj);
    EXPECT_EQ(count_of(obj), 1) << "the first holder takes the initial reference over";
    Var b(a);
    EXPECT_EQ(count_of(obj), 2);
    EXPECT_EQ(as_object(b), obj);
  }
  EXPECT_FALSE(host::is_alive(obj)) << "the last Variant released it";
  EXPECT_EQ(host::counters().live_objects, start_.live_objects);
}

TEST_F(ObjectsTest, RefCountedMethodsThroughTheirBinds) {
  void* obj = construct_named("RefCounted");
  // The count runs 1 (fresh), 1 and 2 after the two init_ref calls, 3 after reference, then 2, 1
  // and 0 through the unreference calls. Only the step that reaches 0 returns true.
  EXPECT_TRUE(ref_call(obj, "init_ref"));
  EXPECT_EQ(count_of(obj), 1);
  EXPECT_TRUE(ref_call(obj, "init_ref"));
  EXPECT_EQ(count_of(obj), 2) << "only the first init_ref takes the initial reference";
  EXPECT_TRUE(ref_call(obj, "reference"));
  EXPECT_FALSE(ref_call(obj, "unreference"));
  EXPECT_FALSE(ref_call(obj, "unreference"));
  EXPECT_TRUE(ref_call(obj, "unreference")) << "true when the count reaches zero";
  EXPECT_TRUE(host::is_alive(obj)) << "the caller destroys it";
  // unreference only reports that the count is zero and frees nothing, so the test must destroy
  // the object itself. With no references left, destroyed_referenced stays where it was.
  api().object_destroy(obj);
  EXPECT_FALSE(host::is_alive(obj));
  EXPECT_EQ(host::counters().destroyed_referenced, start_.destroyed_referenced);
}

TEST_F(ObjectsTest, RefSlotsTakeAndGiveBackReferences) {
  void* first = construct_named("RefCounted");
  void* second = construct_named("RefCounted");
  alignas(8) void* slot = nullptr;
  // The slot takes over the initial reference of the fresh object, so the count stays 1 and the
  // slot becomes the sole holder.
  api().ref_set_object(&slot, first);
  EXPECT_EQ(api().ref_get_object(&slot), first);
  EXPECT_EQ(count_of(first), 1);
  api().ref_set_object(&slot, first);  // the same object again: one reference still
  EXPECT_EQ(count_of(first), 1);
  // Taking second releases first, whose count goes from 1 to 0. Setting null below does the same
  // to second, so neither needs an explicit destroy.
  api().ref_set_object(&slot, second);
  EXPECT_FALSE(host::is_alive(first)) << "the slot gave its only reference back";
  api().ref_set_object(&slot, nullptr);
  EXPECT_FALSE(host::is_alive(second));
  EXPECT_EQ(slot, nullptr);

  host::Capture capture;
  // The slot is null before this attempt, so finding it null afterwards shows that the object was
  // not stored.
  void* plain = construct_named("Object");
  api().ref_set_object(&slot, plain);
  EXPECT_EQ(slot, nullptr) << "a plain Object has no references to take";
  EXPECT_EQ(capture.count(host::LineKind::Error), 1u);
  // The slot never took the object, so it still belongs to the test.
  api().object_destroy(plain);
}

TEST_F(ObjectsTest, DestroyingAReferencedObjectIsCounted) {
  void* obj = construct_named("RefCounted");
  // The count is now 2. Destroying ignores it, and the counter rises by one for the object, not by
  // one for each outstanding reference.
  EXPECT_TRUE(ref_call(obj, "reference"));
  api().object_destroy(obj);
  EXPECT_FALSE(host::is_alive(obj));
  EXPECT_EQ(host::counters().destroyed_referenced, start_.destroyed_referenced + 1);
}

struct BindingLog {
  std::vector<std::string> events;
};
// The callbacks are plain function pointers and cannot capture anything, so they report through
// this global. The test that uses it must clear it first.
BindingLog g_log;
// Only the addresses of these matter, as tokens and as binding values; the integers are not read.
int g_token_a, g_token_b;

// Returning the token as the binding lets free_binding check that each binding comes back with the
// token it was made for.
void* create_binding(void* token, void*) {
  g_log.events.push_back(token == &g_token_a ? "create a" : "create b");
  return token;
}
void free_binding(void* token, void*, void* binding) {
  // A trailing "?" marks a binding that does not match its token, which makes the comparison of
  // the whole log fail.
  g_log.events.push_back(std::string("free ") + (token == &g_token_a ? "a" : "b") +
                         (binding == token ? "" : "?"));
}
// Returning 0 refuses the object's death: unreference then gives false even though the count has
// reached zero.
gde::GDExtensionBool keep_alive(void*, void*, gde::GDExtensionBool) { return 0; }

TEST_F(ObjectsTest, InstanceBindings) {
  g_log = {};
  const gde::GDExtensionInstanceBindingCallbacks callbacks{&create_binding, &free_binding, nullptr};
  void* obj = construct_named("Object");
  // Without callbacks there is nothing to create a binding with, so this is a pure lookup and logs
  // no event.
  EXPECT_EQ(api().object_get_instance_binding(obj, &g_token_a, nullptr), nullptr);
  // The first question with callbacks creates the binding and the second finds it stored, so
  // "create a" is logged once.
  EXPECT_EQ(api().object_get_instance_binding(obj, &g_token_a, &callbacks), &g_token_a);
  EXPECT_EQ(api().object_get_instance_binding(obj, &g_token_a, &callbacks), &g_token_a);
  // Setting stores the given pointer directly without running the create callback, which is why
  // "create b" is absent from the log.
  api().object_set_instance_binding(obj, &g_token_b, &g_token_b, &callbacks);
  {
    host::Capture capture;
    // The refused value is g_token_a on purpose: had it replaced the stored binding, the final log
    // would show "free b?" instead of "free b".
    api().object_set_instance_binding(obj, &g_token_b, &g_token_a, &callbacks);
    EXPECT_EQ(capture.count(host::LineKind::Error), 1u) << "one binding per token";
  }
  // This runs the free callback at once and removes the entry, so destroying the object later
  // frees only b and "free a" is not logged twice.
  api().object_free_instance_binding(obj, &g_token_a);
  EXPECT_EQ(api().object_get_instance_binding(obj, &g_token_a, nullptr), nullptr);
  api().object_destroy(obj);
  EXPECT_EQ(g_log.events, (std::vector<std::string>{"create a", "free a", "free b"}));
}

int g_null_binding_frees = 0;
void* create_null_binding(void*, void*) { return nullptr; }
// The comparison adds 1 for a null binding and 0 otherwise, so the total of 3 below also proves
// that null was passed each time.
void free_null_binding(void*, void*, void* binding) { g_null_binding_frees += binding == nullptr; }

TEST_F(ObjectsTest, AskingWithCallbacksAppendsWhileTheBindingIsNull) {
  // The engine appends an entry whenever the stored binding is null, whatever
  // the creation returns: a library asking this way about a foreign object
  // leaves one entry, with its callbacks, per question.
  g_null_binding_frees = 0;
  const gde::GDExtensionInstanceBindingCallbacks callbacks{&create_null_binding, &free_null_binding,
                                                           nullptr};
  void* obj = construct_named("Image");
  EXPECT_EQ(host::binding_count(obj), 0);
  EXPECT_EQ(api().object_get_instance_binding(obj, &g_token_a, nullptr), nullptr);
  EXPECT_EQ(host::binding_count(obj), 0) << "no callbacks, nothing made";
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(api().object_get_instance_binding(obj, &g_token_a, &callbacks), nullptr);
    EXPECT_EQ(host::binding_count(obj), i);
  }
  EXPECT_EQ(api().object_get_instance_binding(obj, &g_token_a, nullptr), nullptr);
  EXPECT_EQ(host::binding_count(obj), 3);
  // The image still has only its initial reference, so one release brings the count to zero and
  // destroys it.
  host::release(obj);
  EXPECT_EQ(g_null_binding_frees, 3) << "each entry's free callback runs when the object dies";
}

TEST_F(ObjectsTest, ABindingMayKeepAnUnreferencedObjectAlive) {
  // The binding is set directly and needs no freeing, so only the reference callback is given.
  const gde::GDExtensionInstanceBindingCallbacks callbacks{nullptr, nullptr, &keep_alive};
  void* obj = construct_named("RefCounted");
  api().object_set_instance_binding(obj, &g_token_a, &g_token_a, &callbacks);
  // The count goes from 1 to 0 but the answer is false, which tells the caller not to destroy the
  // object. It stays alive until the explicit destroy below.
  EXPECT_FALSE(ref_call(obj, "unreference")) << "the binding refused to let it die";
  EXPECT_EQ(count_of(obj), 0);
  api().object_destroy(obj);
}

TEST_F(ObjectsTest, CastsAndTags) {
  const Name object_name("Object"), ref_name("RefCounted"), image_name("Image"),
      server_name("RenderingServer"), unknown("Nope");
  void* object_tag = api().classdb_get_class_tag(object_name.p());
  void* ref_tag = api().classdb_get_class_tag(ref_name.p());
  void* image_tag = api().classdb_get_class_tag(image_name.p());
  void* server_tag = api().classdb_get_class_tag(server_name.p());
  EXPECT_NE(object_tag, nullptr);
  EXPECT_NE(ref_tag, object_tag);
  EXPECT_NE(image_tag, ref_tag);
  // The server class has a tag although construct_named refuses to make an object of it.
  EXPECT_NE(server_tag, nullptr);
  EXPECT_EQ(api().classdb_get_class_tag(unknown.p()), nullptr);

  void* image = construct_named("Image");
  void* plain = construct_named("Object");
  // Image derives from RefCounted and that from Object, so both casts succeed and give back the
  // same pointer. A plain Object is no RefCounted, so its cast gives null.
  EXPECT_EQ(api().object_cast_to(image, object_tag), image);
  EXPECT_EQ(api().object_cast_to(image, ref_tag), image);
  EXPECT_EQ(api().object_cast_to(plain, ref_tag), nullptr);
  EXPECT_EQ(api().object_cast_to(nullptr, ref_tag), nullptr);
  EXPECT_EQ(host::class_of(image), "Image");
  EXPECT_NE(api().object_get_instance_id(image), 0u);
  EXPECT_NE(api().object_get_instance_id(image), api().object_get_instance_id(plain));
  // One call serves both kinds: the image loses its only reference, while the plain object, which
  // has no count, is destroyed outright.
  host::release(image);
  host::release(plain);
}

TEST_F(ObjectsTest, MisuseIsReportedNotFatal) {
  // Made first so that it collects the error lines of the whole test, which are checked as one
  // total at the end.
  host::Capture capture;
  EXPECT_EQ(construct_named("Nope"), nullptr);
  EXPECT_EQ(construct_named("RenderingServer"), nullptr);
  void* obj = construct_named("Object");
  api().object_destroy(obj);
  api().object_destroy(obj);  // no longer alive
  // The pointer is stale here. The host looks it up among the live objects instead of reading
  // through it, so the answer is 0.
  EXPECT_EQ(api().object_get_instance_id(obj), 0u);
  const Name ref_name("RefCounted");
  void* plain = construct_named("Object");
  // Any value a boolean result could not have will do: finding 7 again shows that the refused call
  // did not write to the result slot.
  uint8_t r = 7;
  api().object_method_bind_ptrcall(bind("RefCounted", "reference", 2240911060), plain, nullptr, &r);
  EXPECT_EQ(r, 7) << "a RefCounted method on a plain Object is refused";
  EXPECT_EQ(bind("RefCounted", "reference", 1), nullptr) << "a wrong hash finds nothing";
  EXPECT_EQ(capture.count(host::LineKind::Error), 5u) << capture.text();
  api().object_destroy(plain);
}

TEST_F(ObjectsTest, AFreedObjectInAVariantReadsAsFreed) {
  void* plain = construct_named("Object");
  // A plain Object has no count, so the Variant does not keep it alive and the destroy below
  // leaves v pointing at a dead object.
  Var v = object(plain);
  EXPECT_EQ(text(v).substr(0, 8), "<Object#");
  api().object_destroy(plain);
  EXPECT_EQ(text(v), "<Freed Object>");
  EXPECT_FALSE(api().variant_booleanize(v.p()));
}

TEST_F(ObjectsTest, AVariantOutlivingItsObjectLeavesTheNextOneAlone) {
  void* first = construct_named("RefCounted");
  // The Variant takes the initial reference over, so the destroy below happens at count 1 and
  // raises destroyed_referenced.
  Var stale = object(first);
  api().object_destroy(first);  // as the engine does at shutdown
  EXPECT_EQ(host::counters().destroyed_referenced, start_.destroyed_referenced + 1);
  // The next object of the same size may well reuse the address.
  void* second = construct_named("RefCounted");
  Var holder = object(second);
  // Clearing stale must not release by address alone. If second sits where first was, that would
  // take its count from 1 to 0 and destroy it while holder still refers to it.
  stale = Var();
  EXPECT_EQ(host::reference_count(second), 1);
  EXPECT_TRUE(host::is_alive(second));
}

TEST_F(ObjectsTest, HostHelpersHoldAndRelease) {
  void* obj = host::construct("RefCounted");
  // Unlike a Variant, retain does not take the initial reference over: the count goes from 1 to 2,
  // and two releases are needed.
  host::retain(obj);
  EXPECT_EQ(host::reference_count(obj), 2);
  host::release(obj);
  EXPECT_TRUE(host::is_alive(obj));
  host::release(obj);
  EXPECT_FALSE(host::is_alive(obj));
  void* plain = host::construct("Object");
  EXPECT_EQ(host::reference_count(plain), 0);
  host::release(plain);
  EXPECT_FALSE(host::is_alive(plain));
}

}  // namespace
}  // namespace hosttest
