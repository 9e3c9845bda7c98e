// The extension frame: the entry fills the initialisation record, the scene
// level registers the classes and their end unregisters them, every
// registered method answers both call paths with neutral arguments, and the
// shared library exports the entry alone.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/binding.hpp"
#include "extension/extension.hpp"
#include "library.hpp"

namespace {

engine::InterfaceFunction no_function(const char*) { return nullptr; }

TEST(Frame, EntryFillsTheRecordAndLevelsRegisterAndUnregister) {
  extension_test::load_library();
  engine::InitRecord record{};
  int handle = 0;
  ASSERT_TRUE(extension::library_init(&no_function, &handle, &record));
  EXPECT_EQ(record.minimum_level, engine::InitLevel::Scene);
  ASSERT_TRUE(record.initialize && record.deinitialize && record.userdata);
  EXPECT_EQ(engine::library_record().library, &handle);
  EXPECT_EQ(engine::engine_proc_address(), &no_function);

  // Leaving the scene level unregisters; entering it again registers all.
  for (int level = 3; level >= 0; --level)
    record.deinitialize(record.userdata, static_cast<engine::InitLevel>(level));
  EXPECT_FALSE(harness::class_exists("ZelkApp"));
  record.initialize(record.userdata, engine::InitLevel::Core);
  record.initialize(record.userdata, engine::InitLevel::Servers);
  EXPECT_FALSE(harness::class_exists("ZelkApp"));
  harness::ErrorCapture errors;
  record.initialize(record.userdata, engine::InitLevel::Scene);
  record.initialize(record.userdata, engine::InitLevel::Editor);
  EXPECT_TRUE(errors.lines().empty()) << errors.text();
  EXPECT_TRUE(harness::class_exists("ZelkApp"));
  EXPECT_EQ(harness::class_view("ZelkApp")->methods.size(), 7u);
}

TEST(Frame, EntryRefusesMissingArguments) {
  engine::InitRecord record{};
  EXPECT_FALSE(extension::library_init(nullptr, nullptr, &record));
  EXPECT_FALSE(extension::library_init(&no_function, nullptr, nullptr));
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
        SCOPED_TRACE(cls + "." + m->name() +
                     (path == harness::Path::Variant ? " variant" : " pointer"));
        std::vector<engine::Variant> args;
        for (const auto& a : m->args()) args.push_back(harness::neutral_argument(a));
        auto obj = extension_test::create(cls);
        auto r = m->is_static() ? harness::call_static(cls, m->name(), args, path)
                                : extension_test::call(obj, m->name(), args, path);
        EXPECT_TRUE(r.ok()) << engine::call_error_name(r.error.code) << "\n" << errors.text();
        if (!m->result().any && m->result().type != engine::VariantType::Nil &&
            m->result().type != engine::VariantType::Object) {
          EXPECT_EQ(r.value.type(), m->result().type);
        }
      }
    }
  }
  EXPECT_TRUE(errors.lines().empty()) << errors.text();
}

TEST(Frame, SharedLibraryExportsOnlyTheEntry) {
  void* lib = ::dlopen(ZELK_NATIVE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_TRUE(lib) << ::dlerror();
  using Entry = bool (*)(engine::GetProcAddress, engine::LibraryHandle, engine::InitRecord*);
  auto entry = reinterpret_cast<Entry>(::dlsym(lib, "zelk_library_init"));
  ASSERT_TRUE(entry);
  // Every other symbol stays local to the library.
  std::string cmd = std::string("nm -D --defined-only '") + ZELK_NATIVE_LIBRARY + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> nm(::popen(cmd.c_str(), "r"), &::pclose);
  ASSERT_TRUE(nm);
  std::vector<std::string> functions;
  char line[512];
  while (std::fgets(line, sizeof line, nm.get())) {
    std::string l(line);
    if (l.find(" T ") != std::string::npos || l.find(" W ") != std::string::npos)
      functions.push_back(l.substr(l.rfind(' ') + 1));
  }
  EXPECT_EQ(functions, std::vector<std::string>{"zelk_library_init\n"});
  engine::InitRecord record{};
  ASSERT_TRUE(entry(&no_function, lib, &record));
  EXPECT_EQ(record.minimum_level, engine::InitLevel::Scene);
  // The library's own copy of the registry comes up and goes down cleanly.
  for (int level = 0; level <= 3; ++level)
    record.initialize(record.userdata, static_cast<engine::InitLevel>(level));
  for (int level = 3; level >= 0; --level)
    record.deinitialize(record.userdata, static_cast<engine::InitLevel>(level));
  ::dlclose(lib);
}

}  // namespace
