// The key hash, the default look, the headwear draw and colour mixing bit for
// bit against Node on random keys (astral and ill-formed text included),
// random look colours and random mixes. All cases go to Node in one batch.
#include <gtest/gtest.h>

#include <bit>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "crowd/people/looks.hpp"
#include "tests/support/node_oracle.hpp"

namespace {

using test_support::split;

// Picks the sequence length from the range of cp; each following byte carries six bits under 0x80.
// 0x1F600 becomes F0 9F 98 80. Surrogates are not checked for here, so the caller must keep them
// out.
void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Joins 0 to 13 pieces, so an empty key can come up too. Pieces are not kept apart: "\xC3"
// followed by "\x80" reads as one valid character.
std::string random_key(std::mt19937& rng) {
  std::string key;
  const int n = static_cast<int>(rng() % 14);
  for (int i = 0; i < n; ++i) {
    uint32_t cp = 0;
    switch (rng() % 6) {
      case 0:
      case 1:
        cp = 0x20 + rng() % 0x5F;  // printable ASCII
        break;
      case 2:
        cp = 0x80 + rng() % 0x780;  // two bytes
        break;
      case 3:
        // Covers 0x800 to 0xFFFF and draws again on a surrogate, which append_utf8 would turn into
        // an ill-formed sequence.
        do cp = 0x800 + rng() % 0xF800; while (cp >= 0xD800 && cp < 0xE000);  // BMP, no surrogates
        break;
      case 4:
        cp = 0x10000 + rng() % 0x100000;  // astral
        break;
      default:
        // Ill-formed bytes now and then: a stray or truncated sequence.
        if (rng() % 4 == 0) {
          static const char* kBad[] = {"\x80", "\xC3", "\xE2\x82", "\xF0\x9F\x98", "\xC0\xAF", "\xED\xA0\x80",
                                       "\xF5\x80", "\xFF"};
          // Appended as a C string, so an entry with a zero byte would be cut short there.
          key += kBad[rng() % 8];
          continue;
        }
        cp = 0x30 + rng() % 10;
        break;
    }
    append_utf8(key, cp);
  }
  return key;
}

std::string hex_bits(double t) { return test_support::hex_bits(t); }

TEST(LooksOracle, AgreesWithNodeBitForBit) {
  // The fixed seed repeats the same keys on every run. All cases share this one stream, so an
  // added draw changes every case after it.
  std::mt19937 rng(20240931);
  std::ostringstream in;
  // One entry for each input line, in the same order; the comparison at the end pairs them by
  // index alone.
  std::vector<std::string> expect;

  std::vector<std::string> keys = {"", "a", "bot:12", "\xF0\x9F\x98\x80", "vil:3:7"};
  while (keys.size() < 10000) keys.push_back(random_key(rng));
  for (const std::string& key : keys) {
    in << "k " << test_support::to_hex(key) << '\n';
    const people::Choices c = people::default_look(key);
    std::ostringstream e;
    e << people::fnv(key) << ' ' << c.body << ' ' << c.skin << ' ' << c.hair << ' ' << c.style << ' ' << c.shirt
      << ' ' << c.trousers << ' ' << c.garment << ' ' << c.beard;
    expect.push_back(e.str());
  }

  for (int i = 0; i < 10000; ++i) {
    people::Look l;
    // Mostly real colours; sometimes full 32-bit values, where the products
    // exceed 2^53 and the rounding of doubles matters most.
    const uint32_t mask = i % 4 == 0 ? 0xFFFFFFFFu : 0xFFFFFFu;
    l.skin = rng() & mask;
    l.hair = rng() & mask;
    l.style = rng() % 10;
    l.shirt = rng() & mask;
    l.trousers = rng() & mask;
    l.mark2 = rng() % 5 == 0;
    // Nonzero in about one case in six: a quarter of the cases draw again, and two of the three
    // results are not 0.
    l.rank = rng() % 4 == 0 ? rng() % 3 : 0;
    in << "w " << l.skin << ' ' << l.hair << ' ' << l.style << ' ' << l.shirt << ' ' << l.trousers << ' '
       << int{l.mark2} << ' ' << l.rank << '\n';
    const people::LookWords w = people::choices(l, {});
    // Compares just bit 12 of the high word and bits 18 and 19 of the low one.
    expect.push_back(std::to_string(w.high >> 12 & 1) + ' ' + std::to_string(w.low >> 18 & 3));
  }

  for (int i = 0; i < 4000; ++i) {
    const uint32_t a = rng() & 0xFFFFFF;
    const uint32_t b = rng() & 0xFFFFFF;
    // Reaches past both ends, so weights below 0 and above 1 are tried as well.
    double t = std::uniform_real_distribution<double>(-0.25, 1.25)(rng);
    if (i % 8 == 0) t = 0.7;  // the soldier's shirt
    // The exact ends in turn: i = 1 gives 0, i = 9 gives 1.
    if (i % 8 == 1) t = (i / 8) % 2;
    in << "m " << a << ' ' << b << ' ' << hex_bits(t) << '\n';
    expect.push_back(std::to_string(people::mix_hex(a, b, t)));
  }

  const auto run = test_support::run_node_files(std::string(ZELK_TEST_DIR) + "/looks_oracle.mjs", {}, in.str());
  ASSERT_TRUE(run);
  const auto got = split(run.output, '\n');
  // Keeps got[i] in range below; surplus output is not compared.
  ASSERT_GE(got.size(), expect.size());
  const auto cases = split(in.str(), '\n');
  int failures = 0;
  for (std::size_t i = 0; i < expect.size() && failures < 20; ++i) {
    if (got[i] != expect[i]) {
      ADD_FAILURE() << "case " << cases[i] << ": node " << got[i] << ", ours " << expect[i];
      ++failures;
    }
  }
}

}  // namespace
