// Calls through both engine call paths: argument count, strict conversion,
// float32 rounding, object parameters, binding conflicts and caught faults.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/class_db.hpp"
#include "engine/errors.hpp"
#include "engine/harness.hpp"
#include "probe.hpp"

namespace {

using engine::CallError;
using engine::Variant;
using engine::harness::Path;
using Code = engine::CallError::Code;

// Each TEST_P body runs twice, once per Path, because call() passes GetParam() to the harness.
// SetUp makes a new Probe for every test, so values such as p->updates start fresh. The errors
// capture lives as long as the test and is not cleared in between, so the line counts checked
// below add up over all calls made so far.
class Binding : public ::testing::TestWithParam<Path> {
 protected:
  void SetUp() override {
    // Runs before every test in the same process, and again in BindingDirect, so registering must
    // tolerate being repeated.
    probe::register_classes();
    obj = engine::harness::create("Probe");
    ASSERT_TRUE(obj);
    // Borrowed from obj, which holds the reference. It lets tests read the fields directly,
    // without relying on the bound calls they are checking.
    p = dynamic_cast<probe::Probe*>(obj.get());
  }
  engine::harness::Outcome call(std::string_view m, std::vector<Variant> args) {
    return engine::harness::call(obj, m, args, GetParam());
  }
  engine::Ref<engine::Object> obj;
  probe::Probe* p = nullptr;
  engine::ErrorCapture errors;
};

INSTANTIATE_TEST_SUITE_P(BothPaths, Binding, ::testing::Values(Path::Variant, Path::Pointer),
                         [](const auto& info) {
                           return info.param == Path::Variant ? "variant" : "pointer";
                         });

TEST_P(Binding, SixArgumentCallConvertsEachParameter) {
  // int where a float is expected converts; float32 parameters are rounded.
  auto r = call("update", {Variant(int64_t{2}), 0.1, -1.0, 3.0, int64_t{5}, true});
  ASSERT_TRUE(r.ok()) << errors.text();
  EXPECT_EQ(p->dt, 2.0);
  // 0.1 has no exact float32 form. Widening the stored float back to double shows the rounded
  // value, which proves that the narrowing took place.
  EXPECT_EQ(static_cast<double>(p->forward), 0.10000000149011612);
  EXPECT_EQ(p->right, -1.0f);
  EXPECT_EQ(p->buttons, 5);
  EXPECT_TRUE(p->crouch);
  EXPECT_EQ(p->updates, 1);
  EXPECT_TRUE(r.value.is_nil());
  EXPECT_TRUE(errors.lines().empty());
}

TEST_P(Binding, WrongArgumentCountFailsAndChangesNothing) {
  auto few = call("update", {1.0, 0.0, 0.0, 0.0, int64_t{0}});
  EXPECT_EQ(few.error.code, Code::TooFewArguments);
  // The count the method declares, not the five arguments that were passed.
  EXPECT_EQ(few.error.expected, 6);
  auto many = call("update", {1.0, 0.0, 0.0, 0.0, int64_t{0}, false, 1});
  EXPECT_EQ(many.error.code, Code::TooManyArguments);
  EXPECT_EQ(p->updates, 0);
  EXPECT_EQ(p->dt, 0.0);
  // One line for each of the two refused calls.
  EXPECT_EQ(errors.lines().size(), 2u);
}

TEST_P(Binding, StringForFloatFailsNamingTheParameter) {
  auto r = call("update", {Variant("1.0"), 0.0, 0.0, 0.0, int64_t{0}, false});
  EXPECT_EQ(r.error.code, Code::InvalidArgument);
  // The index in the error is zero-based while the message counts from one, so index 0 here is
  // "argument 1 (dt)" in the text.
  EXPECT_EQ(r.error.argument, 0);
  EXPECT_EQ(r.error.expected_type, engine::VariantType::Float);
  EXPECT_EQ(p->updates, 0);
  ASSERT_EQ(errors.lines().size(), 1u);
  EXPECT_NE(errors.text().find("argument 1 (dt)"), std::string::npos) << errors.text();
  EXPECT_NE(errors.text().find("Probe.update"), std::string::npos) << errors.text();
  EXPECT_NE(errors.text().find("String"), std::string::npos) << errors.text();
}

TEST_P(Binding, ScalarConversionsFollowTheStrictRule) {
  struct Case {
    const char* method;
    Variant arg;
    bool ok;
    Variant result;
  };
  // The 0.1 row expects 0.1f / 2 because the argument is narrowed before it is halved; 0.05 as a
  // double would not match. 1e300 and -1e39 lie beyond the float32 maximum of about 3.4e38, yet
  // they are accepted and become infinities. Nil is refused by "half" but goes through "pass"
  // unchanged.
  const Case cases[] = {
      {"half", Variant(int64_t{3}), true, Variant(1.5)},
      {"half", Variant(true), true, Variant(0.5)},
      {"half", Variant(0.1), true, Variant(static_cast<double>(0.1f / 2))},
      {"half", Variant(1e300), true, Variant(HUGE_VAL)},  // rounds to infinity
      {"half", Variant(-1e39), true, Variant(-HUGE_VAL)},
      {"half", Variant(engine::Vector2{1, 2}), false, Variant()},
      {"half", Variant(), false, Variant()},
      {"echo", Variant("ab"), true, Variant("ab!")},
      {"echo", Variant(engine::StringName("cd")), true, Variant("cd!")},
      {"echo", Variant(int64_t{1}), false, Variant()},
      {"pass", Variant(engine::Vector3{1, 2, 3}), true, Variant(engine::Vector3{1, 2, 3})},
      {"pass", Variant(), true, Variant()},
  };
  for (const auto& c : cases) {
    auto r = call(c.method, {c.arg});
    EXPECT_EQ(r.ok(), c.ok) << c.method << " " << engine::type_name(c.arg.type());
    // The result in a refused row is only a filler and is not compared.
    if (c.ok) {
      EXPECT_TRUE(r.value == c.result) << c.method;
    }
  }
}

TEST_P(Binding, ArrayConvertsToPackedArrayElementWise) {
  engine::Array a;
  a.push_back(1);
  a.push_back(2);
  a.push_back(300);  // kept to the low 8 bits
  auto r = call("reversed", {Variant(a)});
  ASSERT_TRUE(r.ok());
  auto* out = r.value.get_if<engine::PackedByteArray>();
  ASSERT_TRUE(out);
  // 300 is 256 + 44, so its low byte is 44, and reversing puts it first.
  EXPECT_TRUE(*out == (engine::PackedByteArray{44, 2, 1}));
  // One element that cannot convert fails the whole array, although the three before it still
  // could.
  a.push_back("x");
  EXPECT_EQ(call("reversed", {Variant(a)}).error.code, Code::InvalidArgument);
}

TEST_P(Binding, ObjectParameterNeedsALiveObjectOfItsClass) {
  auto other = engine::harness::create("Other");
  auto second = engine::harness::create("Probe");
  // Both paths refuse null but with different codes, so the expected one depends on the path.
  EXPECT_EQ(call("hold", {Variant()}).error.code, GetParam() == Path::Variant
                                                      ? Code::InvalidArgument
                                                      : Code::Failed);
  EXPECT_FALSE(call("hold", {Variant(other)}).ok());
  // Neither refused call reached the method body, which would have set held.
  EXPECT_TRUE(p->held.is_null());
  ASSERT_TRUE(call("hold", {Variant(second)}).ok());
  EXPECT_EQ(p->held.get(), second.get());
  // The object result comes back as the same object; a null one as nil.
  auto r = call("held_probe", {});
  ASSERT_TRUE(r.ok());
  auto* ref = r.value.get_if<engine::Ref<engine::Object>>();
  ASSERT_TRUE(ref);
  EXPECT_EQ(ref->get(), second.get());
  // This Probe never had "hold" called on it, so its object result is null.
  auto fresh = engine::harness::create("Probe");
  EXPECT_TRUE(engine::harness::call(fresh, "held_probe", {}, GetParam()).value.is_nil());
}

TEST_P(Binding, FaultIsCaughtAndObjectStaysUsable) {
  auto r = call("fail", {});
  EXPECT_EQ(r.error.code, Code::Failed);
  EXPECT_NE(errors.text().find("broken assumption"), std::string::npos);
  // The exclusive bind was released: further calls of both kinds work.
  EXPECT_TRUE(call("update", {1.0, 0.0, 0.0, 0.0, int64_t{0}, false}).ok());
  auto c = call("count", {});
  ASSERT_TRUE(c.ok());
  // The one successful update accounts for the 1; the failed call added nothing.
  EXPECT_TRUE(c.value == Variant(int64_t{1}));
}

TEST_P(Binding, ConflictingBindIsRefusedWithoutRunning) {
  // Inside a read-only call the object is bound shared: a mutating call is
  // refused, a read-only one is allowed.
  auto r = call("reenter_mutating", {});
  ASSERT_TRUE(r.ok());
  // The outer call succeeds and hands back the nested call's error code as an int, so the refusal
  // shows in the value and not in r.error.
  EXPECT_TRUE(r.value == Variant(static_cast<int64_t>(Code::Failed)));
  EXPECT_EQ(p->updates, 0);
  auto s = call("reenter_read", {});
  ASSERT_TRUE(s.ok());
  EXPECT_TRUE(s.value == Variant(static_cast<int64_t>(Code::Ok)));
  // Binds are released afterwards.
  EXPECT_TRUE(call("update", {1.0, 0.0, 0.0, 0.0, int64_t{0}, false}).ok());
}

TEST_P(Binding, StaticMethodNeedsNoInstance) {
  // 2^40 does not fit in 32 bits, so this sum comes out right only if the first parameter and the
  // result are 64-bit.
  auto r = engine::harness::call_static("Probe", "add", {int64_t{1} << 40, int64_t{5}}, GetParam());
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r.value == Variant((int64_t{1} << 40) + 5));
  // int32 parameters keep the low 32 bits of the engine's 64-bit int.
  auto w = engine::harness::call_static("Probe", "add", {0, (int64_t{1} << 32) + 7}, GetParam());
  // 2^32 + 7 loses its upper half and leaves 7, and 0 + 7 is 7.
  EXPECT_TRUE(w.value == Variant(int64_t{7}));
  // Reachable through an instance as well.
  EXPECT_TRUE(call("add", {1, 2}).value == Variant(int64_t{3}));
}

TEST_P(Binding, UnknownMethodAndNullInstance) {
  EXPECT_EQ(call("nope", {}).error.code, Code::InvalidMethod);
  EXPECT_EQ(engine::harness::call(engine::Ref<engine::Object>(), "count", {}, GetParam()).error.code,
            Code::InstanceIsNull);
  // The method exists but needs an instance, and a static call reports that as an unknown method.
  EXPECT_EQ(engine::harness::call_static("Probe", "count", {}, GetParam()).error.code,
            Code::InvalidMethod);
}

// Skips the harness and calls the bind itself. Each slot must have the engine's wide type, double
// or int64_t, even where the parameter is narrower, because ptrcall gets untyped pointers and
// cannot check them.
TEST(BindingDirect, PointerCallReadsTypedSlots) {
  probe::register_classes();
  auto obj = engine::harness::create("Probe");
  auto* p = dynamic_cast<probe::Probe*>(obj.get());
  const engine::MethodBind* m = engine::ClassDB::find_method("Probe", "update");
  ASSERT_TRUE(m);
  double dt = 0.25, fwd = 0.1, right = 2, yaw = 3;
  int64_t buttons = 9;
  bool crouch = true;
  const void* args[] = {&dt, &fwd, &right, &yaw, &buttons, &crouch};
  // update returns nothing, so no return slot is passed.
  ASSERT_TRUE(m->ptrcall(obj.get(), args, nullptr));
  EXPECT_EQ(p->dt, 0.25);
  EXPECT_EQ(p->forward, 0.1f);
  EXPECT_EQ(p->buttons, 9);

  const engine::MethodBind* half = engine::ClassDB::find_method("Probe", "half");
  double x = 0.1, out = 0;
  const void* hargs[] = {&x};
  // The result is written as a double too, so out must be one even though the value has float32
  // precision.
  ASSERT_TRUE(half->ptrcall(obj.get(), hargs, &out));
  EXPECT_EQ(out, static_cast<double>(0.1f / 2));
}

}  // namespace
