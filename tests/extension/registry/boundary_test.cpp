// The built libzelk_native.so at the engine boundary, loaded into a test host
// that behaves as the engine does where its description is silent (every
// class of the library carries RefCounted's tag; a binding look-up with
// callbacks appends an entry while the stored binding is null):
// - every object parameter of every registered method, found from the
//   methods as the engine holds them, refuses what is not a live object of
//   its class, by both call entries, and leaves the object passed as it was;
// - errors name the method and the library's own place, relative to the
//   project;
// - a class the engine refuses at the scene level leaves no class behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/harness/harness.hpp"

namespace {

using engine::Variant;
using harness::Path;
using Code = engine::CallError::Code;

// The library in the host, loaded now unless it is in already (a test may
// have unloaded it).
void ensure_loaded() {
  harness::use_host();
  if (host::loaded()) return;
  const auto r = host::load_library(harness::shared_library_path());
  ASSERT_TRUE(r) << r.error();
  host::startup();
}

void expect_file(const std::string& file, const std::string& relative) {
#ifdef ZELK_FILE_PREFIX_MAPPED
  EXPECT_EQ(file, relative);
#else
  EXPECT_TRUE(file.ends_with(relative)) << file;
#endif
}

struct ObjectParam {
  std::string cls;
  harness::MethodView method;
  std::size_t index;
};

// Every parameter that takes an object of a class, as registered.
std::vector<ObjectParam> object_params() {
  std::vector<ObjectParam> out;
  for (const harness::ClassView& c : harness::classes())
    for (const harness::MethodView& m : c.methods)
      for (std::size_t i = 0; i < m.args().size(); ++i)
        if (m.args()[i].type == engine::VariantType::Object && !m.args()[i].class_name.empty())
          out.push_back({c.name, m, i});
  return out;
}

// A class of the library other than `cls`.
std::string another_class(const std::string& cls) {
  for (const std::string& name : harness::class_names())
    if (name != cls) return name;
  return {};
}

// What a script may pass instead of an object of the class.
enum class Foreign { Image, RefCounted, PlainObject, Freed, Null, WrongClass };
constexpr Foreign kForeign[] = {Foreign::Image, Foreign::PlainObject, Foreign::RefCounted,
                                Foreign::Freed, Foreign::Null,        Foreign::WrongClass};

struct Made {
  Variant arg;
  void* live = nullptr;  // the live object passed, when there is one
  std::string named;     // how the error names it
  std::string what;
  engine::ObjectHandle held;
  void* plain = nullptr;  // released by the holder
  ~Made() {
    if (plain) host::release(plain);
  }
};

void make(Foreign f, const std::string& required, Made& m) {
  switch (f) {
    case Foreign::Image:
    case Foreign::RefCounted:
      m.what = f == Foreign::Image ? "Image" : "RefCounted";
      m.held = harness::create(m.what);
      m.arg = Variant(m.held);
      m.live = m.held.get();
      m.named = "another class";
      return;
    case Foreign::PlainObject:
      m.what = "Object";
      m.plain = host::construct("Object");
      m.arg = Variant::copy_of(host::Value::object(m.plain).ptr());
      m.live = m.plain;
      m.named = "another class";
      return;
    case Foreign::Freed: {
      m.what = "a freed object";
      void* gone = host::construct("Object");
      const host::Value v = host::Value::object(gone);
      host::release(gone);
      m.arg = Variant::copy_of(v.ptr());
      m.named = "null";
      return;
    }
    case Foreign::Null:
      m.what = "null";
      m.named = "null";
      return;
    case Foreign::WrongClass:
      m.what = another_class(required);
      m.held = harness::create(m.what);
      m.arg = Variant(m.held);
      m.live = m.held.get();
      m.named = m.what;
      return;
  }
}

// The value a call answers when it cannot answer: the result type's own
// (nil for none and for objects).
Variant neutral_result(const harness::MethodView& m) {
  if (!m.has_result() || m.result().any || m.result().type == engine::VariantType::Object) return Variant();
  return Variant::default_of(m.result().type);
}

harness::Outcome call(const ObjectParam& p, const engine::ObjectHandle& self, const std::vector<Variant>& args,
                      Path path) {
  return p.method.is_static() ? harness::call_static(p.cls, p.method.name(), args, path)
                              : harness::call(self, p.method.name(), args, path);
}

class ObjectParameters : public ::testing::TestWithParam<Path> {
 protected:
  void SetUp() override { ensure_loaded(); }
};

INSTANTIATE_TEST_SUITE_P(BothEntries, ObjectParameters, ::testing::Values(Path::Variant, Path::Pointer),
                         [](const auto& info) { return info.param == Path::Variant ? "variant" : "pointer"; });

TEST_P(ObjectParameters, RefuseWhatIsNotALiveObjectOfTheirClassAndLeaveItAlone) {
  const std::vector<ObjectParam> params = object_params();
  ASSERT_FALSE(params.empty());
  bool saw_spawn = false;
  for (const ObjectParam& p : params) {
    const engine::ArgInfo& arg = p.method.args()[p.index];
    SCOPED_TRACE(p.cls + "." + p.method.name() + " " + arg.name);
    saw_spawn |= p.cls == "ZelkPlayer" && p.method.name() == "spawn";
    const engine::ObjectHandle self = harness::create(p.cls);
    std::vector<Variant> args;
    for (const engine::ArgInfo& a : p.method.args()) args.push_back(harness::neutral_argument(a));
    const std::string qualified = p.cls + "." + p.method.name();
    for (Foreign f : kForeign) {
      Made made;
      make(f, arg.class_name, made);
      SCOPED_TRACE(made.what);
      std::vector<Variant> given = args;
      given[p.index] = made.arg;
      const int64_t bindings = made.live ? host::binding_count(made.live) : 0;
      const int64_t refs = made.live ? host::reference_count(made.live) : 0;
      host::Capture captured;
      // Asked again and again, as a script in a loop would.
      for (int i = 0; i < 3; ++i) {
        const harness::Outcome r = call(p, self, given, GetParam());
        if (GetParam() == Path::Variant) {
          EXPECT_EQ(r.error.code, Code::InvalidArgument);
          EXPECT_EQ(r.error.argument, static_cast<int>(p.index));
          EXPECT_EQ(r.error.expected_type, engine::VariantType::Object);
        } else {
          // No error channel: the line says it, the result is neutral.
          EXPECT_EQ(r.error.code, Code::Ok);
        }
        EXPECT_TRUE(r.value == neutral_result(p.method)) << r.value.stringify();
      }
      ASSERT_EQ(captured.count(host::LineKind::Error), 3u) << captured.text();
      const host::Line& line = captured.lines()[0];
      EXPECT_EQ(line.text, qualified + ": cannot convert argument " + std::to_string(p.index + 1) + " (" + arg.name +
                               ") from " + made.named + " to " + arg.class_name);
      EXPECT_EQ(line.function, qualified);
      expect_file(line.file, "engine/method_bind.hpp");
      if (made.live) {
        EXPECT_EQ(host::binding_count(made.live), bindings) << "the library left bindings on it";
        EXPECT_EQ(host::reference_count(made.live), refs) << "the library kept a reference";
      }
    }
    // An object of the class goes through.
    host::Capture captured;
    EXPECT_TRUE(call(p, self, args, GetParam()).ok());
    EXPECT_EQ(captured.count(host::LineKind::Error), 0u) << captured.text();
  }
  EXPECT_TRUE(saw_spawn) << "ZelkPlayer.spawn takes a ZelkWorld";
}

TEST(Errors, NameTheMethodAndWhereInTheLibraryTheyArose) {
  ensure_loaded();
  const engine::ObjectHandle net = harness::create("ZelkNet");
  host::Capture captured;
  // Without a session there is nothing to save: the method prints why.
  ASSERT_TRUE(harness::call(net, "save_record", {Variant("nowhere")}).ok());
  ASSERT_EQ(captured.count(host::LineKind::Error), 1u) << captured.text();
  const host::Line& line = captured.lines()[0];
  EXPECT_EQ(line.text, "save_record: no session");
  EXPECT_EQ(line.function, "ZelkNet.save_record");
  expect_file(line.file, "extension/net.cpp");
  EXPECT_GT(line.line, 0);
}

TEST(SceneLevel, AClassTheEngineRefusesLeavesNoClassRegistered) {
  ensure_loaded();
  // The class registered last: every other one is in when it fails.
  const std::vector<std::string> names = harness::class_names();
  ASSERT_EQ(names.size(), 11u);
  const std::string last = names.back();
  host::unload();
  host::refuse_classes({last});
  {
    host::Capture captured;
    const auto r = host::load_library(harness::shared_library_path());
    host::refuse_classes({});
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(host::classes().empty()) << "loaded, with no class half there";
    ASSERT_FALSE(captured.lines().empty());
    EXPECT_EQ(captured.lines().back().text,
              "registering class " + last + " failed at its class record; no class is registered");
    // Leaving finds nothing left over.
    captured.clear();
    host::unload();
    EXPECT_EQ(captured.count(host::LineKind::Error), 0u) << captured.text();
  }
  // Loaded again, it is whole.
  ensure_loaded();
  EXPECT_EQ(harness::class_names().size(), 11u);
  EXPECT_TRUE(harness::call(harness::create("ZelkNet"), "phase", {}).ok());
}

}  // namespace
