// The extension frame: the levels register and unregister the classes, the
// entry refuses missing arguments, and every registered method answers both
// call paths with neutral arguments.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/binding.hpp"
#include "extension/extension.hpp"
#include "library.hpp"

namespace {

TEST(Frame, LevelsRegisterAndUnregister) {
  extension_test::load_library();
  EXPECT_TRUE(harness::class_exists("ZelkApp"));
  // Leaving the levels unregisters every class; the engine loading the
  // library again brings them all back.
  host::unload();
  EXPECT_TRUE(host::classes().empty());
  harness::ErrorCapture errors;
  ASSERT_TRUE(host::init_entry(&extension_test::entry));
  host::startup();
  EXPECT_TRUE(errors.lines().empty()) << errors.text();
  EXPECT_EQ(harness::class_names().size(), 11u);
  EXPECT_EQ(harness::class_view("ZelkApp")->methods.size(), 7u);
}

TEST(Frame, EntryRefusesMissingArguments) {
  engine::InitRecord record{};
  EXPECT_FALSE(extension::library_init(nullptr, nullptr, &record));
  EXPECT_FALSE(extension::library_init(&host::getter, nullptr, nullptr));
}

// Calls every registered method of every class through both paths with
// neutral arguments: none may raise a call error.
TEST(Frame, SweepOfEveryMethodThroughBothPaths) {
  extension_test::load_library();
  harness::ErrorCapture errors;
  for (const auto& cls : harness::class_names()) {
    const auto info = harness::class_view(cls);
    for (const auto& m : info->methods) {
      for (auto path : {harness::Path::Variant, harness::Path::Pointer}) {
        SCOPED_TRACE(cls + "." + m.name() +
                     (path == harness::Path::Variant ? " variant" : " pointer"));
        std::vector<engine::Variant> args;
        for (const auto& a : m.args()) args.push_back(harness::neutral_argument(a));
        auto obj = extension_test::create(cls);
        auto r = m.is_static() ? harness::call_static(cls, m.name(), args, path)
                                : extension_test::call(obj, m.name(), args, path);
        EXPECT_TRUE(r.ok()) << engine::call_error_name(r.error.code) << "\n" << errors.text();
        if (!m.result().any && m.result().type != engine::VariantType::Nil &&
            m.result().type != engine::VariantType::Object) {
          EXPECT_EQ(r.value.type(), m.result().type);
        }
      }
    }
  }
  // Only a save without a session says why it saved nothing, once per path.
  EXPECT_EQ(errors.lines(), (std::vector<std::string>{"save_record: no session", "save_record: no session"}));
}

}  // namespace
