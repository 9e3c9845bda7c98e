#include "netclient/msgpack.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "json/reader.hpp"
#include "netclient/reader.hpp"
#include "netclient/utf8.hpp"

namespace wire {
namespace {

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

uint64_t sat_add(uint64_t a, uint64_t b) noexcept { return a > kMax - b ? kMax : a + b; }
uint64_t sat_mul(uint64_t a, uint64_t b) noexcept { return b != 0 && a > kMax / b ? kMax : a * b; }

// A piece of JSON text: its length and how many quotes and backslashes it
// holds, which is what writing it again as a string literal adds (a key
// that is not a string is its text written as a string, and keys nested in
// keys are escaped once more at every level).
struct Text {
  uint64_t len = 0, quotes = 0, slashes = 0;
  Text& operator+=(const Text& o) noexcept {
    len = sat_add(len, o.len);
    quotes = sat_add(quotes, o.quotes);
    slashes = sat_add(slashes, o.slashes);
    return *this;
  }
};

Text plain(uint64_t len) noexcept { return Text{len, 0, 0}; }

// The text as a string literal: quotes around it, a backslash before every
// quote and backslash in it (it holds no control characters: JSON text
// writes them escaped).
Text quoted(const Text& t) noexcept {
  return Text{sat_add(sat_add(t.len, 2), sat_add(t.quotes, t.slashes)), sat_add(t.quotes, 2),
              sat_add(sat_mul(t.slashes, 2), t.quotes)};
}

uint64_t digits(uint64_t v) noexcept {
  uint64_t n = 1;
  for (; v >= 10; v /= 10) ++n;
  return n;
}

Text signed_text(int64_t v) noexcept {
  return v >= 0 ? plain(digits(static_cast<uint64_t>(v))) : plain(1 + digits(0 - static_cast<uint64_t>(v)));
}

// A float as json::write writes it; the longest such text unless `exact`
// (formatting every float costs more than the rest of the walk).
constexpr uint64_t kLongestFloat = 25;
Text float_text(double d, bool exact) {
  if (!std::isfinite(d)) return plain(4);  // null
  if (!exact) return plain(kLongestFloat);
  // As json::write: the shortest form, with ".0" when it has neither a
  // fraction nor an exponent.
  char buf[32];
  const auto res = std::to_chars(buf, buf + sizeof buf, d);
  const std::string_view text(buf, static_cast<size_t>(res.ptr - buf));
  return plain(text.size() + (text.find_first_of(".e") == std::string_view::npos ? 2 : 0));
}

// Heap of a std::string of `len` bytes built by reserving `reserved` and
// appending (libstdc++: up to 15 bytes live in the object; a first buffer
// holds at least 30; each growth at least doubles).
uint64_t string_heap(uint64_t reserved, uint64_t len) noexcept {
  constexpr uint64_t kInPlace = 15;
  uint64_t cap = kInPlace;
  if (reserved > kInPlace) cap = std::max<uint64_t>(reserved, 2 * kInPlace);
  if (len <= cap && cap == kInPlace) return 0;
  while (cap < len) cap = sat_mul(cap, 2);
  return heap_block(sat_add(cap, 1));
}

// Heap of a copy of a string of `len` bytes (an exact buffer).
uint64_t copy_heap(uint64_t len) noexcept { return len <= 15 ? 0 : heap_block(sat_add(len, 1)); }

// Items an array holds room for after reading n of them: the reader
// reserves up to Unpacker::kMaxReserve, and beyond that the vector doubles.
uint64_t array_capacity(uint64_t n) noexcept {
  if (n <= Unpacker::kMaxReserve) return n;
  uint64_t cap = Unpacker::kMaxReserve;
  while (cap < n) cap = sat_mul(cap, 2);
  return cap;
}

// Heap of an object of n entries beyond its keys: the object, its ordered
// values (a double-ended queue: a map of node pointers and nodes of 512
// bytes), and its buckets (8 bytes each, a power of two kept above the
// entries by the load factor of 0.75). Repeated keys are counted as kept.
uint64_t object_heap(uint64_t n) noexcept {
  using Entry = std::pair<std::string, json::Value>;
  constexpr uint64_t kPerNode = sizeof(Entry) < 512 ? 512 / sizeof(Entry) : 1;
  const uint64_t nodes = n / kPerNode + 1;
  // The node map starts with 8 slots and grows to twice as many and two
  // more whenever the nodes reach its end.
  uint64_t slots = 8;
  while (slots < sat_add(sat_mul(nodes, 2), 2)) slots = sat_add(sat_mul(slots, 2), 2);
  uint64_t buckets = 0, threshold = 0;
  for (uint64_t size = 0; size < n && buckets < kMax / 4; size = std::min(n, std::max(size + 1, threshold))) {
    if (size >= threshold) {
      buckets = std::max<uint64_t>(1, buckets * 2);
      threshold = static_cast<uint64_t>(static_cast<double>(buckets) * 0.75);
    }
  }
  uint64_t heap = heap_block(sizeof(json::Object));
  heap = sat_add(heap, heap_block(sat_mul(slots, sizeof(void*))));
  heap = sat_add(heap, sat_mul(nodes, heap_block(kPerNode * sizeof(Entry))));
  heap = sat_add(heap, heap_block(sat_mul(buckets, 8)));
  return heap;
}

// What the prefix of a MessagePack value (and the count or number that
// follows it) says. The three walkers below (the reader, the measurer and
// the text writer) all read values through it, so that they agree on the
// format.
struct Head {
  enum class Kind : uint8_t { Nil, False, True, Unsigned, Signed, Float, Str, Bin, Array, Map, Unsupported };
  Kind kind = Kind::Nil;
  uint8_t prefix = 0;
  uint64_t n = 0;  // Unsigned: the number; Str, Bin: bytes of the body; Array, Map: items
  int64_t i = 0;   // Signed
  double d = 0;    // Float (64-bit integers read as floats too), finite or not
};

// Reads the head of the value at `pos`, moving `pos` past it (not past the
// body of a string or a byte array). False when the bytes end inside it.
// A fixext 1 (its type and data byte skipped) reads as null.
bool read_head(std::span<const uint8_t> bytes, uint64_t& pos, Head& h) noexcept {
  if (pos >= bytes.size()) return false;
  const uint8_t b = bytes[pos++];
  h = Head{};
  h.prefix = b;
  uint64_t v = 0;
  const auto be = [&](int width) noexcept {
    if (bytes.size() - pos < static_cast<uint64_t>(width)) return false;
    for (int k = 0; k < width; ++k) v = v << 8 | bytes[pos++];
    return true;
  };
  const auto counted = [&](Head::Kind kind, int width) noexcept {
    h.kind = kind;
    if (!be(width)) return false;
    h.n = v;
    return true;
  };
  if (b <= 0x7f) {
    h.kind = Head::Kind::Unsigned;
    h.n = b;
    return true;
  }
  if (b >= 0xe0) {
    h.kind = Head::Kind::Signed;
    h.i = static_cast<int8_t>(b);
    return true;
  }
  if (b <= 0x8f) return h.kind = Head::Kind::Map, h.n = b & 0x0f, true;
  if (b <= 0x9f) return h.kind = Head::Kind::Array, h.n = b & 0x0f, true;
  if (b <= 0xbf) return h.kind = Head::Kind::Str, h.n = b & 0x1f, true;
  switch (b) {
    case 0xc0:
      return true;
    case 0xc2:
      return h.kind = Head::Kind::False, true;
    case 0xc3:
      return h.kind = Head::Kind::True, true;
    case 0xc4:
    case 0xc5:
    case 0xc6:
      return counted(Head::Kind::Bin, b == 0xc4 ? 1 : b == 0xc5 ? 2 : 4);
    case 0xca:
      h.kind = Head::Kind::Float;
      if (!be(4)) return false;
      h.d = static_cast<double>(std::bit_cast<float>(static_cast<uint32_t>(v)));
      return true;
    case 0xcb:
      h.kind = Head::Kind::Float;
      if (!be(8)) return false;
      h.d = std::bit_cast<double>(v);
      return true;
    case 0xcc:
    case 0xcd:
    case 0xce:
      return counted(Head::Kind::Unsigned, b == 0xcc ? 1 : b == 0xcd ? 2 : 4);
    case 0xcf:
      h.kind = Head::Kind::Float;
      if (!be(8)) return false;
      h.d = static_cast<double>(v);
      return true;
    case 0xd0:
    case 0xd1:
    case 0xd2: {
      h.kind = Head::Kind::Signed;
      const int width = b == 0xd0 ? 1 : b == 0xd1 ? 2 : 4;
      if (!be(width)) return false;
      h.i = width == 1 ? int64_t{static_cast<int8_t>(v)}
            : width == 2 ? int64_t{static_cast<int16_t>(v)}
                         : int64_t{static_cast<int32_t>(v)};
      return true;
    }
    case 0xd3:
      h.kind = Head::Kind::Float;
      if (!be(8)) return false;
      h.d = static_cast<double>(static_cast<int64_t>(v));
      return true;
    case 0xd4:
      return be(2);
    case 0xd9:
    case 0xda:
    case 0xdb:
      return counted(Head::Kind::Str, b == 0xd9 ? 1 : b == 0xda ? 2 : 4);
    case 0xdc:
    case 0xdd:
      return counted(Head::Kind::Array, b == 0xdc ? 2 : 4);
    case 0xde:
    case 0xdf:
      return counted(Head::Kind::Map, b == 0xde ? 2 : 4);
    default:
      // 0xc1 (never used) and the extension forms other than fixext 1.
      h.kind = Head::Kind::Unsupported;
      return true;
  }
}

// A byte array reads as an array of numbers, one per byte: its text and
// its heap.
uint64_t byte_array_text(std::span<const uint8_t> body) noexcept {
  uint64_t len = body.empty() ? 2 : body.size() + 1;  // brackets and commas
  for (const uint8_t x : body) len += digits(x);
  return len;
}
uint64_t byte_array_heap(uint64_t n) noexcept {
  return sat_add(heap_block(sizeof(json::Array)), heap_block(sat_mul(n, sizeof(json::Value))));
}

// One walk over a MessagePack value: the checks of Unpacker::read, in the
// same order and with the same texts, and what reading it would make. It
// runs over every payload that arrives, so it allocates nothing and its
// common steps are short.
class Measurer {
 public:
  explicit Measurer(std::span<const uint8_t> bytes) noexcept : bytes_(bytes) {}

  // The text of the value at `pos` into `out`; false with `error` set when
  // it would not read. `exact`: floats are formatted (for the text of a key
  // that is not a string, whose length decides whether the read fails).
  bool value(unsigned depth, bool exact, Text& out);

  uint64_t pos = 0;
  uint64_t tree = 0;      // what the value keeps
  uint64_t passing = 0;   // the largest key value made and let go of on the way
  bool simple = true;
  const char* error = nullptr;
  uint8_t unsupported = 0;  // the prefix, for "msgpack: unsupported 0x.."

  std::string error_text() const {
    if (error != nullptr) return error;
    return fmt::format("msgpack: unsupported 0x{:02x}", unsupported);
  }

 private:
  bool fail(const char* text) noexcept {
    error = text;
    return false;
  }
  bool truncated() noexcept { return fail("msgpack: truncated"); }
  uint64_t remaining() const noexcept { return pos < bytes_.size() ? bytes_.size() - pos : 0; }
  bool str(uint64_t n, Text& out);
  bool array(uint64_t n, unsigned depth, bool exact, Text& out);
  bool map(uint64_t n, unsigned depth, bool exact, Text& out);

  std::span<const uint8_t> bytes_;
  // The body of the string read last, its decoded length, and whether it
  // was well-formed.
  const uint8_t* last_str_ = nullptr;
  uint64_t last_str_len_ = 0;
  uint64_t last_str_size_ = 0;
  bool last_str_valid_ = false;
};

bool Measurer::str(uint64_t n, Text& out) {
  if (remaining() < n) return truncated();
  const uint8_t* body = bytes_.data() + pos;
  pos += n;
  // Escapes: ASCII bytes pass the lossy decoding unchanged.
  uint64_t quotes = 0, slashes = 0, controls = 0, extra = 0;
  bool ascii = true;
  for (uint64_t i = 0; i < n; ++i) {
    const uint8_t c = body[i];
    if (c >= 0x80) {
      ascii = false;
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    if (c == '"') {
      ++quotes;
    } else if (c == '\\') {
      ++slashes;
    } else {
      ++controls;
      extra += (c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') ? 1 : 5;
    }
  }
  const uint64_t size = ascii ? n : utf8_lossy_size(std::span<const uint8_t>(body, n));
  last_str_ = body;
  last_str_len_ = n;
  last_str_size_ = size;
  last_str_valid_ = size == n;
  // A string value: the object of the value and the decoded text's buffer.
  tree = sat_add(tree, sat_add(heap_block(sizeof(std::string)), string_heap(n, size)));
  out = Text{size + 2 + quotes + slashes + extra, quotes + 2, quotes + 2 * slashes + controls};
  return true;
}

bool Measurer::array(uint64_t n, unsigned depth, bool exact, Text& out) {
  static const uint64_t kEmpty = heap_block(sizeof(json::Array));
  if (n == 0) {
    tree = sat_add(tree, kEmpty);
    out = plain(2);
    return true;
  }
  tree = sat_add(tree, kEmpty + heap_block(sat_mul(array_capacity(n), sizeof(json::Value))));
  out = plain(n + 1);  // brackets and commas
  static const uint64_t kEmptyMap = object_heap(0);
  Text item;
  for (uint64_t i = 0; i < n; ++i) {
    // Small numbers and empty containers, the items of long arrays, are
    // counted here rather than in a step of their own (the deepest item
    // is no deeper than the limit allows: depth + 1 <= kMaxDepth).
    const uint8_t b = pos < bytes_.size() && depth < Unpacker::kMaxDepth ? bytes_[pos] : 0xc1;
    if (b <= 0x7f) {
      ++pos;
      out.len += b < 10 ? 1 : b < 100 ? 2 : 3;
    } else if (b == 0x80) {
      ++pos;
      out.len += 2;
      tree = sat_add(tree, kEmptyMap);
    } else if (b == 0x90) {
      ++pos;
      out.len += 2;
      tree = sat_add(tree, kEmpty);
    } else {
      if (!value(depth + 1, exact, item)) return false;
      out += item;
    }
  }
  return true;
}

bool Measurer::map(uint64_t n, unsigned depth, bool exact, Text& out) {
  static const uint64_t kEmpty = object_heap(0);
  if (n == 0) {
    tree = sat_add(tree, kEmpty);
    out = plain(2);
    return true;
  }
  tree = sat_add(tree, object_heap(n));
  if (n > kMaxSimpleMap) simple = false;
  // The keys so far, to tell a repeated one (only while the map can be
  // simple: a few keys, so the comparisons stay few). Left uninitialised.
  struct Key {
    const uint8_t* data;
    uint64_t size;
  };
  Key keys[kMaxSimpleMap];
  out = plain(n + 1);  // braces and commas
  Text key, item;
  for (uint64_t i = 0; i < n; ++i) {
    const bool text_key = starts_string(bytes_.subspan(std::min<uint64_t>(pos, bytes_.size())));
    // A key that is not a string is written as its text, which must be
    // exact to tell whether it is too long. The key's own value is let go
    // of once the entry has its text: the largest is counted once.
    const uint64_t before = tree;
    if (!value(depth + 1, exact || !text_key, key)) return false;
    passing = std::max(passing, tree - before);
    tree = before;
    if (text_key) {
      // Copied into the entry.
      tree = sat_add(tree, copy_heap(last_str_size_));
      if (!last_str_valid_) simple = false;
      if (simple) {
        for (uint64_t j = 0; j < i; ++j) {
          if (keys[j].size == last_str_len_ &&
              (last_str_len_ == 0 || std::memcmp(keys[j].data, last_str_, last_str_len_) == 0)) {
            simple = false;
            break;
          }
        }
        if (i < kMaxSimpleMap) keys[i] = Key{last_str_, last_str_len_};
      }
    } else {
      simple = false;
    }
    if (!value(depth + 1, exact, item)) return false;
    if (!text_key) {
      if (key.len > Unpacker::kMaxKeyText) return fail("msgpack: key too long");
      // Its text, written into a string that grew as it went.
      tree = sat_add(tree, string_heap(0, key.len));
      key = quoted(key);
    }
    out += key;
    out.len = sat_add(out.len, 1);  // the colon
    out += item;
  }
  return true;
}

bool Measurer::value(unsigned depth, bool exact, Text& out) {
  if (depth > Unpacker::kMaxDepth) return fail("msgpack: too deep");
  Head h;
  if (!read_head(bytes_, pos, h)) return truncated();
  switch (h.kind) {
    case Head::Kind::Nil:
    case Head::Kind::True:
      out = plain(4);
      return true;
    case Head::Kind::False:
      out = plain(5);
      return true;
    case Head::Kind::Unsigned:
      out = plain(digits(h.n));
      return true;
    case Head::Kind::Signed:
      out = signed_text(h.i);
      return true;
    case Head::Kind::Float:
      out = float_text(h.d, exact);
      return true;
    case Head::Kind::Str:
      return str(h.n, out);
    case Head::Kind::Bin:
      if (remaining() < h.n) return truncated();
      out = plain(byte_array_text(bytes_.subspan(pos, h.n)));
      pos += h.n;
      tree = sat_add(tree, byte_array_heap(h.n));
      return true;
    case Head::Kind::Array:
      return array(h.n, depth, exact, out);
    case Head::Kind::Map:
      return map(h.n, depth, exact, out);
    case Head::Kind::Unsupported:
      unsupported = h.prefix;
      return false;
  }
  return false;
}

// The exact length of the text of a map key that is not a string, counted
// as `measure` counts it.
std::expected<uint64_t, std::string> key_text(std::span<const uint8_t> bytes) {
  Measurer m(bytes);
  Text t;
  if (!m.value(0, true, t)) return std::unexpected(m.error_text());
  return t.len;
}

std::unexpected<std::string> truncated() { return std::unexpected(std::string("msgpack: truncated")); }

void put_be(Bytes& out, uint64_t v, int width) {
  for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put_le(Bytes& out, uint64_t v, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

json::Value finite_or_null(double d) { return std::isfinite(d) ? json::Value(d) : json::Value(); }

void pack_number(Bytes& out, double d) {
  const bool integral = std::isfinite(d) && d == std::trunc(d) && !(d == 0 && std::signbit(d));
  if (integral && d >= 0 && d <= 4294967295.0) {
    const auto u = static_cast<uint32_t>(d);
    if (u < 128) {
      out.push_back(static_cast<uint8_t>(u));
    } else if (u < 256) {
      out.push_back(0xcc);
      out.push_back(static_cast<uint8_t>(u));
    } else if (u < 65536) {
      out.push_back(0xcd);
      put_be(out, u, 2);
    } else {
      out.push_back(0xce);
      put_be(out, u, 4);
    }
    return;
  }
  if (integral && d < 0 && d >= -2147483648.0) {
    const auto i = static_cast<int32_t>(d);
    const auto bits = static_cast<uint32_t>(i);
    if (i >= -32) {
      out.push_back(static_cast<uint8_t>(bits));
    } else if (i >= -128) {
      out.push_back(0xd0);
      out.push_back(static_cast<uint8_t>(bits));
    } else if (i >= -32768) {
      out.push_back(0xd1);
      put_be(out, bits, 2);
    } else {
      out.push_back(0xd2);
      put_be(out, bits, 4);
    }
    return;
  }
  out.push_back(0xcb);
  put_be(out, std::bit_cast<uint64_t>(d), 8);
}

void header(Bytes& out, uint64_t n, uint8_t fix, uint8_t b16, uint8_t b32) {
  if (n <= 15) {
    out.push_back(static_cast<uint8_t>(fix | n));
  } else if (n <= 65535) {
    out.push_back(b16);
    put_be(out, n, 2);
  } else {
    out.push_back(b32);
    put_be(out, n, 4);
  }
}

}  // namespace

std::expected<std::span<const uint8_t>, std::string> Unpacker::take(uint64_t n) {
  if (remaining() < n) return truncated();
  auto out = bytes_.subspan(pos, n);
  pos += n;
  return out;
}

std::expected<json::Value, std::string> Unpacker::str(uint64_t n) {
  auto body = take(n);
  if (!body) return std::unexpected(body.error());
  return json::Value(utf8_lossy(*body));
}

std::expected<json::Value, std::string> Unpacker::array(uint64_t n, unsigned depth) {
  json::Array items;
  items.reserve(static_cast<size_t>(std::min(n, kMaxReserve)));
  for (uint64_t i = 0; i < n; ++i) {
    auto v = read(depth + 1);
    if (!v) return std::unexpected(std::move(v.error()));
    items.push_back(std::move(*v));
  }
  return json::Value(std::move(items));
}

std::expected<json::Value, std::string> Unpacker::map(uint64_t n, unsigned depth) {
  json::Object obj;
  for (uint64_t i = 0; i < n; ++i) {
    const uint64_t key_at = pos;
    auto k = read(depth + 1);
    if (!k) return std::unexpected(std::move(k.error()));
    const uint64_t value_at = pos;
    auto v = read(depth + 1);
    if (!v) return std::unexpected(std::move(v.error()));
    if (!k->is_string()) {
      // Measured from its bytes, as `measure` does, so that both agree on
      // which keys are too long.
      const auto text = key_text(bytes_.subspan(key_at, value_at - key_at));
      if (!text || *text > kMaxKeyText) return std::unexpected(std::string("msgpack: key too long"));
    }
    std::string key = k->is_string() ? k->as_string() : json::write(*k);
    // A repeated key takes the new value and keeps its first place.
    obj.insert_or_assign(std::move(key), std::move(*v));
  }
  return json::Value(std::move(obj));
}

std::expected<json::Value, std::string> Unpacker::read(unsigned depth) {
  if (depth > kMaxDepth) return std::unexpected(std::string("msgpack: too deep"));
  const uint64_t start = pos;
  // Every failed read puts the position back to the prefix.
  auto fail = [&](std::string text) -> std::expected<json::Value, std::string> {
    pos = start;
    return std::unexpected(std::move(text));
  };
  Head h;
  if (!read_head(bytes_, pos, h)) return fail("msgpack: truncated");
  std::expected<json::Value, std::string> out;
  switch (h.kind) {
    case Head::Kind::Nil:
      return json::Value();
    case Head::Kind::False:
      return json::Value(false);
    case Head::Kind::True:
      return json::Value(true);
    case Head::Kind::Unsigned:
      return json::Value(h.n);
    case Head::Kind::Signed:
      return json::Value(h.i);
    case Head::Kind::Float:
      return finite_or_null(h.d);
    case Head::Kind::Bin: {
      auto body = take(h.n);
      if (!body) return fail(body.error());
      json::Array items;
      items.reserve(body->size());
      for (uint8_t x : *body) items.emplace_back(static_cast<uint64_t>(x));
      return json::Value(std::move(items));
    }
    case Head::Kind::Str:
      out = str(h.n);
      break;
    case Head::Kind::Array:
      out = array(h.n, depth);
      break;
    case Head::Kind::Map:
      out = map(h.n, depth);
      break;
    case Head::Kind::Unsupported:
      return fail(fmt::format("msgpack: unsupported 0x{:02x}", h.prefix));
  }
  if (!out) return fail(std::move(out.error()));
  return out;
}

std::optional<ArrayHead> array_head(std::span<const uint8_t> bytes) noexcept {
  uint64_t pos = 0;
  Head h;
  if (!read_head(bytes, pos, h) || h.kind != Head::Kind::Array) return std::nullopt;
  return ArrayHead{h.n, static_cast<std::size_t>(pos)};
}

bool starts_string(std::span<const uint8_t> bytes) noexcept {
  if (bytes.empty()) return false;
  const uint8_t b = bytes[0];
  return (b >= 0xa0 && b <= 0xbf) || (b >= 0xd9 && b <= 0xdb);
}

std::expected<Measure, std::string> measure(std::span<const uint8_t> bytes) {
  Measurer m(bytes);
  Text t;
  if (!m.value(0, false, t)) return std::unexpected(m.error_text());
  return Measure{m.pos, sat_add(m.tree, m.passing), t.len, m.simple};
}

std::expected<json::Value, std::string> decode(std::span<const uint8_t> bytes, uint64_t max_tree) {
  const auto m = measure(bytes);
  if (!m) return std::unexpected(m.error());
  if (m->tree > max_tree) return std::unexpected(fmt::format("msgpack: too large ({} bytes decoded)", m->tree));
  Unpacker u(bytes);
  return u.read(0);
}

namespace {

void append_uint(std::string& out, uint64_t v) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

void append_byte_array(std::string& out, std::span<const uint8_t> body) {
  out.push_back('[');
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (i > 0) out.push_back(',');
    append_uint(out, body[i]);
  }
  out.push_back(']');
}

// Writes JSON text straight from MessagePack bytes, as json::write writes
// what Unpacker::read makes of them, for values whose maps keep every
// entry as it stands (`Measure::simple`). Each step checks its bytes and
// gives up (false) on anything else. Text goes through a buffer of its
// own and into `out` a block at a time.
class JsonWriter {
 public:
  JsonWriter(std::span<const uint8_t> bytes, std::string& out) noexcept : bytes_(bytes), out_(out) {}
  // The caller flushes: a flush here could throw while a throw unwinds.
  ~JsonWriter() = default;
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;

  bool value(unsigned depth) {
    if (depth > Unpacker::kMaxDepth) return false;
    Head h;
    if (!read_head(bytes_, pos_, h)) return false;
    switch (h.kind) {
      case Head::Kind::Nil:
        return put("null"), true;
      case Head::Kind::False:
        return put("false"), true;
      case Head::Kind::True:
        return put("true"), true;
      case Head::Kind::Unsigned:
        return put_uint(h.n), true;
      case Head::Kind::Signed:
        return put_int(h.i), true;
      case Head::Kind::Float:
        return number(h.d);
      case Head::Kind::Str:
        return str(h.n);
      case Head::Kind::Bin:
        if (bytes_.size() - pos_ < h.n) return false;
        flush();
        append_byte_array(out_, bytes_.subspan(pos_, h.n));
        pos_ += h.n;
        return true;
      case Head::Kind::Array:
        return array(h.n, depth);
      case Head::Kind::Map:
        return map(h.n, depth);
      case Head::Kind::Unsupported:
        return false;
    }
    return false;
  }

  void flush() {
    // Emptied first: an append that fails never leaves the bytes to be
    // written twice.
    const std::size_t n = std::exchange(used_, 0);
    out_.append(buf_, n);
  }

 private:
  static constexpr std::size_t kBuffer = 4096;

  void put(char c) {
    if (used_ == kBuffer) flush();
    buf_[used_++] = c;
  }
  void put(std::string_view text) {
    if (kBuffer - used_ < text.size()) flush();
    if (text.size() > kBuffer) {
      out_.append(text);
      return;
    }
    std::memcpy(buf_ + used_, text.data(), text.size());
    used_ += text.size();
  }
  void put_uint(uint64_t v) {
    char digits[24];
    const auto res = std::to_chars(digits, digits + sizeof digits, v);
    put(std::string_view(digits, static_cast<std::size_t>(res.ptr - digits)));
  }
  void put_int(int64_t v) {
    char digits[24];
    const auto res = std::to_chars(digits, digits + sizeof digits, v);
    put(std::string_view(digits, static_cast<std::size_t>(res.ptr - digits)));
  }
  bool number(double d) {
    // As json::write writes it (a float that is not finite, like the null
    // it reads as, is "null").
    flush();
    json::write_to(out_, json::Value(d));
    return true;
  }
  bool str(uint64_t n) {
    if (bytes_.size() - pos_ < n) return false;
    const auto body = bytes_.subspan(pos_, n);
    pos_ += n;
    // Plain text goes as it is; anything with escapes or ill-formed bytes
    // the way json::write writes it.
    bool as_is = true;
    for (const uint8_t c : body) {
      if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) {
        as_is = false;
        break;
      }
    }
    if (as_is) {
      put('"');
      put(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
      put('"');
      return true;
    }
    flush();
    if (utf8_valid(body)) {
      json::append_quoted(out_, std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
    } else {
      json::append_quoted(out_, utf8_lossy(body));
    }
    return true;
  }
  bool array(uint64_t n, unsigned depth) {
    put('[');
    for (uint64_t i = 0; i < n; ++i) {
      if (i > 0) put(',');
      if (!value(depth + 1)) return false;
    }
    put(']');
    return true;
  }
  bool map(uint64_t n, unsigned depth) {
    if (n > kMaxSimpleMap) return false;
    put('{');
    for (uint64_t i = 0; i < n; ++i) {
      if (i > 0) put(',');
      Head key;
      if (!read_head(bytes_, pos_, key) || key.kind != Head::Kind::Str) return false;  // a key that is not a string
      if (!str(key.n)) return false;
      put(':');
      if (!value(depth + 1)) return false;
    }
    put('}');
    return true;
  }

  std::span<const uint8_t> bytes_;
  std::string& out_;
  uint64_t pos_ = 0;
  std::size_t used_ = 0;
  char buf_[kBuffer];
};

}  // namespace

bool write_json(std::span<const uint8_t> bytes, std::string& out) {
  JsonWriter w(bytes, out);
  const bool ok = w.value(0);
  w.flush();
  return ok;
}

Packed Packed::value(Bytes bytes, std::size_t at, const Measure& m) {
  Packed p;
  p.buffer_ = std::move(bytes);
  p.at_ = at;
  p.measure_ = m;
  p.kind_ = Kind::Value;
  return p;
}

std::expected<Packed, std::string> Packed::copy(std::span<const uint8_t> bytes) {
  const auto m = wire::measure(bytes);
  if (!m) return std::unexpected(m.error());
  return value(Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(m->size)), 0, *m);
}

Packed Packed::raw(Bytes bytes, std::size_t at) {
  Packed p;
  at = std::min(at, bytes.size());
  const auto body = std::span<const uint8_t>(bytes).subspan(at);
  p.measure_ = Measure{body.size(), byte_array_heap(body.size()), byte_array_text(body), true};
  p.buffer_ = std::move(bytes);
  p.at_ = at;
  p.kind_ = Kind::Raw;
  return p;
}

Packed Packed::of(const json::Value& v) {
  Bytes bytes;
  pack(bytes, v);
  const auto m = wire::measure(bytes);
  return m ? value(std::move(bytes), 0, *m) : Packed();
}

std::span<const uint8_t> Packed::bytes() const noexcept {
  switch (kind_) {
    case Kind::None:
      return {};
    case Kind::Value:
      return std::span<const uint8_t>(buffer_).subspan(at_, measure_.size);
    case Kind::Raw:
      return std::span<const uint8_t>(buffer_).subspan(at_);
  }
  return {};
}

json::Value Packed::decode() const {
  switch (kind_) {
    case Kind::None:
      return json::Value();
    case Kind::Raw: {
      const auto b = bytes();
      json::Array items;
      items.reserve(b.size());
      for (const uint8_t x : b) items.emplace_back(static_cast<uint64_t>(x));
      return json::Value(std::move(items));
    }
    case Kind::Value: {
      Unpacker u(bytes());
      auto v = u.read(0);
      return v ? std::move(*v) : json::Value();
    }
  }
  return json::Value();
}

void Packed::write_json(std::string& out) const {
  switch (kind_) {
    case Kind::None:
      out += "null";
      return;
    case Kind::Raw:
      append_byte_array(out, bytes());
      return;
    case Kind::Value: {
      const std::size_t start = out.size();
      if (measure_.simple && wire::write_json(bytes(), out)) return;
      out.resize(start);
      json::write_to(out, decode());
      return;
    }
  }
}

std::string Packed::json_text() const {
  std::string out;
  out.reserve(static_cast<std::size_t>(std::min<uint64_t>(measure_.text, uint64_t{1} << 20)));
  write_json(out);
  return out;
}

namespace {
// MessagePack and the state encoding share the string header codes; only the
// byte order of the 16- and 32-bit lengths differs.
void put_str(Bytes& out, std::string_view text, void (*put_len)(Bytes&, uint64_t, int)) {
  const uint64_t n = text.size();
  if (n <= 31) {
    out.push_back(static_cast<uint8_t>(0xa0 | n));
  } else if (n <= 255) {
    out.push_back(0xd9);
    out.push_back(static_cast<uint8_t>(n));
  } else if (n <= 65535) {
    out.push_back(0xda);
    put_len(out, n, 2);
  } else {
    out.push_back(0xdb);
    put_len(out, n, 4);
  }
  out.insert(out.end(), text.begin(), text.end());
}
}  // namespace

void pack_str(Bytes& out, std::string_view text) { put_str(out, text, put_be); }

void write_string(Bytes& out, std::string_view text) { put_str(out, text, put_le); }

void pack(Bytes& out, const json::Value& v) {
  switch (v.kind()) {
    case json::Value::Kind::Null:
      out.push_back(0xc0);
      return;
    case json::Value::Kind::Bool:
      out.push_back(v.as_bool() ? 0xc3 : 0xc2);
      return;
    case json::Value::Kind::UInt:
    case json::Value::Kind::Int:
    case json::Value::Kind::Float:
      pack_number(out, v.as_double());
      return;
    case json::Value::Kind::String:
      pack_str(out, v.as_string());
      return;
    case json::Value::Kind::Array:
      header(out, v.as_array().size(), 0x90, 0xdc, 0xdd);
      for (const auto& item : v.as_array()) pack(out, item);
      return;
    case json::Value::Kind::Object:
      header(out, v.as_object().size(), 0x80, 0xde, 0xdf);
      for (const auto& [key, value] : v.as_object()) {
        pack_str(out, key);
        pack(out, value);
      }
      return;
  }
}

}  // namespace wire
