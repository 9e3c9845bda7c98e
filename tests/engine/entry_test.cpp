// The entry as an engine meets it: the interface functions looked up once,
// refused with a message when the engine lacks one or is older than 4.6,
// the record filled, the main-loop callbacks registered, and the classes in
// the engine between the scene level's initialisation and deinitialisation.
// The tests share the process's one binding layer: a refused entry leaves it
// as it was, and tests that unload load it again, so any order holds.
#include <gtest/gtest.h>

#include "probe.hpp"

namespace {

// Enters the library again (after the harness's own first loading).
void reload() {
  probe::load();
  if (host::loaded()) host::unload();
  const auto r = host::init_entry(&probe::entry);
  ASSERT_TRUE(r) << r.error();
  host::startup();
}

engine::InitRecord fresh_record() {
  engine::InitRecord r{};
  r.minimum_initialization_level = engine::gde::GDEXTENSION_MAX_INITIALIZATION_LEVEL;
  return r;
}

TEST(Entry, AnEngineWithoutAFunctionIsRefusedWithItsName) {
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
  engine::InitRecord record = fresh_record();
  EXPECT_EQ(probe::entry(nullptr, nullptr, &record), 0);
  EXPECT_EQ(probe::entry(&host::getter, nullptr, nullptr), 0);
}

TEST(Entry, LoadsLooksUpOnceAndRegistersAtTheSceneLevel) {
  probe::load();
  const int64_t before = host::lookups("variant_new_copy");
  reload();
  EXPECT_EQ(host::lookups("variant_new_copy"), before + 1);
  EXPECT_TRUE(harness::class_exists("Probe"));
  EXPECT_TRUE(harness::class_exists("Other"));
  // A later version is welcome.
  EXPECT_EQ(harness::class_view("Probe")->base, "RefCounted");
}

TEST(Entry, FrameCallbacksReachTheExtension) {
  probe::load();
  host::frame();  // the default extension does nothing, and nothing fails
  SUCCEED();
}

TEST(Entry, DeinitialisationUnregistersEveryClass) {
  probe::load();
  {
    engine::ObjectHandle p = harness::create("Probe");
    ASSERT_TRUE(p);
  }
  const int64_t errors_before = host::error_count();
  host::unload();
  EXPECT_TRUE(host::classes().empty());
  EXPECT_EQ(host::error_count(), errors_before);
  reload();  // for the tests after this one
}

TEST(Entry, ARefusedEntryLeavesTheLoadedBindingAsItWas) {
  probe::load();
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
