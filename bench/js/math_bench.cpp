// Nanoseconds per call of each js::math function and of the platform's
// function on the same inputs (the baseline the js versions are held to).
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "sim/js/math.hpp"
#include "sim/js/text.hpp"

namespace {

constexpr size_t kCount = 4096;  // a power of two, cycled through

// The fixed seed makes the sequence repeat, so a js function and its std counterpart with the same
// range get identical inputs.
std::vector<double> inputs(double lo, double hi, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> d(lo, hi);
  std::vector<double> v(kCount);
  for (double& x : v) x = d(rng);
  return v;
}

// Both sides are called through a function pointer, so neither is inlined.
void unary(benchmark::State& state, double (*F)(double), double lo, double hi) {
  const std::vector<double> xs = inputs(lo, hi, 1);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(F(xs[i]));
    // The mask replaces a modulo and works only for a power of two: after index 4095, 4096 & 4095
    // gives 0.
    i = (i + 1) & (kCount - 1);
  }
}

void binary(benchmark::State& state, double (*F)(double, double), double lo, double hi, double lo2, double hi2) {
  const std::vector<double> xs = inputs(lo, hi, 1);
  // A seed other than that of xs matters when both ranges are equal, as for atan2: with the same
  // seed every pair would have y equal to x.
  const std::vector<double> ys = inputs(lo2, hi2, 2);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(F(xs[i], ys[i]));
    i = (i + 1) & (kCount - 1);
  }
}

// The platform's functions, behind plain function pointers like ours.
double std_sin(double x) { return std::sin(x); }
// The std functions are overloaded by floating-point type; each wrapper settles on double and
// gives unary or binary one plain signature to point to.
double std_cos(double x) { return std::cos(x); }
double std_atan(double x) { return std::atan(x); }
double std_exp(double x) { return std::exp(x); }
double std_expm1(double x) { return std::expm1(x); }
double std_tanh(double x) { return std::tanh(x); }
double std_atan2(double y, double x) { return std::atan2(y, x); }
double std_pow(double x, double y) { return std::pow(x, y); }
double std_hypot(double a, double b) { return std::hypot(a, b); }

using namespace js::math;

// Terrain-sized arguments: angles of a few turns, noise-sized exponents.
BENCHMARK_CAPTURE(unary, js_sin, sin_v8, -100.0, 100.0);
BENCHMARK_CAPTURE(unary, std_sin, std_sin, -100.0, 100.0);
BENCHMARK_CAPTURE(unary, js_cos, cos_v8, -100.0, 100.0);
BENCHMARK_CAPTURE(unary, std_cos, std_cos, -100.0, 100.0);
BENCHMARK_CAPTURE(unary, js_atan, atan_v8, -10.0, 10.0);
BENCHMARK_CAPTURE(unary, std_atan, std_atan, -10.0, 10.0);
BENCHMARK_CAPTURE(unary, js_exp, exp_v8, -20.0, 20.0);
BENCHMARK_CAPTURE(unary, std_exp, std_exp, -20.0, 20.0);
BENCHMARK_CAPTURE(unary, js_expm1, expm1_v8, -5.0, 5.0);
BENCHMARK_CAPTURE(unary, std_expm1, std_expm1, -5.0, 5.0);
BENCHMARK_CAPTURE(unary, js_tanh, tanh_v8, -3.0, 3.0);
BENCHMARK_CAPTURE(unary, std_tanh, std_tanh, -3.0, 3.0);
BENCHMARK_CAPTURE(binary, js_atan2, atan2_v8, -10.0, 10.0, -10.0, 10.0);
BENCHMARK_CAPTURE(binary, std_atan2, std_atan2, -10.0, 10.0, -10.0, 10.0);
// The base stays at or above 0 because a negative base with a fractional exponent yields NaN,
// which would time the invalid case.
BENCHMARK_CAPTURE(binary, js_pow, pow_v8, 0.0, 10.0, -3.0, 3.0);
BENCHMARK_CAPTURE(binary, std_pow, std_pow, 0.0, 10.0, -3.0, 3.0);
BENCHMARK_CAPTURE(binary, js_hypot, hypot_v8, -100.0, 100.0, -100.0, 100.0);
BENCHMARK_CAPTURE(binary, std_hypot, std_hypot, -100.0, 100.0, -100.0, 100.0);

// Whole numbers counted up from 0: 1000000 is not above 1e6, so 1000001 is still formatted before
// x returns to 0.
void num_str_keys(benchmark::State& state) {
  std::string s;
  double x = 0;
  for (auto _ : state) {
    // Clearing keeps the capacity already reached, so the loop times the formatting and not a
    // fresh allocation per number.
    s.clear();
    js::push_num(s, x);
    benchmark::DoNotOptimize(s.data());
    x = x > 1e6 ? 0 : x + 1;
  }
}
BENCHMARK(num_str_keys);

// Random doubles of either sign, nearly all with a long fractional part, in contrast to the whole
// numbers of num_str_keys. They are drawn before the loop so that the generator is not timed.
void num_str_fractions(benchmark::State& state) {
  const std::vector<double> xs = inputs(-1000.0, 1000.0, 3);
  std::string s;
  size_t i = 0;
  for (auto _ : state) {
    s.clear();
    js::push_num(s, xs[i]);
    benchmark::DoNotOptimize(s.data());
    i = (i + 1) & (kCount - 1);
  }
}
BENCHMARK(num_str_fractions);

}  // namespace
