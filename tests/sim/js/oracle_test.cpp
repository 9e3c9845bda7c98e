// Compares the js numerics with the JavaScript engine itself, bit for bit, on
// a large deterministic set of inputs: random bit patterns, the ranges each
// routine branches on, every threshold and its neighbours, special values and
// generated number texts. All cases go to Node in one batch.
//
// With ZELK_JS_WRITE_GOLDEN=path set, a small sample of the cases with Node's
// answers is written there (the committed golden.txt comes from this).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/sim/js/cases.hpp"
#include "tests/support/node_oracle.hpp"

namespace {

using js_test::hex64;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A double from its two 32-bit halves (to place threshold inputs).
double from_words(uint32_t hi, uint32_t lo) {
  // The high half is widened before the shift, since shifting a 32-bit value by 32 would be
  // undefined. from_words(0x3FF00000, 0) gives 1.0.
  return std::bit_cast<double>((static_cast<uint64_t>(hi) << 32) | lo);
}

// One line of text is the whole case: Node receives it unchanged, js_test::answer evaluates the
// same string, and the word before the first space names the operation.
struct Case {
  std::string line;
  bool core;  // a special or threshold case, always kept in the golden sample
};

// Builds the case list from one random stream with a fixed seed. Every helper that draws advances
// that stream, so adding, removing or reordering a draw changes all random cases after it. The
// standard leaves the distributions' exact output open, so another standard library may give a
// different set; the test still holds, because both sides answer the set made in the same run.
class Gen {
 public:
  std::vector<Case> cases;
  std::mt19937_64 rng{20240611};

  // Takes any 64-bit pattern as a double, so NaNs, infinities and subnormals occur and the
  // exponents are spread evenly. Only about 2 percent of the draws have a magnitude between 2^-28
  // and 2^10, which is why the generators add narrower ranges.
  double bits() { return std::bit_cast<double>(rng()); }
  double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); }
  int64_t integer(int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); }
  bool coin() { return (rng() & 1) != 0; }
  // Random mantissa, exponent uniform in [lo, hi], random sign.
  double logu(int lo, int hi) {
    // The shift leaves 52 random bits, so m lies in [1, 2) and is exact.
    const double m = 1.0 + static_cast<double>(rng() >> 12) * 0x1p-52;
    // Below exponent -1022 the result is subnormal and ldexp rounds it: at -1074 only one or two
    // times the smallest double can come out. The upper bound may be 1023 at most, or the value
    // becomes infinite.
    const double v = std::ldexp(m, static_cast<int>(integer(lo, hi)));
    return coin() ? -v : v;
  }
  // Moves x by k representable doubles, up for positive k and down for negative; just one of the
  // loops runs. Zero is crossed normally, so step(0.0, -1) is the smallest negative subnormal, and
  // a NaN stays NaN.
  static double step(double x, int k) {
    for (; k > 0; --k) x = std::nextafter(x, kInf);
    for (; k < 0; ++k) x = std::nextafter(x, -kInf);
    return x;
  }

  // Arguments are written with hex64 and not as decimals, so neither side has to parse a decimal
  // number before the operation under test.
  void one(const char* op, double a, bool core = false) { cases.push_back({std::string(op) + " " + hex64(a), core}); }
  void two(const char* op, double a, double b, bool core = false) {
    cases.push_back({std::string(op) + " " + hex64(a) + " " + hex64(b), core});
  }
  void fixed(double a, unsigned d, bool core = false) {
    cases.push_back({"fixed " + hex64(a) + " " + std::to_string(d), core});
  }
  // The text is written as hex bytes because it may itself contain spaces and line feeds, which
  // would break the format of one case per line with fields split by spaces.
  void num(std::string_view s, bool core = false) { cases.push_back({"num " + js_test::hex_bytes(s), core}); }

  // x and its neighbours within `k` ulps, both signs.
  void around(const char* op, double x, int k = 2, bool core = true) {
    // Adds 2 * (2k + 1) cases, so the default k of 2 gives ten.
    for (int i = -k; i <= k; ++i) {
      one(op, step(x, i), core);
      one(op, -step(x, i), core);
    }
  }
  // The doubles at the edges of a high-word threshold: the first and last
  // doubles with that high word and their neighbours.
  void threshold(const char* op, uint32_t hw) {
    // One step below first falls in the previous high word and one step above last falls in the
    // next, so a comparison on the high word is tried on both sides of each edge. That makes
    // twelve cases, all core.
    const double first = from_words(hw, 0);
    const double last = from_words(hw, 0xFFFFFFFF);
    around(op, first, 1);
    around(op, last, 1);
  }
};

}  // namespace

namespace {

// The order matters: callers mark a pair as core by index. The first six entries are the zeros,
// the infinities, NaN and 1; the first ten add -1, 0.5, -0.5 and 2. Put new values at the end, or
// the golden sample changes.
const std::vector<double>& specials() {
  static const std::vector<double> v = {
      0.0, -0.0, kInf, -kInf, kNaN, 1.0, -1.0, 0.5, -0.5, 2.0, -2.0, 3.0, -3.0, 0.25, 1.5, 10.0, 1e-300, 1e300,
      std::numeric_limits<double>::denorm_min(), -std::numeric_limits<double>::denorm_min(),
      std::numeric_limits<double>::min(), std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
      M_PI, -M_PI, M_PI_2, M_PI_4, 1.0 / 3.0, 2147483648.0, 4294967296.0, 9007199254740992.0};
  return v;
}

void gen_trig(Gen& g) {
  const char* ops[] = {"sin", "cos"};
  constexpr double kLimit = 1647100.0;
  auto both = [&](double x, bool core = false) {
    for (const char* op : ops) g.one(op, x, core);
  };
  for (double s : specials()) {
    // Written as a negated comparison so that NaN passes, since comparing with NaN is false.
    // Infinities are held back here and added below.
    if (!(std::fabs(s) >= kLimit)) both(s, true);
  }
  both(kInf, true), both(-kInf, true), both(kNaN, true);
  // The counter moves only when a value is accepted, so exactly 25000 inputs are used. NaN fails
  // the comparison and is drawn again.
  for (int i = 0; i < 25000;) {
    const double x = g.bits();
    if (std::fabs(x) < kLimit) both(x), ++i;
  }
  for (int i = 0; i < 30000; ++i) both(g.uniform(-kLimit, kLimit));
  for (int i = 0; i < 20000; ++i) both(g.logu(-1074, 20));
  for (int i = 0; i < 20000; ++i) both(g.uniform(-10, 10));
  // Near multiples of pi/2, where the reduction cancels and needs its second
  // and third rounds.
  for (int n = 1; n <= 64; ++n) {
    const double x = n * M_PI_2;
    // The core flag covers only the positive inputs of the first eight multiples; the negated ones
    // use the default and are merely sampled.
    for (int k = -2; k <= 2; ++k) both(Gen::step(x, k), n <= 8), both(-Gen::step(x, k));
  }
  for (int i = 0; i < 20000; ++i) {
    // The product n * M_PI_2 is itself rounded, and the extra step of up to three doubles varies
    // how closely the input sits to the true multiple.
    const double n = static_cast<double>(g.integer(1, 1048575));
    const double x = Gen::step(n * M_PI_2, static_cast<int>(g.integer(-3, 3)));
    if (x < kLimit) both(g.coin() ? x : -x);
  }
  for (const char* op : ops) {
    for (uint32_t hw : {0x3E400000u, 0x3FD33333u, 0x3FE90000u, 0x3FE921FBu, 0x4002D97Cu, 0x3FF921FBu, 0x400921FBu})
      g.threshold(op, hw);
    g.around(op, std::nextafter(kLimit, 0.0), 3);
    g.around(op, 2.356194490192345, 2);
  }
}

void gen_atan(Gen& g) {
  for (double s : specials()) g.one("atan", s, true);
  // The last word, 0x7FF00000, starts at infinity, so its neighbours include the largest finite
  // double, while its other end is a NaN.
  for (uint32_t hw : {0x44100000u, 0x3FDC0000u, 0x3E400000u, 0x3FE60000u, 0x3FF30000u, 0x40038000u, 0x7FF00000u})
    g.threshold("atan", hw);
  for (int i = 0; i < 30000; ++i) g.one("atan", g.bits());
  for (int i = 0; i < 30000; ++i) g.one("atan", g.logu(-1074, 70));
  for (int i = 0; i < 40000; ++i) g.one("atan", g.uniform(-3, 3));
}

void gen_atan2(Gen& g) {
  // Runs all ordered pairs, because swapping the arguments of atan2 changes the answer. With 31
  // special values that is 961 cases, of which the first ten by ten are core.
  for (size_t i = 0; i < specials().size(); ++i)
    for (size_t j = 0; j < specials().size(); ++j) g.two("atan2", specials()[i], specials()[j], i < 10 && j < 10);
  for (int i = 0; i < 30000; ++i) g.two("atan2", g.bits(), g.bits());
  for (int i = 0; i < 30000; ++i) g.two("atan2", g.logu(-1074, 1023), g.logu(-1074, 1023));
  for (int i = 0; i < 25000; ++i) g.two("atan2", g.uniform(-10, 10), g.uniform(-10, 10));
  // Exponent differences around the +-60 cut-offs.
  for (int i = 0; i < 20000; ++i) {
    const double x = g.logu(-900, 900);
    const int d = static_cast<int>(g.integer(-63, 63));
    // logu(0, 0) gives a signed factor with magnitude in [1, 2), so the exponent of y differs from
    // that of x by d or d + 1. With x below 2^901 and d at most 63, y cannot overflow.
    const double y = g.logu(0, 0) * std::ldexp(std::fabs(x), d);
    g.two("atan2", y, x);
  }
  for (int i = 0; i < 2000; ++i) g.two("atan2", g.logu(-50, 50), 1.0);
}

void gen_exp(Gen& g) {
  // exp overflows to infinity just above the first value and underflows to zero just below the
  // second, so the neighbours taken further down fall on both sides of each change.
  const double o_threshold = 709.782712893384;
  const double u_threshold = -745.1332191019411;
  for (const char* op : {"exp", "expm1"}) {
    for (double s : specials()) g.one(op, s, true);
    for (int i = 0; i < 20000; ++i) g.one(op, g.bits());
    // Covers the span in which exp is neither infinite nor zero, with a small margin at both ends.
    // Random bit patterns rarely land here.
    for (int i = 0; i < 40000; ++i) g.one(op, g.uniform(-746, 710));
    // Reaches down to 2^-70, where exp rounds to 1 while expm1 must still return a value close to
    // its argument.
    for (int i = 0; i < 20000; ++i) g.one(op, g.logu(-70, 6));
    for (int i = 0; i < 10000; ++i) g.one(op, g.uniform(-40, 40));
    // Reduction boundaries: (k + 1/2) ln2, where k changes.
    for (int i = 0; i < 10000; ++i) {
      // This range of k gives arguments from about -748 to 714, a little past both ends of exp's
      // range. For k = 0 the input is near 0.3466, half of ln2.
      const double k = static_cast<double>(g.integer(-1080, 1030));
      g.one(op, Gen::step((k + 0.5) * M_LN2, static_cast<int>(g.integer(-2, 2))));
    }
    g.around(op, o_threshold, 3);
    g.around(op, u_threshold, 3);
    g.around(op, 1.0, 3);
    g.around(op, -0.25, 2);
    for (uint32_t hw : {0x40862E42u, 0x3FD62E42u, 0x3FF0A2B2u, 0x3E300000u, 0x3C900000u, 0x4043687Au})
      g.threshold(op, hw);
    // around also adds the negated inputs, so each k listed here is tested as -k too.
    for (double k : {1.0, 2.0, 19.0, 20.0, 21.0, 55.0, 56.0, 57.0, 1021.0, 1022.0, 1023.0, 1024.0})
      g.around(op, k * M_LN2, 2), g.around(op, (k + 0.5) * M_LN2, 2);
  }
  // Subnormal results of exp.
  for (int i = 0; i < 10000; ++i) g.one("exp", g.uniform(-745.2, -708.3));
}

void gen_tanh(Gen& g) {
  for (const char* op : {"tanh", "mtanh"}) {
    for (double s : specials()) g.one(op, s, true);
    for (uint32_t hw : {0x40360000u, 0x3E300000u, 0x3FF00000u}) g.threshold(op, hw);
    // tanh rounds to 1 or -1 once the magnitude passes about 19, so this range takes in both the
    // curve and the flat ends.
    for (int i = 0; i < 40000; ++i) g.one(op, g.uniform(-25, 25));
    for (int i = 0; i < 40000; ++i) g.one(op, g.logu(-60, 6));
    for (int i = 0; i < 20000; ++i) g.one(op, g.bits());
  }
}

void gen_pow(Gen& g) {
  // A copy, extended only at the end, so that the first ten entries, and with them the core pairs,
  // stay those of specials().
  std::vector<double> sp = specials();
  // Whole, odd and fractional exponents are mixed because they decide the outcome for a negative
  // base: (-2)^-7 is negative, (-2)^4 is positive and (-2)^(1/3) is NaN.
  for (double v : {0.5000000000000001, 0.9999999999999999, 1.0000000000000002, -0.5, 4.0, 1.0 / 3.0, -1.0 / 3.0, 53.0,
                   -7.0, 1024.0, -1075.0, 1e10, 9007199254740993.0, 2147483649.0, 18446744073709551616.0 * 2})
    sp.push_back(v);
  for (size_t i = 0; i < sp.size(); ++i)
    for (size_t j = 0; j < sp.size(); ++j) g.two("pow", sp[i], sp[j], i < 10 && j < 10);
  // Ordinary inputs where the engine's 2^z step rounds differently from the
  // textbook fdlibm routine (it leaves out the correction for rounding the
  // reduced argument): kept in the golden sample so the offline test sees them.
  const double rounding[][2] = {
      {0.2860418153531812, 0.25},           {2.0, -0.36612335598746726},
      {2.5186532015893537, 13.817412511480001}, {-14.87532072855287, -244.0},
      {-9.6006467073256569, 165.0},         {0.99999999988364174, 1961377292.6541109},
      {3.3842210039053846, -582.0436556258187}, {8.1377111029280051, 338.30831241748058},
  };
  for (const auto& [x, y] : rounding) g.two("pow", x, y, true);
  for (int i = 0; i < 20000; ++i) g.two("pow", g.bits(), g.bits());
  // The base is made positive because a negative base with a fractional exponent only gives NaN.
  // The loop with whole exponents below covers negative bases.
  for (int i = 0; i < 20000; ++i) g.two("pow", std::fabs(g.logu(-1074, 1023)), g.uniform(-50, 50));
  for (int i = 0; i < 20000; ++i) g.two("pow", g.uniform(0, 10), g.uniform(-400, 400));
  for (int i = 0; i < 10000; ++i) g.two("pow", g.uniform(-20, 20), static_cast<double>(g.integer(-300, 300)));
  for (int i = 0; i < 5000; ++i) g.two("pow", g.logu(-1074, -1023), g.uniform(-2, 2));  // subnormal x
  // x close to one with |y| beyond 2^31 (the series path) and beyond 2^64.
  for (int i = 0; i < 10000; ++i) {
    // The offset is a whole multiple of 2^-52, so the sum is exact. It ranges from 2^-52, giving
    // 1.0000000000000002, up to 2^-9, and an offset of zero gives x = 1 itself.
    const double x = 1.0 + static_cast<double>(g.integer(-4096, 4096)) * std::ldexp(1.0, -static_cast<int>(g.integer(21, 52)));
    g.two("pow", g.coin() ? x : -x, g.logu(31, 66));
  }
  // Results at the overflow and underflow edges and in the subnormal range.
  for (int i = 0; i < 25000; ++i) {
    double x = std::fabs(g.logu(-20, 20));
    // log2(1) is zero and would make the division below meaningless, so the round is dropped
    // without a replacement.
    if (x == 1.0) continue;
    // The target is the base-2 logarithm of the wanted result: near 1024 for overflow, near -1075
    // for underflow to zero, or anywhere in the subnormal range. Dividing by log2(x) gives the
    // exponent that reaches it: for x = 4 and target 1024, y is 512.
    const double target = i % 3 == 0 ? g.uniform(1023.5, 1024.5) : i % 3 == 1 ? g.uniform(-1075.5, -1074.5)
                                                                             : g.uniform(-1075, -1021);
    double y = target / std::log2(x);
    if (i % 7 == 0) {
      // Every seventh case gets a whole, odd y: 511.6 becomes 512 and then 513. This moves the
      // result's exponent off the target by up to 1.5 times |log2(x)|, so these cases are spread
      // more widely around the edge.
      y = std::round(y);
      if (std::fmod(y, 2.0) == 0) y += 1;
      x = -x;  // odd power of a negative base
    }
    g.two("pow", x, y);
  }
}

void gen_hypot(Gen& g) {
  for (size_t i = 0; i < specials().size(); ++i)
    for (size_t j = 0; j < specials().size(); ++j) g.two("hypot", specials()[i], specials()[j], i < 10 && j < 10);
  for (int i = 0; i < 25000; ++i) g.two("hypot", g.bits(), g.bits());
  // Squares overflow from 2^512 upwards and vanish for very small inputs, so these exponents need
  // the scaling inside hypot. The two sizes usually lie so far apart that the smaller one hardly
  // counts.
  for (int i = 0; i < 30000; ++i) g.two("hypot", g.logu(-1074, 1023), g.logu(-1074, 1023));
  for (int i = 0; i < 30000; ++i) g.two("hypot", g.uniform(-100, 100), g.uniform(-100, 100));
  for (int i = 0; i < 15000; ++i) {
    const double a = g.logu(-500, 500);
    // Keeps the two sizes within ten percent of each other, so both contribute to the sum.
    g.two("hypot", a, a * g.uniform(0.9, 1.1));
  }
}

void gen_conversions(Gen& g) {
  for (const char* op : {"round", "int32"}) {
    for (double s : specials()) g.one(op, s, true);
    for (int i = 0; i < 20000; ++i) g.one(op, g.bits());
    for (int i = 0; i < 20000; ++i) g.one(op, g.uniform(-1e6, 1e6));
    for (int i = 0; i < 20000; ++i) g.one(op, g.logu(-30, 80));
    // Ties and the doubles right beside them. JavaScript rounds a tie upwards, so -2.5 becomes -2,
    // where std::round would give -3.
    for (int i = 0; i < 20000; ++i) g.one(op, Gen::step(static_cast<double>(g.integer(-1000000, 1000000)) + 0.5,
                                                        static_cast<int>(g.integer(-1, 1))));
    for (double base : {0.5, 1.5, 2147483647.0, 2147483648.0, 4294967295.0, 4294967296.0, 4503599627370496.0,
                        9007199254740992.0, 9223372036854775808.0, 18446744073709551616.0, 1e20}) {
      // For the largest bases a small d is lost in rounding, as 2^64 + 3 is 2^64 again. Those
      // cases are repeated, and their real neighbours come from the steps inside around.
      for (int d = -3; d <= 3; ++d) {
        g.around(op, base + d, 2, d == 0);
        g.around(op, base + d + 0.5, 1, d == 0);
      }
    }
    for (int i = 0; i < 20000; ++i) {
      const double base = std::ldexp(1.0, static_cast<int>(g.integer(30, 64)));
      g.one(op, (g.coin() ? 1 : -1) * (base + static_cast<double>(g.integer(-5000, 5000)) + g.uniform(0, 1)));
    }
  }
  // The special pairs matter most here: JavaScript returns NaN if either argument is NaN and
  // orders -0 below +0, which a plain comparison does not do.
  for (const char* op : {"min", "max"}) {
    for (size_t i = 0; i < specials().size(); ++i)
      for (size_t j = 0; j < specials().size(); ++j) g.two(op, specials()[i], specials()[j], i < 6 && j < 6);
    for (int i = 0; i < 3000; ++i) g.two(op, g.uniform(-5, 5), g.uniform(-5, 5));
  }
}

void gen_str(Gen& g) {
  for (double s : specials()) g.one("str", s, true);
  for (double v : {0.1 + 0.2, 1e21, 1e-7, 1.5e-7, 0.000001, 5e-324, 1.7976931348623157e308, -1.5, 123.456,
                   562949953421312.25, 562949953421312.75, 9007199254740994.0, 1e20, -42.0})
    g.one("str", v, true);
  for (int i = 0; i < 30000; ++i) g.one("str", g.bits());
  for (int i = 0; i < 20000; ++i) g.one("str", g.logu(-1074, 1023));
  for (int i = 0; i < 20000; ++i) {
    const int d = static_cast<int>(g.integer(0, 12));
    // Gives numbers with a short decimal form, such as 12345 / 10^2 = 123.45, which random bit
    // patterns hardly ever produce.
    g.one("str", static_cast<double>(g.integer(-100000000, 100000000)) / std::pow(10.0, d));
  }
  // The exponents run past both ends on purpose: pow gives 0 at the bottom and infinity at the
  // top, and the steps lead back to the smallest and largest doubles. The core ones are where the
  // notation changes, between 1e-7 and 1e-6 and between 1e20 and 1e21.
  for (int e = -330; e <= 310; ++e) {
    const double p = std::pow(10.0, e);
    for (int k = -2; k <= 2; ++k) g.one("str", Gen::step(p, k), e == 21 || e == -6 || e == -7 || e == 20);
  }
  for (int i = 0; i < 10000; ++i) {
    // Doubles above 2^53 are at least 2 apart, so the shortest digits may have to be filled up
    // with zeros. The largest products pass 1e21 and switch to exponent form.
    const double b = 9007199254740992.0 * (g.coin() ? 1 : g.integer(2, 1 << 20));
    g.one("str", Gen::step(b, static_cast<int>(g.integer(-100, 100))));
  }
  // Halfway cases of the shortest digits: 2^e plus quarters.
  for (int i = 0; i < 10000; ++i) {
    const int e = static_cast<int>(g.integer(40, 60));
    // One unit of the second term equals the spacing of doubles just above 2^e, so the sum is
    // exact: the integer drawn is the number of steps above 2^e.
    const double v = std::ldexp(1.0, e) + std::ldexp(static_cast<double>(g.integer(0, 1 << 20)), e - 52);
    g.one("str", v);
  }
  for (int i = 0; i < 10000; ++i) g.one("str", g.uniform(-1e22, 1e22));
}

void gen_fixed(Gen& g) {
  // toFixed accepts 0 to 100 digits, hence both ends in the list below. From 1e21 on it returns
  // the ordinary number text instead of fixed digits.
  for (double s : {0.0, -0.0, kInf, -kInf, kNaN, 1.005, 1.45, 0.5, 2.5, -2.5, 9.96, -0.04, 1e21, -1e21, 999.995,
                   0.05, 9.95, 1e-7, 5e-324, 999999999999999999999.0, 1e20, 0.125, -0.125})
    for (unsigned d : {0u, 1u, 2u, 3u, 20u, 100u}) g.fixed(s, d, true);
  for (int i = 0; i < 30000; ++i) g.fixed(g.uniform(-1000, 1000), static_cast<unsigned>(g.integer(0, 5)));
  for (int i = 0; i < 20000; ++i) {
    // Decimal halves such as x.xx5, stored just above or below the tie.
    const int d = static_cast<int>(g.integer(0, 6));
    // For n = 100 and d = 2 this is 201 / 200 = 1.005, asked for with two digits. Some values are
    // exact ties, such as 25 / 200 = 0.125.
    const double v = (static_cast<double>(g.integer(-1000000, 1000000)) * 2 + 1) / (2 * std::pow(10.0, d));
    g.fixed(v, static_cast<unsigned>(d));
  }
  for (int i = 0; i < 20000; ++i) g.fixed(g.logu(-40, 70), static_cast<unsigned>(g.integer(0, 100)));
  for (int i = 0; i < 15000;) {
    const double x = g.bits();
    // NaN is let in by x != x, while infinities and values from 1e21 up are drawn again because
    // they skip the digit routine. Only accepted values count towards the 15000.
    if (std::fabs(x) < 1e21 || x != x) g.fixed(x, static_cast<unsigned>(g.integer(0, 100))), ++i;
  }
  // These values are so small that even 100 digits show only zeros, yet a negative one must keep
  // its sign.
  for (int i = 0; i < 10000; ++i) g.fixed(g.logu(-1074, -1000), static_cast<unsigned>(g.integer(0, 100)));
  for (int k = -3; k <= 3; ++k)
    for (unsigned d : {0u, 2u, 5u}) g.fixed(Gen::step(1e21, k), d, true), g.fixed(-Gen::step(1e21, k), d, true);
  for (int i = 0; i < 5000; ++i) g.fixed(static_cast<double>(g.integer(-99999, 99999)) + 0.5, 0);
}

// Generated number texts: JavaScript's white space and look-alikes around
// decimal, radix and Infinity forms, signs, exponents and plain junk.
void gen_num(Gen& g) {
  // Some literals are split, as in "\xC2\xA0" "12", because a hex escape takes in every hex digit
  // that follows it.
  const char* core[] = {"", "  \n", " 12 ", "\xC2\xA0" "12\xEF\xBB\xBF", "0x1F", "0X1f", "0b101", "0o17", "0x",
                        "0b2", "-0x10", "+Infinity", "infinity", "-0", "1E-2", ".5", "5.", "-", "12px", "1e999",
                        "1_000", ".", ".e3", "e5", "1e", "1e+", "1.2.3", "1 2", "+0x10", "5.e3", "007", "-Infinity",
                        "Infinity", "INFINITY", "+-1", "0x1_0", "0b", "0o", "0o8", "1e-999", "-1e999", "\xC2\x85" "1",
                        "\xE1\xA0\x8E" "1", "\xE2\x80\x8B" "1", "\xE3\x80\x80" "7\xE2\x80\xA9", "0.0000001", "NaN"};
  for (const char* s : core) g.num(s, true);
  // The UTF-8 forms of the characters JavaScript trims from a number text, line terminators and
  // the byte order mark included.
  const std::vector<std::string> spaces = {
      " ", "\t", "\n", "\v", "\f", "\r", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
      "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
      "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
      "\xE3\x80\x80", "\xEF\xBB\xBF"};
  // Characters that resemble white space or lie next to it in Unicode but are not trimmed, so a
  // text containing one is not a number. The pick in pad indexes this list with 0 to 9, so its
  // length must stay ten.
  const std::vector<std::string> not_spaces = {"\xC2\x85", "\xE1\xA0\x8E", "\xE2\x80\x8B", "\xE2\x80\x8C", "\x1C",
                                               "\x1F", "\xC2\xA1", "\xE2\x80\xAA", "\xE3\x80\x81", "\xEF\xBB\xBE"};
  for (const auto& sp : spaces) {
    g.num(sp + "42" + sp, true);
    // A text of white space alone converts to 0, not NaN.
    g.num(sp, true);
  }
  for (const auto& ns : not_spaces) g.num(ns + "42", true), g.num("42" + ns, true);

  // Leaves half of the texts alone and puts zero to two characters on each side of the rest. About
  // one in ten of those is a look-alike, which spoils an otherwise valid number.
  auto pad = [&](std::string s) {
    const int64_t r = g.integer(0, 9);
    if (r < 5) return s;
    auto pick = [&]() -> std::string {
      if (g.integer(0, 9) == 0) return not_spaces[static_cast<size_t>(g.integer(0, 9))];
      return spaces[static_cast<size_t>(g.integer(0, static_cast<int64_t>(spaces.size()) - 1))];
    };
    std::string front, back;
    for (int64_t i = g.integer(0, 2); i > 0; --i) front += pick();
    for (int64_t i = g.integer(0, 2); i > 0; --i) back += pick();
    return front + s + back;
  };
  // Draws n characters from the first size characters of the alphabet; n = 0 gives an empty
  // string.
  auto digits = [&](int64_t n, const char* alphabet, int64_t size) {
    std::string s;
    for (int64_t i = 0; i < n; ++i) s += alphabet[g.integer(0, size - 1)];
    return s;
  };
  // Texts of random doubles in every spelling.
  for (int i = 0; i < 25000; ++i) {
    // num_str only supplies the text here. Both sides then parse that same text, so this step does
    // not decide what counts as correct.
    std::string s = js::num_str(g.coin() ? g.bits() : g.logu(-1074, 1023));
    if (g.integer(0, 3) == 0) {
      for (char& c : s)
        if (c == 'e') c = 'E';
    }
    g.num(pad(s));
  }
  // Decimal literals built from parts.
  for (int i = 0; i < 30000; ++i) {
    std::string s;
    const int64_t sign = g.integer(0, 5);
    if (sign == 0) s += '-';
    if (sign == 1) s += '+';
    // Half of the literals have at most four leading digits and often none, which leads to forms
    // such as ".5", "e5" or a lone sign.
    const int64_t len = g.integer(0, 1) ? g.integer(0, 4) : g.integer(0, 40);
    s += digits(len, "0123456789", 10);
    if (g.integer(0, 2) == 0) s += '.' + digits(g.integer(0, 30), "0123456789", 10);
    if (g.integer(0, 2) == 0) {
      s += g.coin() ? 'e' : 'E';
      const int64_t es = g.integer(0, 3);
      if (es == 0) s += '-';
      if (es == 1) s += '+';
      // Two of the five kinds take exponents from 280 to 345, around the largest (about 1.8e308)
      // and smallest (about 5e-324) doubles. Kind 3 may give no digits at all, as in "1e", or far
      // more than an int holds.
      const int64_t kind = g.integer(0, 4);
      if (kind == 0) s += std::to_string(g.integer(0, 9));
      else if (kind <= 2) s += std::to_string(g.integer(280, 345));
      else if (kind == 3) s += digits(g.integer(0, 25), "0123456789", 10);
      else s += std::to_string(g.integer(0, 400));
    }
    g.num(pad(s));
  }
  // Radix literals, up to 80 digits (rounding past 53 bits), valid or not.
  for (int i = 0; i < 20000; ++i) {
    const int64_t kind = g.integer(0, 2);
    const char* prefix[] = {"0x", "0X", "0o", "0O", "0b", "0B"};
    std::string s = prefix[kind * 2 + g.integer(0, 1)];
    const char* alpha = kind == 0 ? "0123456789abcdefABCDEF" : kind == 1 ? "01234567" : "01";
    const int64_t size = kind == 0 ? 22 : kind == 1 ? 8 : 2;
    // Half of the literals have up to 16 digits and the others up to 300. As 256 hex digits
    // already fill 1024 bits, the longest hex ones overflow to infinity.
    const int64_t len = g.integer(0, 1) ? g.integer(0, 16) : g.integer(0, 300);
    if (g.integer(0, 3) == 0) s += digits(g.integer(1, 6), "1", 1);  // leading ones: long exact runs
    s += digits(len, alpha, size);
    // About one literal in 21 gets a stray character at a random place. Some remain valid: an 8 is
    // a proper hex digit but is wrong in octal and binary.
    if (g.integer(0, 20) == 0) s.insert(static_cast<size_t>(g.integer(0, static_cast<int64_t>(s.size()))), 1, "_g8.+-x "[g.integer(0, 7)]);
    // JavaScript allows no sign before a radix prefix, so these become NaN.
    if (g.integer(0, 30) == 0) s = (g.coin() ? "-" : "+") + s;
    g.num(pad(s));
  }
  // Junk from the characters that matter to the grammar.
  for (int i = 0; i < 20000; ++i) g.num(digits(g.integer(0, 8), "0123456789.eE+-xXoObB_ aIfn", 28));
  for (int i = 0; i < 2000; ++i) {
    const char* forms[] = {"Infinity", "+Infinity", "-Infinity", "Infinit", "Infinityy", "infinity", "Inf"};
    g.num(pad(forms[g.integer(0, 6)]));
  }
  // Long digit strings, where only a correctly rounded conversion is right.
  for (int i = 0; i < 3000; ++i) {
    // A digit hundreds of places along can still decide which of two doubles is nearer, so the
    // parser may not drop the tail. The negative exponent added below brings many of these long
    // strings back into range or down to subnormals and zero.
    std::string s = digits(g.integer(1, 800), "0123456789", 10);
    if (g.coin()) s.insert(static_cast<size_t>(g.integer(0, static_cast<int64_t>(s.size()))), 1, '.');
    if (g.coin()) s += "e-" + std::to_string(g.integer(300, 1200));
    g.num(s);
  }
}

}  // namespace

// Builds all cases, sends them to Node as one input, and compares the answers by position. Without
// Node the test is skipped, not failed.
TEST(JsOracle, AgreesWithNodeBitForBit) {
  if (test_support::find_node().empty()) GTEST_SKIP() << "node not found";

  // All generators share this object and its random stream, so changing their order changes the
  // random cases of the later ones and so the golden sample.
  Gen g;
  gen_trig(g);
  gen_atan(g);
  gen_atan2(g);
  gen_exp(g);
  gen_tanh(g);
  gen_pow(g);
  gen_hypot(g);
  gen_conversions(g);
  gen_str(g);
  gen_fixed(g);
  gen_num(g);

  std::string input;
  for (const Case& c : g.cases) input += c.line + '\n';
  const auto run = test_support::run_node_files(std::string(ZELK_TEST_DIR) + "/oracle.mjs", {}, input);
  ASSERT_TRUE(run);

  std::vector<std::string> ref;
  {
    std::istringstream f(run.output);
    std::string line;
    while (std::getline(f, line)) ref.push_back(line);
  }
  // Answers carry no case name and are matched only by index, so a missing or extra line would
  // shift all that follow. Stopping here also keeps ref[i] within bounds below.
  ASSERT_EQ(ref.size(), g.cases.size());

  // The keys are views into the lines stored in g.cases, so that vector must not change while
  // these maps are in use.
  std::map<std::string_view, size_t> total, failed;
  std::vector<bool> agreed(g.cases.size(), true);
  size_t shown = 0;
  for (size_t i = 0; i < g.cases.size(); ++i) {
    // This has to be a reference: the view taken from it becomes a map key and would dangle if it
    // pointed into a local copy.
    const std::string& line = g.cases[i].line;
    const std::string_view op = std::string_view(line).substr(0, line.find(' '));
    ++total[op];
    const std::string ours = js_test::answer(line);
    if (js_test::same(op, ours, ref[i])) continue;
    agreed[i] = false;
    ++failed[op];
    // Only the first 40 differences are printed in full; the rest still count in the totals per
    // operation.
    if (shown++ < 40) ADD_FAILURE() << line << "\n  ours: " << ours << "\n  node: " << ref[i];
  }
  for (const auto& [op, n] : total) {
    // Looking up an operation without failures inserts a zero, so the comparison works for it as
    // well.
    EXPECT_EQ(failed[op], 0u) << op << ": " << failed[op] << " of " << n << " differ";
  }

  if (const char* golden = std::getenv("ZELK_JS_WRITE_GOLDEN")) {
    // Every core case, and an even sample of the others, about 3000 lines.
    std::ofstream f(golden, std::ios::binary);
    f << "# Cases and the JavaScript engine's answers: operation, arguments, '=>', answer.\n"
         "# Written by the oracle test with ZELK_JS_WRITE_GOLDEN set.\n";
    size_t core = 0;
    for (const Case& c : g.cases) core += c.core ? 1 : 0;
    // Non-core cases share what the core ones leave of 3000 lines, or 500 lines once there are
    // 2500 core cases, so the divisor is never zero. With 1200000 cases and 1000 core, the stride
    // is 1200000 / 2000 + 1 = 601.
    const size_t stride = g.cases.size() / (core < 2500 ? 3000 - core : 500) + 1;
    for (size_t i = 0; i < g.cases.size(); ++i) {
      // A case on which the two sides differ is left out, even a core one, so the golden file
      // holds only answers both agree on.
      if (agreed[i] && (g.cases[i].core || i % stride == 0)) f << g.cases[i].line << " => " << ref[i] << '\n';
    }
  }
}
