// ZelkSunShadow as a script sees it: its method table, the neutral answers
// before any bake, a bake from start to take with its little-endian data, a
// bake that gives no result (and says why), and calls whose arguments do
// not convert.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "extension/sunshadow.hpp"
#include "script.hpp"

namespace {

using namespace shadow_test;

float float_at(const engine::PackedByteArray& bytes, std::size_t k) {
  uint32_t bits = 0;
  for (int b = 0; b < 4; ++b) bits |= static_cast<uint32_t>(bytes[4 * k + b]) << (8 * b);
  return std::bit_cast<float>(bits);
}

// A 33 x 33 grid at step 2 with one spike of 40 at vertex (20, 10).
engine::PackedFloat32Array spike_grid() {
  std::vector<float> h(33 * 33, 0.0f);
  h[10 * 33 + 20] = 40;
  return engine::PackedFloat32Array(std::move(h));
}

TEST(ZelkSunShadow, RegistersTheMethodTable) {
  expect_methods("ZelkSunShadow", {
                                      {"set_heights",
                                       {{"heights", T::PackedFloat32Array}, {"n", T::Int}, {"step", T::Float}},
                                       T::Nil,
                                       1},
                                      {"busy", {}, T::Bool, 5},
                                      {"start",
                                       {{"lx", T::Float}, {"ly", T::Float}, {"lz", T::Float}, {"out_step", T::Float}},
                                       T::Nil,
                                       1},
                                      {"take", {}, T::Bool, 1},
                                      {"n", {}, T::Int, 5},
                                      {"out_step", {}, T::Float, 5},
                                      {"ms", {}, T::Float, 5},
                                      {"data", {}, T::PackedByteArray, 5},
                                  });
}

TEST(ZelkSunShadow, BakesFromStartToTake) {
  const auto s = make("ZelkSunShadow");
  // Before any bake, through both call paths.
  for (Path path : {Path::Variant, Path::Pointer}) {
    EXPECT_EQ(as<int64_t>(invoke(s, "n", {}, path)), 0);
    EXPECT_EQ(as<double>(invoke(s, "out_step", {}, path)), 0.0);
    EXPECT_EQ(as<double>(invoke(s, "ms", {}, path)), 0.0);
    EXPECT_TRUE(as<engine::PackedByteArray>(invoke(s, "data", {}, path)).is_empty());
    EXPECT_FALSE(as<bool>(invoke(s, "busy", {}, path)));
    EXPECT_FALSE(as<bool>(invoke(s, "take", {}, path)));
  }
  // Without heights start does nothing.
  invoke(s, "start", {Variant(1.0), Variant(1.0), Variant(0.0), Variant(2.0)});
  EXPECT_FALSE(as<bool>(invoke(s, "busy")));

  invoke(s, "set_heights", {Variant(spike_grid()), Variant(int64_t{33}), Variant(2.0)});
  // Light along +x rising 0.5 a unit; integer arguments convert to floats.
  invoke(s, "start", {Variant(int64_t{2}), Variant(1.0), Variant(0.0), Variant(int64_t{2})});
  EXPECT_TRUE(as<bool>(invoke(s, "busy")));
  settle();
  EXPECT_TRUE(as<bool>(invoke(s, "busy")));  // finished, not yet taken
  EXPECT_TRUE(as<bool>(invoke(s, "take")));
  EXPECT_FALSE(as<bool>(invoke(s, "take")));
  EXPECT_FALSE(as<bool>(invoke(s, "busy")));

  // extent 64 at out_step 2: 33 cells a side, 8 bytes each.
  ASSERT_EQ(as<int64_t>(invoke(s, "n")), 33);
  EXPECT_EQ(as<double>(invoke(s, "out_step")), 2.0);
  EXPECT_GE(as<double>(invoke(s, "ms")), 0.0);
  const auto data = as<engine::PackedByteArray>(invoke(s, "data"));
  ASSERT_EQ(data.size(), 8u * 33 * 33);
  // Cell (15, 10) lies at (30, 20), ten units before the spike at (40, 20):
  // occluder 40 - 0.5 * 10, width 0.012 * 10 + 1.5.
  const std::size_t k = 2 * (10 * 33 + 15);
  EXPECT_EQ(float_at(data, k), 35.0f);
  EXPECT_EQ(float_at(data, k + 1), static_cast<float>(10 * 0.012 + 1.5));
  EXPECT_EQ(float_at(data, 0), -0.5f * 2);  // the corner's first sample, two units out
  // Far from the spike's row nothing rises above the ground: the defaults.
  const std::size_t far = 2 * (30 * 33 + 32);
  EXPECT_EQ(float_at(data, far), -10000.0f);
  EXPECT_EQ(float_at(data, far + 1), 2.0f);
}

TEST(ZelkSunShadow, ABakeWithoutAResultKeepsThePreviousOne) {
  const auto s = make("ZelkSunShadow");
  invoke(s, "set_heights", {Variant(spike_grid()), Variant(int64_t{33}), Variant(2.0)});
  invoke(s, "start", {Variant(1.0), Variant(1.0), Variant(1.0), Variant(4.0)});
  settle();
  ASSERT_TRUE(as<bool>(invoke(s, "take")));
  const auto before = as<engine::PackedByteArray>(invoke(s, "data"));
  ASSERT_EQ(as<int64_t>(invoke(s, "n")), 17);

  // out_step 0, a buffer shorter than n * n, a negative n: each starts a
  // job that ends without a result, and says why once, as the start.
  struct Case {
    const char* what;
    int64_t n;
    std::size_t values;
    double out_step;
    const char* line;
  };
  const Case cases[] = {
      {"out_step 0", 33, 33 * 33, 0, "ZelkSunShadow.start: output step must be at least 0.0625: 0"},
      {"short heights", 33, 33 * 32, 2, "ZelkSunShadow.start: heights too short for a side of 33: 1056 values"},
      {"negative n", -5, 33 * 33, 2,
       "ZelkSunShadow.start: heights too short for a side of 18446744073709551611: 1089 values"}};
  // Starts the case's bake and waits for it; `take` finds no result. The
  // lines printed meanwhile.
  const auto fail = [&](const Case& c) {
    invoke(s, "set_heights",
           {Variant(engine::PackedFloat32Array(std::vector<float>(c.values, 1.0f))), Variant(c.n), Variant(2.0)});
    invoke(s, "start", {Variant(1.0), Variant(1.0), Variant(1.0), Variant(c.out_step)});
    settle();
    harness::ErrorCapture errors;
    EXPECT_FALSE(as<bool>(invoke(s, "take")));
    return errors.lines();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(fail(c), std::vector<std::string>{c.line});
    EXPECT_FALSE(as<bool>(invoke(s, "busy")));
    EXPECT_EQ(as<int64_t>(invoke(s, "n")), 17);
    EXPECT_TRUE(as<engine::PackedByteArray>(invoke(s, "data")) == before);
    // The first bake again: a bake that arrives ends the run of failures, so
    // that the next case's is said as a first failure, without a count.
    invoke(s, "set_heights", {Variant(spike_grid()), Variant(int64_t{33}), Variant(2.0)});
    invoke(s, "start", {Variant(1.0), Variant(1.0), Variant(1.0), Variant(4.0)});
    settle();
    ASSERT_TRUE(as<bool>(invoke(s, "take")));
    EXPECT_TRUE(as<engine::PackedByteArray>(invoke(s, "data")) == before);
  }
  // The same wrong inputs in a row, with no bake between: each new reason
  // is said, with its count, and a reason said already only on the 4th,
  // 8th, ... failure.
  std::vector<std::string> lines;
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      for (const std::string& line : fail(c)) lines.push_back(line);
    }
  }
  EXPECT_EQ(lines, (std::vector<std::string>{
                       cases[0].line,
                       std::string(cases[1].line) + " (failed 2 times in a row)",
                       std::string(cases[2].line) + " (failed 3 times in a row)",
                       std::string(cases[0].line) + " (failed 4 times in a row)",
                   }));
  // A side below 2 starts nothing at all.
  invoke(s, "set_heights", {Variant(spike_grid()), Variant(int64_t{1}), Variant(2.0)});
  invoke(s, "start", {Variant(1.0), Variant(1.0), Variant(1.0), Variant(2.0)});
  EXPECT_FALSE(as<bool>(invoke(s, "busy")));
}

TEST(ZelkSunShadow, ArgumentsThatDoNotConvertStopTheCall) {
  const auto s = make("ZelkSunShadow");
  const auto wrong_type = extension_test::call(
      s, "set_heights", {Variant(engine::PackedByteArray()), Variant(int64_t{2}), Variant(1.0)});
  EXPECT_EQ(wrong_type.error.code, engine::CallError::Code::InvalidArgument);
  EXPECT_EQ(wrong_type.error.argument, 0);
  const auto too_few = extension_test::call(s, "start", {Variant(1.0), Variant(1.0), Variant(1.0)});
  EXPECT_EQ(too_few.error.code, engine::CallError::Code::TooFewArguments);
  EXPECT_FALSE(as<bool>(invoke(s, "busy")));
}

}  // namespace
