// An extension class registered by the test, its description as the host
// keeps it, and its methods called as a script would: through the Variant
// entry and through the pointer entry with typed slots.
#include "tests/host/test_class.hpp"
#include "tests/host/test_fixture.hpp"

namespace hosttest {
namespace {

class CallsTest : public HostTest {
 protected:
  // Clears seen() before the class is loaded, so the counts a test reads start from zero whatever
  // ran before. When the load fails, the ASSERT makes googletest skip the test body, but TearDown
  // still runs.
  void SetUp() override {
    HostTest::SetUp();
    seen() = {};
    const auto loaded = host::init_entry(&counter_entry);
    ASSERT_TRUE(loaded) << loaded.error();
  }
  void TearDown() override {
    // Undoes SetUp in reverse: the library goes while the base fixture is still up. A test that
    // unloads by itself has to load again before it ends.
    host::unload();
    HostTest::TearDown();
  }

  // The value owns what the call returned, so an object result keeps its reference until the
  // Result dies or its value is replaced.
  struct Result {
    gde::GDExtensionCallError error;
    Var value;
  };
  // Calls a method of obj by one of the two paths. A fresh Var already holds a Variant, so that
  // one is destroyed first and the call then builds its result in the bare slot. The slot has to
  // hold a valid Variant even after a failed call, because the destructor of Var runs on it either
  // way.
  static Result run(void* obj, const char* method, std::initializer_list<const Var*> args,
                    host::Path path) {
    std::vector<const void*> ptrs;
    // These are pointers into the Vars of the caller, not copies, so the Vars must live until the
    // call returns.
    for (const Var* a : args) ptrs.push_back(a->p());
    Result r;
    api().variant_destroy(r.value.p());
    r.error =
        host::call(obj, method, ptrs.data(), static_cast<int64_t>(ptrs.size()), r.value.p(), path);
    return r;
  }
  // Works as run does, but names a class where run takes an object, so the method gets no
  // instance.
  static Result run_static(const char* cls, const char* method,
                           std::initializer_list<const Var*> args, host::Path path) {
    std::vector<const void*> ptrs;
    for (const Var* a : args) ptrs.push_back(a->p());
    Result r;
    api().variant_destroy(r.value.p());
    r.error = host::call_static(cls, method, ptrs.data(), static_cast<int64_t>(ptrs.size()),
                                r.value.p(), path);
    return r;
  }
};

// The order matters where a path is picked by its index: ArgumentErrorsComeBeforeThePointerCall
// stores the error of kPaths[p] in errors[p].
constexpr host::Path kPaths[] = {host::Path::Variant, host::Path::Pointer};

TEST_F(CallsTest, TheClassAsRegistered) {
  const std::vector<host::Class> classes = host::classes();
  // Built-in classes are left out of host::classes(), so Counter alone makes one. The ASSERT
  // guards the index below.
  ASSERT_EQ(classes.size(), 1u);
  const host::Class& c = classes[0];
  EXPECT_EQ(c.name, "Counter");
  EXPECT_EQ(c.parent, "RefCounted");
  EXPECT_TRUE(c.is_exposed);
  EXPECT_FALSE(c.is_abstract || c.is_virtual || c.is_runtime);
  EXPECT_EQ(c.properties + c.signals + c.constants, 0);
  std::vector<std::string> names;
  for (const auto& m : c.methods) names.push_back(m.name);
  // Methods stand in the order of registration. The checks below pick them by index and rely on
  // it: 1 is scaled, 3 echo, 4 make, 5 absorb and 6 reset.
  EXPECT_EQ(names, (std::vector<std::string>{"add", "scaled", "describe", "echo", "make", "absorb",
                                             "reset"}));

  const host::Method& add = c.methods[0];
  EXPECT_EQ(add.flags, 1u);
  EXPECT_TRUE(add.has_return_value);
  EXPECT_EQ(add.result.type, kInt);
  EXPECT_EQ(add.result.metadata, 4);
  ASSERT_EQ(add.args.size(), 1u);
  EXPECT_EQ(add.args[0].name, "n");
  EXPECT_EQ(add.args[0].usage, 6u);
  // The flags are a bit mask: 5 is 1 + 4, so scaled has the bit of add and one more, and make
  // below has 33, which is 1 + 32.
  EXPECT_EQ(c.methods[1].flags, 5u);
  EXPECT_EQ(c.methods[1].args[0].metadata, 10);
  // A declared type of Nil does not mean that echo wants null: BothPathsGiveTheSameResults passes
  // it a string and a vector. The usage value on the next line sets such an argument apart from an
  // ordinary one, whose usage is 6.
  EXPECT_EQ(c.methods[3].args[0].type, kNil);
  EXPECT_EQ(c.methods[3].args[0].usage, 131072u);
  EXPECT_EQ(c.methods[4].flags, 33u);
  // The type of an object slot says no more than "object"; the class it needs is carried by
  // class_name, for results and arguments alike.
  EXPECT_EQ(c.methods[4].result.class_name, "Counter");
  EXPECT_EQ(c.methods[5].args[0].class_name, "Counter");
  EXPECT_FALSE(c.methods[6].has_return_value);
}

TEST_F(CallsTest, BothPathsGiveTheSameResults) {
  // Some arguments differ on purpose from the declared types, so that both paths have to convert
  // them: a float for the int of add, an integer for the float of scaled, a StringName for the
  // String of describe and an integer for its bool.
  const Var five = integer(5), almost_three = real(2.9), three = integer(3), prefix = name("v="),
            yes = integer(1), hi = string("hi"), vec = vector3(1, 2, 3);
  const struct {
    const char* method;
    std::vector<const Var*> args;
    std::string text;
  } cases[] = {
      {"add", {&five}, "9"},
      {"add", {&almost_three}, "6"},  // a float argument truncates into the int parameter
      {"scaled", {&three}, "12.0"},
      {"describe", {&prefix, &yes}, "v=4!"},
      {"echo", {&hi}, "hi"},
      {"echo", {&vec}, "(1.0, 2.0, 3.0)"},
      {"reset", {}, "<null>"},
  };
  for (host::Path path : kPaths)
    for (const auto& c : cases) {
      void* obj = host::construct("Counter");
      // Each run starts from a new object with the value 4, so no case depends on the one before.
      // From it, add gives 4 + 5 = 9 and 4 + 2 = 6, and scaled gives 4 * 3 = 12.0.
      counter_of(obj)->value = 4;
      std::vector<const void*> ptrs;
      for (const Var* a : c.args) ptrs.push_back(a->p());
      Var out;
      api().variant_destroy(out.p());
      const auto e =
          host::call(obj, c.method, ptrs.data(), static_cast<int64_t>(ptrs.size()), out.p(), path);
      EXPECT_EQ(e.error, gde::GDEXTENSION_CALL_OK) << c.method;
      EXPECT_EQ(text(out), c.text)
          << c.method << (path == host::Path::Pointer ? " (pointer)" : " (variant)");
      host::release(obj);
    }
  // Seven cases ran once on each path. Equal counts show that neither path quietly went through
  // the entry of the other.
  EXPECT_EQ(seen().calls, 7);
  EXPECT_EQ(seen().ptrcalls, 7);
}

TEST_F(CallsTest, PointerSlotsHoldTheDeclaredTypes) {
  void* obj = host::construct("Counter");
  const Var almost_three = real(2.9), three = integer(3), prefix = name("p"), yes = boolean(true);
  // The results are dropped here; what counts is what the pointer entry read from its slots and
  // left in seen(). The 2.9 must become the integer 2 before it is stored, since an int64 read
  // from the bits of a double would be a huge number.
  run(obj, "add", {&almost_three}, host::Path::Pointer);
  EXPECT_EQ(seen().i, 2) << "int64 slot";
  run(obj, "scaled", {&three}, host::Path::Pointer);
  // The conversion also goes the other way: the integer 3 has to be written as the double 3.0.
  EXPECT_EQ(seen().f, 3.0) << "double slot";
  run(obj, "describe", {&prefix, &yes}, host::Path::Pointer);
  EXPECT_EQ(seen().s, "p") << "a StringName argument arrives as a String";
  EXPECT_EQ(seen().b, 1) << "one-byte bool slot";
  host::release(obj);
}

TEST_F(CallsTest, ArgumentErrorsComeBeforeThePointerCall) {
  void* obj = host::construct("Counter");
  const Var one = integer(1), word = string("w");
  const struct {
    const char* method;
    std::vector<const Var*> args;
    gde::GDExtensionCallErrorType error;
    // The meaning of expected depends on the error: for a wrong count it is the number of
    // arguments the method takes, for a wrong type it is the Variant type it wants. In the
    // describe case the first word fits the String, so the error names index 1 and bool.
    int32_t argument, expected;
  } cases[] = {
      {"add", {}, gde::GDEXTENSION_CALL_ERROR_TOO_FEW_ARGUMENTS, 0, 1},
      {"add", {&one, &one}, gde::GDEXTENSION_CALL_ERROR_TOO_MANY_ARGUMENTS, 0, 1},
      {"add", {&word}, gde::GDEXTENSION_CALL_ERROR_INVALID_ARGUMENT, 0, kInt},
      {"describe", {&word, &word}, gde::GDEXTENSION_CALL_ERROR_INVALID_ARGUMENT, 1, kBool},
      {"absorb", {&one}, gde::GDEXTENSION_CALL_ERROR_INVALID_ARGUMENT, 0, kObject},
  };
  for (const auto& c : cases) {
    gde::GDExtensionCallError errors[2];
    for (int p = 0; p < 2; ++p) {
      // A new capture for each call, so the count below covers this call alone.
      host::Capture capture;
      std::vector<const void*> ptrs;
      for (const Var* a : c.args) ptrs.push_back(a->p());
      Var out;
      api().variant_destroy(out.p());
      errors[p] = host::call(obj, c.method, ptrs.data(), static_cast<int64_t>(ptrs.size()), out.p(),
                             kPaths[p]);
      // The slot was destroyed before the call, so a Nil here shows that a failed call still
      // builds a valid Variant in it.
      EXPECT_EQ(out.type(), kNil);
      if (kPaths[p] == host::Path::Pointer) {
        EXPECT_EQ(capture.count(host::LineKind::Error), 1u) << c.method;
      }
    }
    for (const auto& e : errors) {
      EXPECT_EQ(e.error, c.error) << c.method;
      // The argument index has a meaning for a wrong type alone, so it is not compared for the
      // count errors.
      if (c.error == gde::GDEXTENSION_CALL_ERROR_INVALID_ARGUMENT) {
        EXPECT_EQ(e.argument, c.argument) << c.method;
      }
      EXPECT_EQ(e.expected, c.expected) << c.method;
    }
  }
  EXPECT_EQ(seen().ptrcalls, 0) << "no pointer entry ran";
  host::release(obj);
}

TEST_F(CallsTest, MethodLookupAndStaticCalls) {
  void* obj = host::construct("Counter");
  const Var hi = string("hi");
  host::Capture capture;
  for (host::Path path : kPaths) {
    // Neither add call in this loop passes the argument it needs, yet both report the missing
    // instance: that check comes before the argument count.
    EXPECT_EQ(run(obj, "nope", {}, path).error.error, gde::GDEXTENSION_CALL_ERROR_INVALID_METHOD);
    EXPECT_EQ(run_static("Counter", "add", {}, path).error.error,
              gde::GDEXTENSION_CALL_ERROR_INSTANCE_IS_NULL);
    EXPECT_EQ(run_static("Nope", "echo", {&hi}, path).error.error,
              gde::GDEXTENSION_CALL_ERROR_INVALID_METHOD);
    EXPECT_EQ(run(nullptr, "add", {}, path).error.error,
              gde::GDEXTENSION_CALL_ERROR_INSTANCE_IS_NULL);
    // A static method called on an object runs without the instance.
    EXPECT_EQ(text(run(obj, "echo", {&hi}, path).value), "hi");
    EXPECT_EQ(text(run_static("Counter", "echo", {&hi}, path).value), "hi");
  }
  // Four of the six calls in the loop fail, on two paths, which gives 8 lines. The lookup on the
  // plain object comes after this check and is not counted.
  EXPECT_EQ(capture.count(host::LineKind::Error), 8u) << capture.text();
  // Methods of the bases are found too; the built-in ones have none.
  void* plain = host::construct("RefCounted");
  EXPECT_EQ(run(plain, "add", {}, host::Path::Variant).error.error,
            gde::GDEXTENSION_CALL_ERROR_INVALID_METHOD);
  host::release(plain);
  host::release(obj);
}

TEST_F(CallsTest, ObjectResultsAndArgumentsKeepTheirCounts) {
  const Var seven = integer(7);
  for (host::Path path : kPaths) {
    // Reset for each path, because the end of the loop body expects exactly two frees of each
    // kind.
    seen().freed_instances = seen().freed_bindings = 0;
    Result made = run_static("Counter", "make", {&seven}, path);
    ASSERT_EQ(made.error.error, gde::GDEXTENSION_CALL_OK);
    ASSERT_EQ(made.value.type(), kObject);
    void* obj = as_object(made.value);
    EXPECT_EQ(host::class_of(obj), "Counter");
    EXPECT_EQ(host::reference_count(obj), 1) << "the result Variant holds the only reference";
    EXPECT_EQ(counter_of(obj)->value, 7);

    // A second object takes the first as its argument, so the count of the first can be watched
    // during the call (other_refs) and after it.
    void* absorber = host::construct("Counter");
    Result sum = run(absorber, "absorb", {&made.value}, path);
    EXPECT_EQ(as_int(sum.value), 7);
    // The pointer call holds the argument in a Ref slot with a reference of its own.
    EXPECT_EQ(seen().other_refs, path == host::Path::Pointer ? 2 : 1);
    // Back to one on both paths: the extra reference of the pointer slot must be dropped once the
    // call is over, or the object would outlive made.value.
    EXPECT_EQ(host::reference_count(obj), 1);
    host::release(absorber);
    // Drops the last reference, so the object dies here. With the absorber released just above,
    // two instances and two bindings are freed.
    made.value = Var();
    EXPECT_FALSE(host::is_alive(obj));
    EXPECT_EQ(seen().freed_instances, 2);
    EXPECT_EQ(seen().freed_bindings, 2);
  }
}

TEST_F(CallsTest, ConstructionGoesThroughTheClass) {
  void* obj = host::construct("Counter");
  ASSERT_NE(obj, nullptr);
  EXPECT_EQ(host::class_of(obj), "Counter");
  EXPECT_EQ(host::reference_count(obj), 1);
  const Name ref("RefCounted"), counter("Counter"), image("Image");
  // A cast that succeeds gives back the same object pointer; one that fails gives null, as the
  // cast to Image does below, since Counter does not derive from Image.
  EXPECT_EQ(api().object_cast_to(obj, api().classdb_get_class_tag(ref.p())), obj);
  // As in the engine, the class's tag is its engine parent's: a cast to it
  // takes every RefCounted, so a tag cannot tell an object of the class.
  void* counter_tag = api().classdb_get_class_tag(counter.p());
  EXPECT_EQ(counter_tag, api().classdb_get_class_tag(ref.p()));
  void* plain = host::construct("RefCounted");
  void* picture = host::construct("Image");
  EXPECT_EQ(api().object_cast_to(plain, counter_tag), plain);
  EXPECT_EQ(api().object_cast_to(picture, counter_tag), picture);
  EXPECT_EQ(api().object_cast_to(obj, api().classdb_get_class_tag(image.p())), nullptr);
  host::release(picture);
  host::release(plain);
  host::release(obj);
  // Three objects were released but one is counted: plain and picture are of built-in classes and
  // never reach the free functions of the extension.
  EXPECT_EQ(seen().freed_instances, 1);
  EXPECT_EQ(seen().freed_bindings, 1);
}

// Registration needs a create function, so this one gets a class accepted, but it makes nothing,
// and constructing such a class then fails.
void* no_instance(void*, gde::GDExtensionBool) { return nullptr; }
void no_free(void*, void*) {}

TEST_F(CallsTest, RegistrationMistakesAreRefused) {
  void* lib = host::library_token();
  gde::GDExtensionClassCreationInfo5 info{};
  info.create_instance_func = &no_instance;
  info.free_instance_func = &no_free;
  const Name counter("Counter"), ref("RefCounted"), child("Child"), nope("Nope"), add("add");
  host::Capture capture;
  // Each of these four calls breaks one rule and keeps the others, so each one leaves one error
  // line.
  api().classdb_register_extension_class5(lib, counter.p(), ref.p(), &info);  // already registered
  api().classdb_register_extension_class5(lib, child.p(), nope.p(), &info);   // unknown parent
  api().classdb_register_extension_class5(&info, child.p(), ref.p(), &info);  // not a library token
  gde::GDExtensionClassCreationInfo5 no_free_info{};
  no_free_info.create_instance_func = &no_instance;
  api().classdb_register_extension_class5(lib, child.p(), ref.p(),
                                          &no_free_info);  // no free_instance
  EXPECT_EQ(capture.count(host::LineKind::Error), 4u) << capture.text();
  EXPECT_EQ(host::classes().size(), 1u);

  // This registration is valid. It gives Counter a child, which is what makes unregistering
  // Counter fail below.
  api().classdb_register_extension_class5(lib, child.p(), counter.p(), &info);
  gde::GDExtensionClassMethodInfo m{};
  // The info struct takes a non-const name pointer, hence the cast. No call entries are set: the
  // checks of the class and of a duplicate name come first, so the calls below fail before the
  // entries are looked at.
  m.name = const_cast<void*>(add.p());
  api().classdb_register_extension_class_method(lib, counter.p(), &m);  // already has add
  api().classdb_register_extension_class_method(lib, nope.p(), &m);     // unknown class
  api().classdb_register_extension_class_method(lib, ref.p(), &m);      // a built-in class
  api().classdb_unregister_extension_class(lib, counter.p());           // Child derives from it
  api().classdb_unregister_extension_class(lib, nope.p());
  // The capture is still the first one: 4 lines from before and 5 new ones.
  EXPECT_EQ(capture.count(host::LineKind::Error), 9u) << capture.text();
  EXPECT_EQ(host::construct("Child"), nullptr) << "create_instance made no object of the class";
  // Child has to go before TearDown unloads, because Counter cannot be unregistered while a class
  // derives from it.
  api().classdb_unregister_extension_class(lib, child.p());
  EXPECT_EQ(host::classes().size(), 1u);
}

TEST_F(CallsTest, ARefusedClassLeavesNoRecord) {
  // SetUp has registered Counter already. Without this unload, a second registration would fail as
  // a duplicate and never reach the list of refused names.
  host::unload();
  host::refuse_classes({"Counter"});
  {
    host::Capture capture;
    const auto loaded = host::init_entry(&counter_entry);
    // Cleared before the first ASSERT, since a failing one returns from the test at once and would
    // leave the name refused for the tests after it.
    host::refuse_classes({});
    // Registration returns nothing to its caller, so the library loads as usual although its class
    // was refused.
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_TRUE(host::classes().empty());
    const Name counter("Counter");
    EXPECT_EQ(api().classdb_get_class_tag(counter.p()), nullptr) << "nothing tells it was tried";
    EXPECT_EQ(host::construct("Counter"), nullptr);
    ASSERT_GE(capture.count(host::LineKind::Error), 1u);
    EXPECT_EQ(capture.lines()[0].text,
              "classdb_register_extension_class5: class Counter is refused (test knob)");
    host::unload();
  }
  // The knob cleared, the class registers again.
  const auto again = host::init_entry(&counter_entry);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(host::classes().size(), 1u);
}

TEST_F(CallsTest, UnloadReportsClassesLeftRegistered) {
  gde::GDExtensionClassCreationInfo5 info{};
  info.create_instance_func = &no_instance;
  info.free_instance_func = &no_free;
  const Name left("Leftover"), ref("RefCounted");
  // Leftover derives from RefCounted and not from Counter, so it does not stop Counter from being
  // unregistered on unload.
  api().classdb_register_extension_class5(host::library_token(), left.p(), ref.p(), &info);
  {
    host::Capture capture;
    host::unload();
    // Exactly one line: Counter is unregistered by its own library during the unload, and Leftover
    // is the one class nobody took back.
    ASSERT_EQ(capture.count(host::LineKind::Error), 1u);
    EXPECT_EQ(capture.lines()[0].text, "unload: class Leftover was left registered");
  }
  EXPECT_TRUE(host::classes().empty());
  const auto again = host::init_entry(&counter_entry);  // for TearDown
  ASSERT_TRUE(again);
}

}  // namespace
}  // namespace hosttest
