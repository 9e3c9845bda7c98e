// Calls through both engine call paths: argument count, strict conversion,
// float32 rounding, object parameters, binding conflicts and caught faults.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "probe.hpp"

namespace {

using engine::CallError;
using engine::Variant;
using harness::Path;
using Code = engine::CallError::Code;

class Binding : public ::testing::TestWithParam<Path> {
 protected:
  void SetUp() override {
    probe::load();
    obj = harness::create("Probe");
    ASSERT_TRUE(obj);
    p = harness::instance<probe::Probe>(obj).get();
  }
  harness::Outcome call(std::string_view m, std::vector<Variant> args) {
    return harness::call(obj, m, args, GetParam());
  }
  engine::ObjectHandle obj;
  probe::Probe* p = nullptr;
  harness::ErrorCapture errors;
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
  EXPECT_EQ(few.error.expected, 6);
  auto many = call("update", {1.0, 0.0, 0.0, 0.0, int64_t{0}, false, 1});
  EXPECT_EQ(many.error.code, Code::TooManyArguments);
  EXPECT_EQ(p->updates, 0);
  EXPECT_EQ(p->dt, 0.0);
  EXPECT_EQ(errors.lines().size(), 2u);
}

TEST_P(Binding, StringForFloatFailsNamingTheParameter) {
  auto r = call("update", {Variant("1.0"), 0.0, 0.0, 0.0, int64_t{0}, false});
  EXPECT_EQ(r.error.code, Code::InvalidArgument);
  EXPECT_EQ(r.error.argument, 0);
  EXPECT_EQ(r.error.expected_type, engine::VariantType::Float);
  EXPECT_EQ(p->updates, 0);
  ASSERT_EQ(errors.lines().size(), 1u);
  EXPECT_NE(errors.text().find("argument 1 (dt)"), std::string::npos) << errors.text();
  EXPECT_NE(errors.text().find("Probe.update"), std::string::npos) << errors.text();
  EXPECT_NE(errors.text().find("String"), std::string::npos) << errors.text();
}

// A finite parameter refuses NaN and the infinities (a float32 one also a
// double that is infinite once narrowed) as an invalid argument, naming it;
// the method does not run. It is registered as the plain float.
TEST_P(Binding, FiniteParametersRefuseNaNAndInfinities) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
  const struct {
    double x, z;
    int argument;  // -1: taken
    const char* line;
  } cases[] = {
      {1.5, -2.5, -1, ""},
      {1e300, std::numeric_limits<float>::max(), -1, ""},
      {nan, 0, 0, "Probe.place: argument 1 (x) is not finite: nan"},
      {-inf, 0, 0, "Probe.place: argument 1 (x) is not finite: -inf"},
      {0, inf, 1, "Probe.place: argument 2 (z) is not finite: inf"},
      {0, 1e300, 1, "Probe.place: argument 2 (z) is not finite: inf"},
      {0, -nan, 1, "Probe.place: argument 2 (z) is not finite: nan"},
  };
  int64_t runs = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    errors.clear();
    const harness::Outcome r = call("place", {c.x, c.z});
    if (c.argument < 0) {
      EXPECT_TRUE(r.ok());
      EXPECT_TRUE(errors.lines().empty()) << errors.text();
      EXPECT_EQ(p->updates, ++runs);
      EXPECT_EQ(p->dt, c.x);
      continue;
    }
    if (GetParam() == Path::Variant) {
      EXPECT_EQ(r.error.code, Code::InvalidArgument);
      EXPECT_EQ(r.error.argument, c.argument);
      EXPECT_EQ(r.error.expected_type, engine::VariantType::Float);
    }
    EXPECT_EQ(errors.lines(), std::vector<std::string>{c.line});
    EXPECT_EQ(p->updates, runs) << "not run";
  }
  const auto m = harness::find_method("Probe", "place");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->args()[0].meta, engine::ArgMeta::RealIsDouble);
  EXPECT_EQ(m->args()[1].meta, engine::ArgMeta::RealIsFloat);
  EXPECT_EQ(m->args()[1].type, engine::VariantType::Float);
}

TEST_P(Binding, ScalarConversionsFollowTheStrictRule) {
  struct Case {
    const char* method;
    Variant arg;
    bool ok;
    Variant result;
  };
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
  EXPECT_TRUE(*out == (engine::PackedByteArray{44, 2, 1}));
  a.push_back("x");
  EXPECT_EQ(call("reversed", {Variant(a)}).error.code, Code::InvalidArgument);
}

TEST_P(Binding, ObjectParameterNeedsALiveObjectOfItsClass) {
  auto other = harness::create("Other");
  auto second = harness::create("Probe");
  // A pointer call has no error to give back: the failure is the error line,
  // and the method does not run.
  const Code refused = GetParam() == Path::Variant ? Code::InvalidArgument : Code::Ok;
  EXPECT_EQ(call("hold", {Variant()}).error.code, refused);
  EXPECT_EQ(errors.lines().size(), 1u) << errors.text();
  EXPECT_EQ(call("hold", {Variant(other)}).error.code, refused);
  EXPECT_TRUE(p->held.is_null());
  ASSERT_TRUE(call("hold", {Variant(second)}).ok());
  EXPECT_EQ(p->held->owner(), second.get());
  // The object result comes back as the same object; a null one as nil.
  auto r = call("held_probe", {});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value.object(), second.get());
  auto fresh = harness::create("Probe");
  EXPECT_TRUE(harness::call(fresh, "held_probe", {}, GetParam()).value.is_nil());
}

// What a script may pass where a Probe is expected, besides a Probe. The
// engine's tags cannot tell these apart from a Probe (every class of the
// library takes RefCounted's), so the library must know its own objects.
TEST_P(Binding, ForeignObjectsFailTheConversionAndAreLeftAsTheyWere) {
  void* plain = host::construct("Object");
  void* gone = host::construct("Object");
  host::Value stale = host::Value::object(gone);
  host::release(gone);  // the Variant now holds a freed object
  const engine::ObjectHandle image = harness::create("Image");
  const engine::ObjectHandle ref = harness::create("RefCounted");
  const engine::ObjectHandle other = harness::create("Other");
  struct Case {
    const char* what;
    Variant arg;
    void* object;  // the live object passed, if any
    const char* named;
  };
  const Case cases[] = {
      {"Image", Variant(image), image.get(), "another class"},
      {"RefCounted", Variant(ref), ref.get(), "another class"},
      {"plain Object", Variant::copy_of(host::Value::object(plain).ptr()), plain, "another class"},
      {"freed Object", Variant::copy_of(stale.ptr()), nullptr, "null"},
      {"null", Variant(), nullptr, "null"},
      {"another class of the library", Variant(other), other.get(), "Other"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    errors.clear();
    const int64_t bindings = c.object ? host::binding_count(c.object) : 0;
    const int64_t refs = c.object ? host::reference_count(c.object) : 0;
    for (int i = 0; i < 3; ++i) {
      const harness::Outcome r = call("hold", {c.arg});
      if (GetParam() == Path::Variant) {
        EXPECT_EQ(r.error.code, Code::InvalidArgument);
        EXPECT_EQ(r.error.argument, 0);
        EXPECT_EQ(r.error.expected_type, engine::VariantType::Object);
      } else {
        EXPECT_EQ(r.error.code, Code::Ok);  // no error channel: the line says it
      }
      EXPECT_TRUE(r.value.is_nil());
    }
    EXPECT_TRUE(p->held.is_null()) << "the method ran";
    ASSERT_EQ(errors.lines().size(), 3u) << errors.text();
    EXPECT_EQ(errors.lines()[0],
              std::string("Probe.hold: cannot convert argument 1 (probe) from ") + c.named + " to Probe");
    if (c.object) {
      EXPECT_EQ(host::binding_count(c.object), bindings) << "the library left bindings on it";
      EXPECT_EQ(host::reference_count(c.object), refs);
    }
  }
  host::release(plain);
}

TEST_P(Binding, FaultIsCaughtAndObjectStaysUsable) {
  auto r = call("fail", {});
  EXPECT_EQ(r.error.code, GetParam() == Path::Variant ? Code::Failed : Code::Ok);
  EXPECT_TRUE(r.value.is_nil());
  EXPECT_NE(errors.text().find("broken assumption"), std::string::npos);
  // The exclusive bind was released: further calls of both kinds work.
  EXPECT_TRUE(call("update", {1.0, 0.0, 0.0, 0.0, int64_t{0}, false}).ok());
  auto c = call("count", {});
  ASSERT_TRUE(c.ok());
  EXPECT_TRUE(c.value == Variant(int64_t{1}));
}

TEST_P(Binding, FaultsWhoseTextCannotBeKeptAreStillReported) {
  struct Case {
    const char* method;
    std::string line_start;
  };
  const Case cases[] = {
      {"fail_long", "Probe.fail_long: fault: xxxxxxxx"},
      {"fail_odd", "Probe.fail_odd: fault: unknown exception"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    errors.clear();
    const harness::Outcome r = call(c.method, {});
    EXPECT_EQ(r.error.code, GetParam() == Path::Variant ? Code::Failed : Code::Ok);
    ASSERT_EQ(errors.lines().size(), 1u);
    const std::string line = errors.lines()[0];
    EXPECT_EQ(line.substr(0, c.line_start.size()), c.line_start);
    EXPECT_LT(line.size(), 1024u) << "cut to the reporter's own buffer";
    // Released: a mutating call binds again.
    EXPECT_TRUE(call("update", {1.0, 0.0, 0.0, 0.0, int64_t{0}, false}).ok());
  }
}

// Memory of the library's own running out, and a worker the system refused,
// are the method's own errors: the line names the method and the cause, with
// no "fault:", the call fails and the object stays usable.
TEST_P(Binding, FailuresOfTheCallAreNotFaults) {
  const std::pair<const char*, const char*> cases[] = {
      {"fail_memory", "Probe.fail_memory: out of memory"},
      {"fail_spawn", "Probe.fail_spawn: failed to spawn thread: Resource temporarily unavailable"},
  };
  for (const auto& [method, line] : cases) {
    SCOPED_TRACE(method);
    errors.clear();
    const harness::Outcome r = call(method, {});
    EXPECT_EQ(r.error.code, GetParam() == Path::Variant ? Code::Failed : Code::Ok);
    EXPECT_EQ(errors.lines(), std::vector<std::string>{line});
    EXPECT_TRUE(call("update", {1.0, 0.0, 0.0, 0.0, int64_t{0}, false}).ok());
  }
}

// A result or a value the engine cannot allocate fails the call with the
// method's own error, not a fault; nothing was written, nothing is kept
// half made, and the object is released.
TEST_P(Binding, WhatTheEngineCannotAllocateFailsTheCallAndLeavesTheObjectAsItWas) {
  ASSERT_TRUE(call("keep_bytes", {int64_t{3}}).ok());
  const engine::PackedByteArray bytes(std::vector<uint8_t>(64, 1));
  const struct {
    const char* method;
    std::vector<Variant> args;
    std::string line;
  } cases[] = {
      {"reversed", {Variant(bytes)}, "Probe.reversed: out of memory making a PackedByteArray of 64 elements"},
      {"keep_bytes", {Variant(int64_t{40})}, "Probe.keep_bytes: out of memory making a PackedByteArray of 40 elements"},
      {"echo", {Variant(std::string(40, 'x'))}, "Probe.echo: out of memory making a String of 41 bytes of UTF-8"},
  };
  // The library keeps the engine names it looks up for the process: each
  // method runs once first, so that only what a failed call leaves counts.
  for (const auto& c : cases) ASSERT_TRUE(call(c.method, c.args).ok()) << c.method;
  ASSERT_TRUE(call("keep_bytes", {int64_t{3}}).ok());
  const host::Counters before = host::counters();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    errors.clear();
    harness::Outcome r;
    {
      const host::MemoryLimit limit(32);
      r = call(c.method, c.args);
    }
    EXPECT_EQ(r.error.code, GetParam() == Path::Variant ? Code::Failed : Code::Ok);
    EXPECT_TRUE(r.value.is_nil() || r.value == Variant::default_of(r.value.type())) << "the neutral value";
    const std::vector<std::string> lines = errors.lines();
    ASSERT_EQ(lines.size(), 2u) << errors.text();  // the engine's refusal, then the call's
    EXPECT_EQ(lines[1], c.line);
    EXPECT_EQ(p->kept.size(), 3u) << "kept as it was";
    EXPECT_TRUE(call("update", {1.0, 0.0, 0.0, 0.0, int64_t{0}, false}).ok()) << "released";
  }
  EXPECT_EQ(host::counters().live_values, before.live_values);
  EXPECT_EQ(host::counters().live_objects, before.live_objects);
}

TEST_P(Binding, ConflictingBindIsRefusedWithoutRunning) {
  // Inside a read-only call the object is bound shared: a mutating call is
  // refused, a read-only one is allowed.
  auto r = call("reenter_mutating", {});
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r.value == Variant(static_cast<int64_t>(Code::Failed)));
  EXPECT_EQ(p->updates, 0);
  auto s = call("reenter_read", {});
  ASSERT_TRUE(s.ok());
  EXPECT_TRUE(s.value == Variant(static_cast<int64_t>(Code::Ok)));
  // Binds are released afterwards.
  EXPECT_TRUE(call("update", {1.0, 0.0, 0.0, 0.0, int64_t{0}, false}).ok());
}

TEST_P(Binding, StaticMethodNeedsNoInstance) {
  auto r = harness::call_static("Probe", "add", {int64_t{1} << 40, int64_t{5}}, GetParam());
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r.value == Variant((int64_t{1} << 40) + 5));
  // int32 parameters keep the low 32 bits of the engine's 64-bit int.
  auto w = harness::call_static("Probe", "add", {0, (int64_t{1} << 32) + 7}, GetParam());
  EXPECT_TRUE(w.value == Variant(int64_t{7}));
  // Reachable through an instance as well.
  EXPECT_TRUE(call("add", {1, 2}).value == Variant(int64_t{3}));
}

TEST_P(Binding, UnknownMethodAndNullInstance) {
  EXPECT_EQ(call("nope", {}).error.code, Code::InvalidMethod);
  EXPECT_EQ(harness::call(engine::ObjectHandle(), "count", {}, GetParam()).error.code, Code::InstanceIsNull);
  // A method that needs an instance, called on the class.
  EXPECT_EQ(harness::call_static("Probe", "count", {}, GetParam()).error.code, Code::InstanceIsNull);
}

}  // namespace

namespace {

using engine::Variant;
using harness::Path;

// Every value type of the boundary through both call entries: what goes in
// comes back, equal as the engine compares values.
class RoundTrip : public ::testing::TestWithParam<Path> {};
INSTANTIATE_TEST_SUITE_P(BothPaths, RoundTrip, ::testing::Values(Path::Variant, Path::Pointer),
                         [](const auto& info) { return info.param == Path::Variant ? "variant" : "pointer"; });

TEST_P(RoundTrip, EveryBoundaryTypeComesBackAsItWent) {
  probe::load();
  harness::ErrorCapture errors;
  const engine::ObjectHandle obj = harness::create("Probe");
  const engine::ObjectHandle other = harness::create("Probe");
  engine::Dictionary dict;
  dict.set(Variant("k"), Variant(int64_t{1}));
  dict.set(Variant(int64_t{2}), Variant(engine::Vector3{1, 2, 3}));
  engine::Array array;
  array.push_back(Variant("x"));
  array.push_back(Variant(dict));
  const std::string text("gr\xC3\xBC\xC3\x9F" "e\0mitten", 14);  // non-ASCII and an embedded NUL
  struct Case {
    const char* method;
    Variant value;
  };
  const Case cases[] = {
      {"same_bool", Variant(true)},
      {"same_int", Variant(int64_t{-(int64_t{1} << 62)})},
      {"same_int32", Variant(int64_t{-7})},
      {"same_float32", Variant(0.5)},
      {"same_float64", Variant(0.1)},
      {"same_text", Variant(text)},
      {"same_string", Variant(engine::String(text))},
      {"same_string_name", Variant(engine::StringName("name"))},
      {"same_vector2", Variant(engine::Vector2{1.5f, -2})},
      {"same_vector2i", Variant(engine::Vector2i{3, -4})},
      {"same_vector3", Variant(engine::Vector3{1, 2, 3})},
      {"same_rect2", Variant(engine::Rect2{{1, 2}, {3, 4}})},
      {"same_color", Variant(engine::Color{0.1f, 0.2f, 0.3f, 0.4f})},
      {"same_rid", Variant(engine::RID{0x1234567890})},
      {"same_dictionary", Variant(dict)},
      {"same_array", Variant(array)},
      {"same_bytes", Variant(engine::PackedByteArray{0, 1, 255})},
      {"same_int32s", Variant(engine::PackedInt32Array{-1, 0, 1 << 30})},
      {"same_float32s", Variant(engine::PackedFloat32Array{0.1f, -0.0f, 3})},
      {"same_float64s", Variant(engine::PackedFloat64Array{0.1, 1e300})},
      {"same_strings", Variant(engine::PackedStringArray{engine::String("a"), engine::String(text)})},
      {"same_vector2s", Variant(engine::PackedVector2Array{{1, 2}, {3, 4}})},
      {"same_vector3s", Variant(engine::PackedVector3Array{{1, 2, 3}})},
      {"same_colors", Variant(engine::PackedColorArray{{1, 0, 0, 1}})},
      {"same_probe", Variant(other)},
      {"same_variant", Variant(engine::Vector3{4, 5, 6})},
      {"same_variant", Variant()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    const harness::Outcome r = harness::call(obj, c.method, {c.value}, GetParam());
    ASSERT_TRUE(r.ok()) << engine::call_error_name(r.error.code) << " " << errors.text();
    EXPECT_EQ(r.value.type(), c.value.type());
    EXPECT_TRUE(r.value == c.value) << r.value.stringify() << " != " << c.value.stringify();
  }
  // The shared containers come back as the same container.
  const harness::Outcome d = harness::call(obj, "same_dictionary", {Variant(dict)}, GetParam());
  ASSERT_TRUE(d.ok());
  engine::Dictionary back = *d.value.get_if<engine::Dictionary>();
  back.set(Variant("added"), Variant(true));
  EXPECT_TRUE(dict.has(Variant("added")));
  // float32 arrives rounded; text survives whole.
  EXPECT_TRUE(harness::call(obj, "same_float32", {Variant(0.1)}, GetParam()).value ==
              Variant(static_cast<double>(0.1f)));
  const harness::Outcome t = harness::call(obj, "same_text", {Variant(text)}, GetParam());
  ASSERT_NE(t.value.get_if<engine::String>(), nullptr);
  EXPECT_EQ(t.value.get_if<engine::String>()->utf8(), text);
  EXPECT_TRUE(errors.lines().empty()) << errors.text();
}

TEST_P(RoundTrip, ObjectsMadeByTheLibraryReachTheCaller) {
  probe::load();
  const engine::ObjectHandle obj = harness::create("Probe");
  const int64_t before = host::counters().live_objects;
  {
    const harness::Outcome r = harness::call(obj, "make", {}, GetParam());
    ASSERT_TRUE(r.ok());
    ASSERT_NE(r.value.object(), nullptr);
    EXPECT_EQ(host::class_of(r.value.object()), "Probe");
    // The caller's Variant is the only holder.
    EXPECT_EQ(host::reference_count(r.value.object()), 1);
    EXPECT_EQ(host::counters().live_objects, before + 1);
  }
  EXPECT_EQ(host::counters().live_objects, before);
}

}  // namespace
