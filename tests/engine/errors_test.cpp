// Errors on the engine's error output name where they arose: the engine
// method being called when there is one, else the printing function, and the
// file and line of the library's code that printed them, by a path relative
// to the project.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "engine/errors.hpp"
#include "probe.hpp"

namespace {

using engine::Variant;
using harness::Path;

// The file as the build names it: relative to the project when its folders
// are mapped away, else whatever absolute path ends so.
void expect_file(const std::string& file, std::string_view relative) {
#ifdef ZELK_FILE_PREFIX_MAPPED
  EXPECT_EQ(file, relative);
#else
  EXPECT_TRUE(file.ends_with(relative)) << file;
#endif
}

const host::Line& only_error(const host::Capture& captured) {
  EXPECT_EQ(captured.count(host::LineKind::Error), 1u) << captured.text();
  static const host::Line none;
  return captured.lines().empty() ? none : captured.lines().front();
}

class Errors : public ::testing::TestWithParam<Path> {
 protected:
  void SetUp() override {
    probe::load();
    obj = harness::create("Probe");
    ASSERT_TRUE(obj);
  }
  engine::ObjectHandle obj;
};

INSTANTIATE_TEST_SUITE_P(BothPaths, Errors, ::testing::Values(Path::Variant, Path::Pointer),
                         [](const auto& info) { return info.param == Path::Variant ? "variant" : "pointer"; });

TEST_P(Errors, NameTheMethodAndTheLibrarysOwnPlace) {
  struct Case {
    const char* method;
    std::vector<Variant> args;
    std::string_view file;  // where the library found the fault
    std::string_view text_start;
  };
  // (Only object arguments reach the library's check by the pointer path:
  // the engine converts the others before, refusing on its own.)
  const Case cases[] = {
      // The argument check, in the binding's template.
      {"hold", {Variant(harness::create("Image"))}, "engine/method_bind.hpp", "Probe.hold: cannot convert"},
      // A fault caught around the body.
      {"fail", {}, "engine/method_bind.hpp", "Probe.fail: fault: broken assumption"},
      // An error the body printed itself: its own file.
      {"complain", {}, "tests/engine/probe.hpp", "complaint"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    host::Capture captured;
    (void)harness::call(obj, c.method, c.args, GetParam());
    const host::Line& line = only_error(captured);
    EXPECT_EQ(line.function, std::string("Probe.") + c.method);
    expect_file(line.file, c.file);
    EXPECT_GT(line.line, 0);
    EXPECT_EQ(line.text.substr(0, c.text_start.size()), c.text_start);
  }
}

TEST_P(Errors, CallsInsideACallNameTheInnerMethodAndThenTheOuterAgain) {
  // The body calls update on its own bound object (refused, naming update),
  // then prints an error of its own, which names the outer method again.
  host::Capture captured;
  ASSERT_TRUE(harness::call(obj, "reenter_then_complain", {}, GetParam()).ok());
  ASSERT_EQ(captured.count(host::LineKind::Error), 2u) << captured.text();
  EXPECT_EQ(captured.lines()[0].function, "Probe.update");
  EXPECT_EQ(captured.lines()[1].function, "Probe.reenter_then_complain");
  EXPECT_EQ(captured.lines()[1].text, "after the inner call");
  expect_file(captured.lines()[1].file, "tests/engine/probe.cpp");
}

TEST(ErrorsOutsideCalls, NameThePrintingFunctionAndItsPlace) {
  probe::load();
  host::Capture captured;
  const int line = __LINE__ + 1;
  engine::print_error("outside");
  engine::print_warning("careful");
  ASSERT_EQ(captured.lines().size(), 2u);
  for (const host::Line& l : captured.lines()) {
    EXPECT_NE(l.function.find("NameThePrintingFunctionAndItsPlace"), std::string::npos) << l.function;
    EXPECT_EQ(l.function.find('('), std::string::npos) << "the name alone: " << l.function;
    expect_file(l.file, "tests/engine/errors_test.cpp");
  }
  EXPECT_EQ(captured.lines()[0].line, line);
  EXPECT_EQ(captured.lines()[1].line, line + 1);
  EXPECT_EQ(captured.lines()[1].kind, host::LineKind::Warning);
  // An explicit function wins; texts longer than the stack keeps stay whole.
  captured.clear();
  const std::string long_text(5000, 'y');
  engine::print_error_in("Somewhere.else", long_text);
  ASSERT_EQ(captured.lines().size(), 1u);
  EXPECT_EQ(captured.lines()[0].function, "Somewhere.else");
  EXPECT_EQ(captured.lines()[0].text, long_text);
}

}  // namespace
