// The Node plumbing that the oracle tests stand on: how values are compared
// and encoded, that arguments and bytes reach node intact, and that a failed
// run is reported rather than read as an answer.
#include "tests/support/node_oracle.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace test_support;

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(SameBits, NaNsMatchZerosBySignOthersByBits) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A NaN with its sign bit set and 0x123 in its low bits, so the match with the plain quiet NaN
  // has to come from the isnan branch of same_bits, not from the bit patterns.
  const double other_nan = std::bit_cast<double>(uint64_t{0xfff8000000000123});
  struct Case {
    double a, b;
    bool same;
  };
  const Case cases[] = {
      {nan, other_nan, true}, {nan, nan, true},     {nan, 0.0, false},          {0.0, nan, false},
      {0.0, -0.0, false},     {-0.0, -0.0, true},   {1.0, 1.0, true},           {1.0, std::nextafter(1.0, 2.0), false},
      {kInf, kInf, true},     {kInf, -kInf, false}, {5e-324, 5e-324, true},
  };
  for (const Case& c : cases) EXPECT_EQ(same_bits(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

TEST(HexBits, WritesSixteenDigitsAndReadsThemBack) {
  // Sign 0, biased exponent 1023 (0x3ff) and a zero fraction; hex_bits takes the top four bits
  // first, so the exponent leads.
  EXPECT_EQ(hex_bits(1.0), "3ff0000000000000");
  EXPECT_EQ(hex_bits(-0.0), "8000000000000000");
  // The smallest subnormal has just its lowest bit set, which lands in the last digit.
  EXPECT_EQ(hex_bits(5e-324), "0000000000000001");
  EXPECT_EQ(hex_bits(-kInf), "fff0000000000000");
  for (double d : {0.0, -0.0, 0.1, -1e300, 5e-324, kInf}) {
    const auto back = parse_hex_bits(hex_bits(d));
    ASSERT_TRUE(back);
    EXPECT_TRUE(same_bits(*back, d)) << d;
  }
  EXPECT_EQ(parse_hex_bits("3FF0000000000000"), 1.0);
  // The first three have 0, 15 and 17 characters and fail the length check; the last two have 16,
  // so hex_digit has to reject the 'g' and the space.
  for (const char* bad : {"", "3ff000000000000", "3ff00000000000000", "3ff000000000000g", "3ff0 00000000000"})
    EXPECT_FALSE(parse_hex_bits(bad)) << '"' << bad << '"';
}

TEST(Hex, EveryByteRoundTripsAndBadTextIsReported) {
  std::string all;
  // Values from 128 up are negative where char is signed; to_hex reads them as unsigned char,
  // which keeps its table index within 0 to 15.
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  const std::string text = to_hex(all);
  ASSERT_EQ(text.size(), 512u);
  EXPECT_EQ(text.substr(0, 6), "000102");
  // Offset 506 is 2 * 253, the start of the last three bytes.
  EXPECT_EQ(text.substr(506), "fdfeff");
  const std::vector<uint8_t> back = from_hex(text);
  EXPECT_EQ(std::string(back.begin(), back.end()), all);
  EXPECT_EQ(from_hex("ABcd"), (std::vector<uint8_t>{0xab, 0xcd}));
  EXPECT_TRUE(from_hex("").empty());

  std::vector<uint8_t> partial;
  // The macro catches the failure from_hex adds, so this test still passes. The pair at 0 gives 1,
  // the pair at 2 stops the decoding, and "02" is not reached.
  EXPECT_NONFATAL_FAILURE(partial = from_hex("01zz02"), "not hex at 2");
  EXPECT_EQ(partial, std::vector<uint8_t>{1});
  // "ab" is decoded first; the lone "c" is noticed after the loop, by the length check.
  EXPECT_NONFATAL_FAILURE(partial = from_hex("abc"), "odd number of hex digits");
}

TEST(Split, KeepsEmptyPieces) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(split("", ','), V{""});
  EXPECT_EQ(split("a", ','), V{"a"});
  // After the last comma the start equals the size, which substr accepts, giving the final empty
  // piece. The outer parentheses keep the macro from splitting its arguments at the commas in the
  // braces.
  EXPECT_EQ(split("a,,b,", ','), (V{"a", "", "b", ""}));
  EXPECT_EQ(split(",", ','), (V{"", ""}));
}

TEST(Doubles, PackAndUnpackDropATrailingPartialDouble) {
  const std::vector<double> v = {1.5, -0.0, kInf};
  std::string bytes = pack_doubles(v);
  ASSERT_EQ(bytes.size(), 24u);
  // 27 bytes / 8 gives 3 whole doubles, leaving these three bytes out.
  bytes += "xyz";
  const std::vector<double> back = unpack_doubles(bytes);
  ASSERT_EQ(back.size(), 3u);
  for (std::size_t i = 0; i < v.size(); ++i) EXPECT_TRUE(same_bits(back[i], v[i]));
  EXPECT_TRUE(unpack_doubles("").empty());
}

TEST(ShellQuote, QuotesSurviveTheShell) {
  EXPECT_EQ(shell_quote("plain"), "'plain'");
  // The quote is closed, an escaped quote added, and the quote opened again.
  EXPECT_EQ(shell_quote("it's"), "'it'\\''s'");
  EXPECT_EQ(shell_quote(""), "''");
}

TEST(TempDir, IsPrivateAndGoesWithEverythingInIt) {
  std::filesystem::path where;
  {
    const TempDir dir("support_test");
    where = dir.path();
    ASSERT_TRUE(std::filesystem::is_directory(where));
    EXPECT_EQ(where.filename().string().rfind("zelk_support_test_", 0), 0u) << where;
    const TempDir other("support_test");
    EXPECT_NE(other.path(), where);
    // The explicit length keeps the bytes after the NUL, which would otherwise end the string.
    const std::string bytes("a\0b\xff", 4);
    EXPECT_EQ(dir.write("f.bin", bytes), dir / "f.bin");
    EXPECT_EQ(dir.read("f.bin"), bytes);
    EXPECT_EQ(dir.read("missing"), "");
    std::filesystem::create_directories(dir / "sub");
    dir.write("sub/g", "x");
  }
  EXPECT_FALSE(std::filesystem::exists(where));
}

class RunNode : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping here keeps the test bodies from running, where run_in would report the absent node
    // as a failure.
    if (find_node().empty()) GTEST_SKIP() << "node not found";
  }
  // A script file holding `source`.
  std::string script(const std::string& source) const { return dir_.write("t.js", source).string(); }

  // script() writes to the same t.js here, so a second script in one test replaces the first.
  TempDir dir_{"support_test"};
};

TEST_F(RunNode, ArgumentsAndInputArriveIntact) {
  const std::string s = script(
      "const input = require('fs').readFileSync(0);\n"
      "process.stdout.write(JSON.stringify(process.argv.slice(2)) + '|' + input.toString('hex'));\n");
  // Five bytes starting with NUL, so the length must be given; the script echoes them in hex to
  // keep the expected text printable.
  const std::string input("\x00\x01 \n\xff", 5);
  const NodeRun run = run_node(s, {"a b", "it's", "$HOME", "", "*"}, input);
  ASSERT_TRUE(run);
  EXPECT_EQ(run.output, R"(["a b","it's","$HOME","","*"]|0001200aff)");
  // No input: an empty standard input, not the test's own.
  const NodeRun none = run_node(s, {});
  ASSERT_TRUE(none);
  EXPECT_EQ(none.output, "[]|");
}

TEST_F(RunNode, AFailedRunIsATestFailureWithItsStatus) {
  const std::string s = script("process.stdout.write('partial'); process.exit(3);\n");
  NodeRun run;
  EXPECT_NONFATAL_FAILURE(run = run_node(s, {}), "exit status 3");
  EXPECT_FALSE(run);
  EXPECT_EQ(run.output, "partial");
  // Node itself starts and then exits with 1 for the absent script, unlike the 127 of an absent
  // program.
  EXPECT_NONFATAL_FAILURE(run = run_node((dir_ / "no_such.js").string(), {}), "exit status 1");
  EXPECT_FALSE(run);
  const std::string killed = script("process.kill(process.pid, 'SIGKILL');\n");
  // run_program gives 128 + 9 = 137, and describe_status takes the 128 off again.
  EXPECT_NONFATAL_FAILURE(run = run_node(killed, {}), "killed by signal 9");
  EXPECT_FALSE(run);
}

TEST_F(RunNode, FilesAndDoublesGoThroughInAndOut) {
  // The script also writes to standard output, to show that run_node_files returns what OUT holds
  // instead.
  const std::string s = script(
      "const fs = require('fs');\n"
      "const [mode, inPath, outPath] = process.argv.slice(2);\n"
      "const a = new Float64Array(new Uint8Array(fs.readFileSync(inPath)).buffer);\n"
      "const r = mode === 'neg' ? a.map((x) => -x) : a.map((x) => x / 0);\n"
      "fs.writeFileSync(outPath, new Uint8Array(r.buffer));\n"
      "process.stdout.write('not the output');\n");
  const std::vector<double> in = {1.0, 0.0, -2.5, kInf};
  const std::vector<double> neg = run_node_doubles(s, "neg", in);
  const std::vector<double> want = {-1.0, -0.0, 2.5, -kInf};
  ASSERT_EQ(neg.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_TRUE(same_bits(neg[i], want[i])) << i;
  const std::vector<double> div = run_node_doubles(s, "div", in);
  ASSERT_EQ(div.size(), 4u);
  // 0 / 0 is NaN, while -2.5 / 0 is negative infinity.
  EXPECT_TRUE(std::isnan(div[1]));
  EXPECT_TRUE(same_bits(div[2], -kInf));

  const NodeRun raw = run_node_files(s, {"neg"}, "");
  // An absent OUT would also read as empty, so the run's success has to be checked separately.
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw.output, "");
}

}  // namespace
