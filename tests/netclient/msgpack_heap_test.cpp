// What reading a MessagePack payload takes from the heap, metered, against
// what its measure says it would take before reading: never less (the
// bounds that keep a hostile payload from being read rest on it), and not
// far more (or messages would be refused that fit).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "netclient/msgpack.hpp"
#include "tests/support/heap_meter.hpp"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes count_head(uint8_t fix, uint8_t b32, std::size_t n) {
  if (n <= 15) return {static_cast<uint8_t>(fix | n)};
  return {b32, static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
          static_cast<uint8_t>(n)};
}
Bytes array_of(const Bytes& item, std::size_t n) {
  Bytes b = count_head(0x90, 0xdd, n);
  for (std::size_t i = 0; i < n; ++i) b.insert(b.end(), item.begin(), item.end());
  return b;
}
Bytes str(const std::string& s) {
  Bytes b;
  wire::pack_str(b, s);
  return b;
}
// A map of n entries whose keys are `key_len` bytes long (numbered), each
// holding `value`.
Bytes map_of(std::size_t n, std::size_t key_len, const Bytes& value) {
  Bytes b = count_head(0x80, 0xdf, n);
  for (std::size_t i = 0; i < n; ++i) {
    std::string k = fmt::format("{}", i);
    k.resize(std::max(key_len, k.size()), 'k');
    const Bytes kb = str(k);
    b.insert(b.end(), kb.begin(), kb.end());
    b.insert(b.end(), value.begin(), value.end());
  }
  return b;
}

TEST(MsgpackHeap, AMeasureIsNeverLessThanWhatReadingTakesNorFarMore) {
  const Bytes ill_formed = {0xa6, 0xff, 0xfe, 0xc0, 0xc1, 0xf5, 0x80};  // six bytes, each a replacement
  const std::pair<std::string, Bytes> cases[] = {
      {"empty maps", array_of({0x80}, 10000)},
      {"empty arrays", array_of({0x90}, 10000)},
      {"one-character strings", array_of({0xa1, 0x61}, 10000)},
      {"small numbers", array_of({0x01}, 10000)},
      {"an array past the reader's reservation", array_of({0x01}, 5000)},
      {"bytes", [] {
         Bytes b{0xc6, 0, 1, 0, 0};
         b.resize(b.size() + 65536, 7);
         return b;
       }()},
      {"strings of 15, 16, 29, 30, 31 and 100 bytes",
       [] {
         Bytes b{0x96};
         for (std::size_t n : {15, 16, 29, 30, 31, 100}) {
           const Bytes s = str(std::string(n, 'x'));
           b.insert(b.end(), s.begin(), s.end());
         }
         return b;
       }()},
      {"a long string", str(std::string(100000, 'x'))},
      {"ill-formed strings, which grow when read", array_of(ill_formed, 1000)},
      {"a long ill-formed string", [] {
         Bytes b{0xdb, 0, 0, 0x10, 0};
         b.resize(b.size() + 4096, 0xff);
         return b;
       }()},
      {"maps of one entry", array_of(map_of(1, 1, {0xc0}), 1000)},
      {"maps of 10 and 11 entries", [] {
         Bytes b{0x92};
         for (std::size_t n : {10, 11}) {
           const Bytes m = map_of(n, 1, {0xc0});
           b.insert(b.end(), m.begin(), m.end());
         }
         return b;
       }()},
      {"a map of 100000 entries", map_of(100000, 1, {0xc0})},
      {"a map with long keys", map_of(1000, 40, {0x01})},
      {"maps with keys that are not strings", array_of({0x82, 0x01, 0x02, 0x92, 0x03, 0x04, 0x05}, 1000)},
      {"a map with long keys that are not strings", [] {
         Bytes b{0x81};
         const Bytes key = array_of({0x7f}, 1000);
         b.insert(b.end(), key.begin(), key.end());
         b.push_back(0xc0);
         return b;
       }()},
      {"nested", array_of(map_of(3, 2, array_of({0x80, 0xa1, 0x61}, 3)), 1000)},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    const auto m = wire::measure(bytes);
    ASSERT_TRUE(m) << m.error();
    const uint64_t before = heap_meter::live();
    heap_meter::mark();
    wire::Unpacker u(bytes);
    auto v = u.read(0);
    ASSERT_TRUE(v);
    const uint64_t kept = heap_meter::live() - before;
    const uint64_t peak = heap_meter::peak() - before;
    std::printf("%-45s measure %10llu  kept %10llu  peak %10llu\n", name.c_str(),
                static_cast<unsigned long long>(m->tree), static_cast<unsigned long long>(kept),
                static_cast<unsigned long long>(peak));
    EXPECT_GE(m->tree, kept);
    EXPECT_LE(m->tree, 2 * peak + 1024);
    // While reading, no more than that and what is made and let go of on
    // the way (a map's moved-from parts, a growing array's old items).
    EXPECT_LE(peak, m->tree + m->tree / 2 + 4096);
  }
}

TEST(MsgpackHeap, AValueTooLargeIsRefusedWithoutAllocating) {
  // 16 million empty maps: 16 MB of bytes, gigabytes once read.
  const Bytes maps = array_of({0x80}, std::size_t{16} << 20);
  const uint64_t before = heap_meter::live();
  heap_meter::mark();
  const auto v = wire::decode(maps);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().rfind("msgpack: too large (", 0), 0u) << v.error();
  EXPECT_LT(heap_meter::peak() - before, 4096u);
  // Its text, straight from the bytes: the text and nothing more.
  heap_meter::mark();
  std::string text;
  text.reserve((std::size_t{48} << 20) + 1);
  ASSERT_TRUE(wire::write_json(maps, text));
  EXPECT_EQ(text.size(), (std::size_t{48} << 20) + 1);
  EXPECT_LT(heap_meter::peak() - before, (uint64_t{48} << 20) + 8192);
}

}  // namespace
