// The entry as an engine meets it: the interface functions looked up once,
// refused with a message when the engine lacks one or is older than 4.6,
// the record filled, the main-loop callbacks registered, and the classes in
// the engine between the scene level's initialisation and deinitialisation.
// The tests share the process's one binding layer: each first brings it to
// the state it starts from (loaded or not), so that they pass in any order.
#include <gtest/gtest.h>

#include "engine/thread.hpp"
#include "probe.hpp"

namespace {

engine::InitRecord fresh_record() {
  engine::InitRecord r{};
  r.minimum_initialization_level = engine::gde::GDEXTENSION_MAX_INITIALIZATION_LEVEL;
  return r;
}

// No library in the engine: the entry is met afresh, as at the engine's
// start.
void unloaded() {
  if (host::loaded()) host::unload();
}

// The probe library loaded as the engine loads it, its main loop started.
void loaded() {
  if (host::loaded()) return;
  engine::bind_main_thread();
  const auto r = host::init_entry(&probe::entry);
  ASSERT_TRUE(r) << r.error();
  host::startup();
}

TEST(Entry, AnEngineWithoutAFunctionIsRefusedWithItsName) {
  unloaded();
  host::hide({"variant_call", "classdb_register_extension_class5"});
  host::Capture captured;
  engine::InitRecord record = fresh_record();
  EXPECT_EQ(probe::entry(&host::getter, nullptr, &record), 0);
  host::hide({});
  ASSERT_EQ(captured.count(host::LineKind::Error), 1u);
  const std::string text = captured.lines()[0].text;
  EXPECT_NE(text.find("variant_call"), std::string::npos) << text;
  EXPECT_NE(text.find("classdb_register_extension_class5"), std::string::npos) << text;
  EXPECT_EQ(record.initialize, nullptr);
}

TEST(Entry, AnEngineOlderThan46IsRefused) {
  unloaded();
  host::set_version({4, 5, 1, "stable"});
  host::Capture captured;
  engine::InitRecord record = fresh_record();
  EXPECT_EQ(probe::entry(&host::getter, nullptr, &record), 0);
  host::set_version({});
  ASSERT_EQ(captured.count(host::LineKind::Error), 1u);
  EXPECT_NE(captured.lines()[0].text.find("4.6"), std::string::npos) << captured.lines()[0].text;
  EXPECT_NE(captured.lines()[0].text.find("4.5.1"), std::string::npos) << captured.lines()[0].text;
  EXPECT_EQ(record.initialize, nullptr);
}

TEST(Entry, ANullGetterOrRecordIsRefused) {
  unloaded();
  engine::InitRecord record = fresh_record();
  EXPECT_EQ(probe::entry(nullptr, nullptr, &record), 0);
  EXPECT_EQ(probe::entry(&host::getter, nullptr, nullptr), 0);
}

TEST(Entry, LoadsLooksUpOnceAndRegistersAtTheSceneLevel) {
  unloaded();
  const int64_t before = host::lookups("variant_new_copy");
  loaded();
  EXPECT_EQ(host::lookups("variant_new_copy"), before + 1);
  EXPECT_TRUE(harness::class_exists("Probe"));
  EXPECT_TRUE(harness::class_exists("Other"));
  // A later version is welcome.
  EXPECT_EQ(harness::class_view("Probe")->base, "RefCounted");
}

TEST(Entry, FrameCallbacksReachTheExtension) {
  loaded();
  host::frame();  // the default extension does nothing, and nothing fails
  SUCCEED();
}

TEST(Entry, DeinitialisationUnregistersEveryClass) {
  loaded();
  {
    engine::ObjectHandle p = harness::create("Probe");
    ASSERT_TRUE(p);
  }
  const int64_t errors_before = host::error_count();
  host::unload();
  EXPECT_TRUE(host::classes().empty());
  EXPECT_EQ(host::error_count(), errors_before);
}

TEST(Entry, ARefusedEntryLeavesTheLoadedBindingAsItWas) {
  loaded();
  host::set_version({4, 5, 1, "stable"});
  {
    host::Capture captured;
    engine::InitRecord record = fresh_record();
    EXPECT_EQ(probe::entry(&host::getter, nullptr, &record), 0);
  }
  host::set_version({});
  // Still in the engine, and still calling it.
  const engine::ObjectHandle p = harness::create("Probe");
  const harness::Outcome r = harness::call(p, "echo", {engine::Variant("x")});
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r.value == engine::Variant("x!"));
}

}  // namespace
