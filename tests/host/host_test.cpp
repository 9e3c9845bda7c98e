// The host itself: the getter (served, unknown and hidden names, look-up
// counts), the version, memory blocks, the error and print output, the
// loader with its levels and main loop, and the main-thread rule.
#include <thread>

#include "tests/host/test_fixture.hpp"

namespace hosttest {
namespace {

using HostGetterTest = HostTest;

// Drives the host through its public functions and the raw interface, then checks what it
// recorded. Counts are compared with values read beforehand, because the counters run on for the
// whole process. The loader is tested twice over: with an entry in this file that logs its
// callbacks into g_events, and with a shared library whose printed lines a Capture collects.
// Hidden names and the reported version are global to the host, so a test that changes them puts
// them back before it ends.
TEST_F(HostGetterTest, ServesEveryFunctionTheLibraryUses) {
  const char* names[] = {
      "get_godot_version2",
      "mem_alloc2",
      "mem_free2",
      "print_error",
      "print_warning",
      "variant_get_ptr_utility_function",
      "variant_new_copy",
      "variant_new_nil",
      "variant_destroy",
      "variant_get_type",
      "variant_hash",
      "variant_stringify",
      "variant_evaluate",
      "variant_booleanize",
      "variant_can_convert_strict",
      "variant_construct",
      "get_variant_from_type_constructor",
      "get_variant_to_type_constructor",
      "variant_get_ptr_internal_getter",
      "variant_get_ptr_constructor",
      "variant_get_ptr_destructor",
      "variant_get_ptr_operator_evaluator",
      "variant_get_ptr_keyed_setter",
      "variant_get_ptr_keyed_getter",
      "variant_get_ptr_keyed_checker",
      "variant_call",
      "string_new_with_utf8_chars_and_len2",
      "string_to_utf8_chars",
      "string_name_new_with_utf8_chars_and_len",
      "packed_byte_array_operator_index",
      "packed_int32_array_operator_index",
      "packed_int64_array_operator_index",
      "packed_float32_array_operator_index",
      "packed_float64_array_operator_index",
      "packed_string_array_operator_index",
      "packed_vector2_array_operator_index",
      "packed_vector3_array_operator_index",
      "packed_color_array_operator_index",
      "packed_byte_array_operator_index_const",
      "packed_color_array_operator_index_const",
      "array_operator_index",
      "array_operator_index_const",
      "dictionary_operator_index",
      "classdb_construct_object2",
      "object_set_instance",
      "object_set_instance_binding",
      "object_get_instance_binding",
      "object_free_instance_binding",
      "object_destroy",
      "object_cast_to",
      "classdb_get_class_tag",
      "object_get_instance_id",
      "ref_get_object",
      "ref_set_object",
      "classdb_get_method_bind",
      "object_method_bind_ptrcall",
      "global_get_singleton",
      "classdb_register_extension_class5",
      "classdb_register_extension_class_method",
      "classdb_unregister_extension_class",
      "register_main_loop_callbacks",
  };
  // EXPECT rather than ASSERT, so one run names every function that is not served.
  for (const char* n : names) EXPECT_NE(host::getter(n), nullptr) << n;
  // Not served: older versions, and what the library must not use.
  for (const char* n :
       {"mem_alloc", "get_godot_version", "classdb_register_extension_class4",
        "classdb_register_extension_class_property", "classdb_register_extension_class_signal",
        "packed_vector4_array_operator_index", "nope", ""})
    EXPECT_EQ(host::getter(n), nullptr) << n;
}

TEST_F(HostGetterTest, CountsAndHidesLookUps) {
  // Read first: look-ups made before this test have already raised these counts.
  const int64_t total = host::counters().lookups;
  const int64_t before = host::lookups("variant_call");
  const int64_t missing = host::lookups("no_such_function");
  host::getter("variant_call");
  host::getter("variant_call");
  host::getter("no_such_function");
  EXPECT_EQ(host::lookups("variant_call"), before + 2);
  EXPECT_EQ(host::lookups("no_such_function"), missing + 1);
  // Two served look-ups and one unknown one make three; the total does not depend on the answer.
  EXPECT_EQ(host::counters().lookups, total + 3);

  host::hide({"variant_call", "mem_alloc2"});
  EXPECT_EQ(host::getter("variant_call"), nullptr);
  EXPECT_EQ(host::getter("mem_alloc2"), nullptr);
  EXPECT_NE(host::getter("variant_destroy"), nullptr);
  // The two calls before hiding plus the hidden one give three.
  EXPECT_EQ(host::lookups("variant_call"), before + 3) << "a hidden name is still counted";
  // An empty set replaces the two names, which also keeps them from staying hidden in later tests.
  host::hide({});
  EXPECT_NE(host::getter("variant_call"), nullptr);
}

TEST_F(HostGetterTest, ReportsTheVersionItIsSetTo) {
  gde::GDExtensionGodotVersion2 v{};
  api().get_godot_version2(&v);
  EXPECT_EQ(v.major, 4u);
  EXPECT_EQ(v.minor, 6u);
  EXPECT_EQ(v.patch, 0u);
  EXPECT_EQ(v.hex, 0x040600u);
  EXPECT_STREQ(v.status, "stable");
  EXPECT_STREQ(v.string, "Godot Engine v4.6.stable.zelk_test_host");
  // A non-zero patch shows up in both forms: as the low byte of hex, 0x040502, and as a third
  // number in the text.
  host::set_version({4, 5, 2, "rc1"});
  // The record has to be filled again, since its text pointers lead to strings that set_version
  // has just replaced.
  api().get_godot_version2(&v);
  EXPECT_EQ(v.hex, 0x040502u);
  EXPECT_STREQ(v.status, "rc1");
  EXPECT_STREQ(v.string, "Godot Engine v4.5.2.rc1.zelk_test_host");
  // A default Version brings back 4.6.0 "stable", which later tests expect.
  host::set_version({});
  api().get_godot_version2(&v);
  EXPECT_STREQ(v.string, "Godot Engine v4.6.stable.zelk_test_host");
}

TEST_F(HostGetterTest, MemoryBlocks) {
  // Both forms are tried, because the padded one hands out an address moved away from malloc's and
  // must still be aligned.
  for (const uint8_t pad : {0, 1}) {
    auto* p = static_cast<unsigned char*>(api().mem_alloc2(100, pad));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u) << "blocks keep malloc's alignment";
    // Writes all 100 bytes, so a block that left no room for its padding would be overrun here,
    // where a memory checker can notice.
    std::memset(p, 1, 100);
    EXPECT_EQ(host::counters().live_blocks, start_.live_blocks + 1);
    // Freed in the form it was allocated in; the other form is refused, as the second half shows.
    api().mem_free2(p, pad);
  }
  host::Capture capture;
  void* p = api().mem_alloc2(8, 1);
  api().mem_free2(p, 0);  // the wrong form: refused, the block stays
  int local = 0;
  api().mem_free2(&local, 0);
  // One error for the wrong form and one for the address of a local variable, which never came
  // from mem_alloc2.
  EXPECT_EQ(capture.count(host::LineKind::Error), 2u);
  // The refused call left the block in place, so it has to be freed here to keep the test from
  // leaking it.
  api().mem_free2(p, 1);
  api().mem_free2(nullptr, 0);
}

TEST_F(HostGetterTest, ErrorsAndWarningsAreRecordedOrWritten) {
  {
    // The second capture is nested in this one, to show that the inner one does not take lines
    // away from the outer.
    host::Capture outer;
    host::Capture capture;
    api().print_error("broken", "fn", "file.cpp", 12, 0);
    // Passes null for the function and file names, which the host has to accept.
    api().print_warning("odd", nullptr, nullptr, 0, 1);
    ASSERT_EQ(capture.lines().size(), 2u);
    EXPECT_EQ(capture.lines()[0].kind, host::LineKind::Error);
    EXPECT_EQ(capture.lines()[0].function, "fn");
    EXPECT_EQ(capture.lines()[0].file, "file.cpp");
    EXPECT_EQ(capture.lines()[0].line, 12);
    EXPECT_EQ(capture.text(), "ERROR: broken\nWARNING: odd\n");
    EXPECT_EQ(outer.lines().size(), 2u) << "every live capture sees every line";
    capture.clear();
    EXPECT_TRUE(capture.lines().empty());
    // Clearing a capture does not touch the running error count, and the warning is not part of
    // it: two lines, one error.
    EXPECT_EQ(new_errors(), 1);
  }
  ::testing::internal::CaptureStderr();
  // Both captures ended with the block above, so this line goes to the stream.
  api().print_error("to the stream", "", "", 0, 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "ERROR: to the stream\n");
}

TEST_F(HostGetterTest, PrintJoinsTheTextsOfItsArguments) {
  const Name print("print"), other("prints");
  const auto fn = api().variant_get_ptr_utility_function(print.p(), 2648703342);
  ASSERT_NE(fn, nullptr);
  // Name and hash must both match: here the name is right and the hash wrong, in the next line the
  // other way round.
  EXPECT_EQ(api().variant_get_ptr_utility_function(print.p(), 1), nullptr);
  EXPECT_EQ(api().variant_get_ptr_utility_function(other.p(), 2648703342), nullptr);
  const Var a = string("n = "), b = integer(3), c = vector2(0.5f, 1);
  const void* args[] = {a.p(), b.p(), c.p()};
  host::Capture capture;
  fn(nullptr, args, 3);
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_EQ(capture.lines()[0].kind, host::LineKind::Print);
  // The texts are joined with nothing between them: "n = ", then "3", then "(0.5, 1.0)". The
  // vector's whole number keeps its ".0", the integer has none.
  EXPECT_EQ(capture.text(), "n = 3(0.5, 1.0)\n");
}

TEST_F(HostGetterTest, ValuesForTestsWithoutTheLibrary) {
  // The accented letter takes two bytes in UTF-8, so a conversion that treated bytes as characters
  // would change the text.
  const host::Value s = host::Value::string("h\xC3\xA9");
  EXPECT_EQ(s.type(), kString);
  EXPECT_EQ(s.to_utf8(), "h\xC3\xA9");
  EXPECT_EQ(as_string(*static_cast<const Var*>(s.ptr())), "h\xC3\xA9")
      << "the same bytes as a Variant";
  EXPECT_EQ(host::Value::string_name("n").to_utf8(), "n");
  EXPECT_EQ(host::Value::integer(-3).to_int(), -3);
  // Reading a real as an integer converts it, here from 2.5 to 2, instead of reinterpreting its
  // bytes.
  EXPECT_EQ(host::Value::real(2.5).to_int(), 2);
  EXPECT_TRUE(host::Value::boolean(true).to_bool());
  EXPECT_EQ(host::Value::real(0.25).to_utf8(), "0.25");
  EXPECT_EQ(host::Value().type(), kNil);

  void* obj = host::construct("RefCounted");
  {
    const host::Value held = host::Value::object(obj);
    host::Value copy = held;
    EXPECT_EQ(copy.to_object(), obj);
    // The first object Variant takes over the reference that construct gave, and the copy adds
    // one, which makes 2 and not 3.
    EXPECT_EQ(host::reference_count(obj), 2);
  }
  // Both Values are gone and with them both references, so the object has been destroyed without a
  // release call.
  EXPECT_FALSE(host::is_alive(obj));

  Var v = integer(11);
  // Moves the 24 bytes out of v and leaves nil there, so the value has one owner and is destroyed
  // once.
  const host::Value taken = host::Value::take(v.p());
  EXPECT_EQ(taken.to_int(), 11);
  EXPECT_EQ(v.type(), kNil);
}

// ---- the loader with an entry linked into the test ----

std::vector<std::string> g_events;
// Together with g_accept this steers rec_entry, which is a plain function with a fixed signature
// and cannot be given settings by a test directly.
int g_minimum = 0;
bool g_accept = true;

// The level is logged as its number, so the scene level appears as "init 2".
void rec_initialize(void*, gde::GDExtensionInitializationLevel l) {
  g_events.push_back("init " + std::to_string(l));
}
void rec_deinitialize(void*, gde::GDExtensionInitializationLevel l) {
  g_events.push_back("deinit " + std::to_string(l));
}
void rec_startup() { g_events.push_back("startup"); }
void rec_frame() { g_events.push_back("frame"); }
void rec_shutdown() { g_events.push_back("shutdown"); }

// Stands in for a library's entry. It registers its main loop callbacks and fills the record even
// when g_accept makes it refuse afterwards.
gde::GDExtensionBool rec_entry(gde::GDExtensionInterfaceGetProcAddress get,
                               gde::GDExtensionClassLibraryPtr library,
                               gde::GDExtensionInitialization* init) {
  g_events.push_back("entry");
  // Static, so it outlives the entry. Shutdown comes before frame in this record, unlike the order
  // in which they are called.
  static const gde::GDExtensionMainLoopCallbacks callbacks{&rec_startup, &rec_shutdown, &rec_frame};
  reinterpret_cast<gde::GDExtensionInterfaceRegisterMainLoopCallbacks>(
      get("register_main_loop_callbacks"))(library, &callbacks);
  // The cast lets a test ask for a number that is no real level, such as 7.
  init->minimum_initialization_level = static_cast<gde::GDExtensionInitializationLevel>(g_minimum);
  init->initialize = &rec_initialize;
  init->deinitialize = &rec_deinitialize;
  return g_accept;
}

class LoaderTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    // The globals outlive a test, so each one starts with an empty log, the lowest level and an
    // entry that accepts.
    g_events.clear();
    g_minimum = 0;
    g_accept = true;
  }
};

TEST_F(LoaderTest, LevelsRiseAndFallInOrder) {
  // Scene goes up to level 2 and Editor up to 3, so a minimum of 2 with Editor runs 2, 3 and then
  // 3, 2. A minimum of 3 with Scene lies above the last level to run: the load succeeds, but no
  // level callback is called.
  const struct {
    int minimum;
    host::Levels levels;
    std::vector<std::string> events;
  } cases[] = {
      {0,
       host::Levels::Scene,
       {"entry", "init 0", "init 1", "init 2", "deinit 2", "deinit 1", "deinit 0"}},
      {2, host::Levels::Editor, {"entry", "init 2", "init 3", "deinit 3", "deinit 2"}},
      {3, host::Levels::Scene, {"entry"}},
  };
  for (const auto& c : cases) {
    g_events.clear();
    g_minimum = c.minimum;
    // ASSERT, because without a load the unload and the log below would tell nothing.
    ASSERT_TRUE(host::init_entry(&rec_entry, c.levels));
    EXPECT_TRUE(host::loaded());
    host::unload();
    EXPECT_FALSE(host::loaded());
    EXPECT_EQ(g_events, c.events);
  }
}

TEST_F(LoaderTest, MainLoopCallbacks) {
  // Leaves no trace in the expected log, which begins with "entry" and has just the two later
  // frames.
  host::frame();  // nothing loaded: nothing happens
  ASSERT_TRUE(host::init_entry(&rec_entry));
  host::startup();
  host::frame();
  host::frame();
  host::shutdown();
  host::unload();
  EXPECT_EQ(g_events,
            (std::vector<std::string>{"entry", "init 0", "init 1", "init 2", "startup", "frame",
                                      "frame", "shutdown", "deinit 2", "deinit 1", "deinit 0"}));
}

TEST_F(LoaderTest, RefusalsAndMisuse) {
  g_accept = false;
  const auto refused = host::init_entry(&rec_entry);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("refused"), std::string::npos) << refused.error();
  EXPECT_FALSE(host::loaded());
  // A refusing library sees none of its level callbacks, not even the ones for deinitialising.
  EXPECT_EQ(g_events, std::vector<std::string>{"entry"});

  g_accept = true;
  g_minimum = 7;
  // The entry accepts, yet the load fails, because 7 is above the highest level, 3. A minimum of 3
  // with Scene, in contrast, is a valid load with nothing to run.
  EXPECT_FALSE(host::init_entry(&rec_entry));

  g_minimum = 0;
  // A normal load after two failed ones also shows that neither left the host thinking a library
  // is loaded.
  ASSERT_TRUE(host::init_entry(&rec_entry));
  const auto twice = host::init_entry(&rec_entry);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(), "a library is already loaded");
  host::unload();
  // Created after the valid unload, so the single error counted below comes from the second one,
  // with nothing loaded.
  host::Capture capture;
  host::unload();
  EXPECT_EQ(capture.count(host::LineKind::Error), 1u);
}

// ---- the loader with a shared library ----

std::vector<std::string> printed(const host::Capture& c) {
  std::vector<std::string> out;
  // Leaves errors and warnings out, so the expected list holds the library's own prints alone, in
  // order.
  for (const host::Line& l : c.lines())
    if (l.kind == host::LineKind::Print) out.push_back(l.text);
  return out;
}

TEST_F(LoaderTest, LoadsASharedLibraryAsTheEngineDoes) {
  // Has to be alive before the load, as the library prints its "initialize" lines during it.
  host::Capture capture;
  const int64_t version_lookups = host::lookups("get_godot_version2");
  const auto loaded = host::load_library(HOST_FIXTURE_LIBRARY);
  ASSERT_TRUE(loaded) << loaded.error();
  // The library's entry asks for this function once, so a rise of one shows that its look-ups go
  // through this getter.
  EXPECT_EQ(host::lookups("get_godot_version2"), version_lookups + 1);
  ASSERT_EQ(host::classes().size(), 1u);
  EXPECT_EQ(host::classes()[0].name, "FixtureThing");
  void* thing = host::construct("FixtureThing");
  EXPECT_EQ(host::class_of(thing), "FixtureThing");
  // Gives back the one reference from construct, so no object is left for the unload to report as
  // an error.
  host::release(thing);
  host::frame();
  host::unload();
  EXPECT_TRUE(host::classes().empty());
  EXPECT_EQ(printed(capture),
            (std::vector<std::string>{"initialize 0", "initialize 1", "initialize 2", "frame",
                                      "deinitialize 2", "deinitialize 1", "deinitialize 0"}));
  // Also covers the unload: a class left registered or an object still alive would have added an
  // error line.
  EXPECT_EQ(capture.count(host::LineKind::Error), 0u) << capture.text();
}

TEST_F(LoaderTest, AnOlderEngineIsRefusedByTheLibrary) {
  host::set_version({4, 5, 0, "stable"});
  auto loaded = host::load_library(HOST_FIXTURE_LIBRARY);
  // Restored before the assertion, since a failing ASSERT leaves the test at once and later tests
  // would then see 4.5.
  host::set_version({});
  ASSERT_FALSE(loaded);
  EXPECT_NE(loaded.error().find("refused"), std::string::npos);

  // With the name hidden the library gets null for the version function and refuses, the same
  // outcome as for a version that is too old.
  host::hide({"get_godot_version2"});
  loaded = host::load_library(HOST_FIXTURE_LIBRARY);
  host::hide({});
  EXPECT_FALSE(loaded);
  EXPECT_FALSE(host::loaded());
}

TEST_F(LoaderTest, ClassesLeftRegisteredAreReported) {
  host::Capture capture;
  ASSERT_TRUE(host::load_library(HOST_FIXTURE_LIBRARY, host::Levels::Editor));
  // Drops the four "initialize" lines of levels 0 to 3, so that front() below is the first line of
  // the unload.
  capture.clear();
  // Hiding works after the load because the library looks the function up again when it
  // deinitialises; it then gets null and leaves its class registered.
  host::hide({"classdb_unregister_extension_class"});
  host::unload();
  host::hide({});
  EXPECT_EQ(printed(capture).front(), "deinitialize 3");
  ASSERT_EQ(capture.count(host::LineKind::Error), 1u);
  // The last line, because the levels are run down first and only then are the remaining classes
  // reported.
  EXPECT_EQ(capture.lines().back().text, "unload: class FixtureThing was left registered");
  // The host reports the class and forgets it too, so the next load can register the same name.
  EXPECT_TRUE(host::classes().empty());
}

// Unloading frees the records of the classes no object needs any more (a
// library loaded again and again would grow the host otherwise), but never
// the record of an object that outlived its library: through later loads
// and unloads it still answers its class and is freed by its own library.
TEST_F(LoaderTest, AnObjectThatOutlivesItsLibraryKeepsItsClassThroughLaterReloads) {
  host::Capture capture;  // takes the unloads' lines about the live object
  ASSERT_TRUE(host::load_library(HOST_FIXTURE_LIBRARY));
  void* kept = host::construct("FixtureThing");
  host::unload();  // kept mapped: the object lives
  // Each round registers a class of the same name while kept still belongs to the first one. The
  // round's own object is released at once, so kept is the only one left over.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(host::load_library(HOST_FIXTURE_LIBRARY));
    host::release(host::construct("FixtureThing"));
    host::unload();
  }
  ASSERT_TRUE(host::is_alive(kept));
  EXPECT_EQ(host::class_of(kept), "FixtureThing");
  // Destroying the object runs the library's free callback, which works because the default unload
  // kept the library mapped.
  host::release(kept);
  EXPECT_FALSE(host::is_alive(kept));
  EXPECT_TRUE(host::classes().empty());
}

TEST_F(LoaderTest, LibrariesThatCannotBeLoaded) {
  auto missing = host::load_library("/nonexistent/libnothing.so");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("cannot open"), std::string::npos);
  // This library can be opened but has no such entry, so the error must name the symbol and not
  // the file.
  auto no_entry = host::load_library("libm.so.6");
  ASSERT_FALSE(no_entry);
  EXPECT_NE(no_entry.error().find("zelk_library_init"), std::string::npos);
}

// ---- the main-thread rule ----

TEST(HostThreadDeathTest, OtherThreadsAreStopped) {
  // This style runs the test program afresh for the death check instead of merely forking it,
  // which suits a statement that starts a thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The first thread to use the host becomes its main thread, so this call has to come before the
  // other thread starts.
  api();
  // The message is matched as well, so a process that dies for some other reason does not pass.
  EXPECT_DEATH(std::thread([] { api().variant_new_nil(nullptr); }).join(), "main thread");
}

}  // namespace
}  // namespace hosttest
