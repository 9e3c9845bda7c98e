/*
 * Derives a person's appearance and strike timing from texts. A key's hash, or a look object that
 * passes its bounds, gives Choices; the look builders turn these into a Look with real colours,
 * and choices packs that with the held item and other attributes into two words. Item and swing
 * tables give the held-item codes, strike clips and lengths. The hashing and colour arithmetic
 * must keep its exact steps and constants, since the same input has to give the same result on the
 * server.
 */
#include "crowd/people/looks.hpp"

#include <algorithm>
#include <cmath>

#include "crowd/people/utf8.hpp"
#include "sim/js/math.hpp"
#include "sim/js/number.hpp"

namespace people {

namespace {

constexpr uint32_t kFnvPrime = 16777619u;

// The Choices field bounds, by field.
constexpr uint32_t kBody = 2, kSkin = 6, kHair = 6, kStyle = 10, kShirt = 10, kTrousers = 5, kGarment = 4,
                   kBeard = 4;

// `text` from `pos` on with its leading white space skipped; the position of
// the first other character (text.size() when there is none).
std::size_t skip_space(std::string_view text, std::size_t pos) {
  // substr throws when pos is past the end. Callers pass at most text.size(), because they step
  // over one character already found inside the text.
  const std::string_view rest = text.substr(pos);
  const std::string_view t = js::trim(rest);
  if (t.empty()) return text.size();
  // Relies on js::trim returning a view into rest, so that the pointer difference is the count of
  // skipped characters.
  return pos + static_cast<std::size_t>(t.data() - rest.data());
}

// The number after `"name"` and a colon in a look object; 0 when the name
// is missing, no colon follows, there are no digits or the number overflows.
uint32_t field_value(std::string_view text, std::string_view name) {
  // Search for the name between double quotes without building a string.
  std::size_t at = 0;
  while (true) {
    at = text.find(name, at);
    if (at == std::string_view::npos) return 0;
    // Quotes on both sides are required, so a search for hair passes over a longer name that
    // contains it.
    if (at > 0 && text[at - 1] == '"' && at + name.size() < text.size() && text[at + name.size()] == '"') break;
    ++at;
  }
  std::size_t pos = skip_space(text, at + name.size() + 1);
  if (pos >= text.size() || text[pos] != ':') return 0;
  pos = skip_space(text, pos + 1);
  uint64_t value = 0;
  bool digits = false;
  bool overflow = false;
  for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
    digits = true;
    value = value * 10 + static_cast<uint64_t>(text[pos] - '0');
    // Clearing the value at each overflow keeps the 64-bit sum from wrapping, however long the run
    // of digits is.
    if (value > 0xFFFFFFFFull) {
      overflow = true;
      value = 0;  // keep scanning the run; the result is 0 anyway
    }
  }
  // A minus sign or a quoted number leaves digits false and reads as 0, while 2.7 reads as 2.
  if (!digits || overflow) return 0;
  return static_cast<uint32_t>(value);
}

// x truncated toward zero and taken modulo 2^32 (0 when not finite): the
// JavaScript `>>> 0`.
uint32_t reduce(double x) { return js::to_uint32(x); }

// The hair mesh number by style (rows) for male and female bodies; style 4
// is the hooded or bald case handled before the table.
constexpr uint8_t kHairMesh[10][2] = {{1, 4},  {2, 2},  {3, 10}, {4, 4}, {3, 10},
                                      {5, 11}, {6, 12}, {7, 13}, {8, 6}, {9, 8}};

// One row serves both item_of and strike_of. The code must stay below 16, as choices keeps four
// bits of it, and the strike must stay within 0 to 10, as it indexes kHitFraction.
struct ItemRow {
  std::string_view text;
  uint32_t code;
  uint8_t variant;
  uint8_t strike;
};
constexpr ItemRow kItems[] = {
    {"", 0, 0, 0},       {"fists", 0, 0, 0},   {"club", 1, 1, 1},      {"axe", 2, 1, 2},
    {"spear", 3, 2, 4},  {"rocks", 4, 1, 3},   {"bow", 5, 3, 6},       {"pole", 6, 1, 2},
    {"obsidian", 7, 1, 10}, {"telescope", 8, 1, 4}, {"flute", 9, 1, 4}, {"torch", 10, 1, 2},
    {"pick", 11, 1, 2},  {"pot", 12, 1, 2},
};

struct SwingRow {
  std::string_view text;
  float length_ms;  // D: the swing's length
  float hit_ms;     // H: when the blow lands; 0 for none
};
// Texts without a row, such as pick and pot, get the 500 ms length and no hit time set in
// strike_secs.
constexpr SwingRow kSwings[] = {
    {"", 450, 110},   {"fists", 450, 110}, {"axe", 560, 170},  {"club", 700, 230},
    {"spear", 850, 160}, {"torch", 650, 150}, {"obsidian", 520, 150}, {"bow", 650, 0},
    {"pole", 400, 0}, {"rocks", 600, 0},   {"flute", 3500, 0}, {"telescope", 300, 0},
};

// The share of a strike clip's length at which its blow lands.
constexpr double kHitFraction[11] = {0.4, 0.45, 0.5, 0.5, 0.33, 0.5, 0.5, 0.5, 0.5, 0.45, 0.45};

double clamp(double x, double lo, double hi) { return std::min(std::max(x, lo), hi); }

}  // namespace

uint32_t fnv(std::string_view text) noexcept {
  uint32_t h = kFnvBasis;
  utf8::for_each_unit(text, [&h](uint32_t unit) {
    h ^= unit;
    h *= kFnvPrime;
  });
  return h;
}

uint32_t fnv_bytes(std::string_view bytes, uint32_t h) noexcept {
  for (const char ch : bytes) {
    // The cast matters where char is signed: a byte from 0x80 up would otherwise extend its sign
    // into the upper bits of the hash.
    h ^= static_cast<uint8_t>(ch);
    h *= kFnvPrime;
  }
  return h;
}

Choices default_look(std::string_view key) noexcept {
  const uint32_t h = fnv(key);
  // m is h put through the 32-bit finalizer of MurmurHash3, which gives the style and beard draws
  // bits that are not plain slices of h.
  uint32_t m = h ^ (h >> 16);
  m *= 0x85EBCA6Bu;
  m ^= m >> 13;
  m *= 0xC2B2AE35u;
  m ^= m >> 16;
  static constexpr uint32_t kBeards[6] = {2, 3, 0, 0, 0, 0};
  Choices c;
  c.body = (h >> 24) & 1;
  c.skin = (h >> 4) % 6;
  c.hair = (h >> 8) % 6;
  // One bit of m picks the lower or upper five styles: an odd m with a remainder of 3 gives style
  // 8.
  c.style = (m & 1) * 5 + (h >> 16) % 5;
  c.shirt = h % 10;
  c.trousers = (h >> 12) % 5;
  c.garment = (h >> 20) & 3;
  // About a third of keys get beard 1 directly. The rest draw from the table, where four of six
  // entries mean none. Female bodies draw one too, and choices leaves it out.
  c.beard = (h >> 26) % 3 == 0 ? 1 : kBeards[(m >> 1) % 6];
  return c;
}

Choices choice_from(std::string_view look_text, std::string_view key) noexcept {
  const std::string_view trimmed = js::trim(look_text);
  // Only the first character decides whether this is an object, so "{}" gives all zeros rather
  // than the look of the key.
  if (trimmed.empty() || trimmed.front() != '{') return default_look(key);
  Choices c;
  c.body = field_value(look_text, "body");
  c.skin = field_value(look_text, "skin");
  c.hair = field_value(look_text, "hair");
  c.style = field_value(look_text, "style");
  c.beard = field_value(look_text, "beard");
  c.shirt = field_value(look_text, "shirt");
  c.trousers = field_value(look_text, "trousers");
  c.garment = field_value(look_text, "garment");
  const bool fits = c.body < kBody && c.skin < kSkin && c.hair < kHair && c.style < kStyle && c.shirt < kShirt &&
                    c.trousers < kTrousers && c.garment < kGarment && c.beard < kBeard;
  // One value out of bounds discards the whole object: skin 6 alone brings back every default.
  return fits ? c : default_look(key);
}

Look soldier_look(std::string_view name, uint32_t colour, uint32_t rank) noexcept {
  const Choices c = default_look(name);
  Look l;
  l.shirt = mix_hex(0x8F6A46, colour, 0.7);
  l.skin = kSkinColours[c.skin % 6];
  l.hair = kHairColours[c.hair % 6];
  l.trousers = kTrouserColours[c.trousers % 5];
  l.style = c.style % 10;
  // Garment 0 and mark1 are fixed for soldiers; choices turns them into high bits 1, 18 and 8.
  l.garment = 0;
  l.beard = c.beard & 3;
  l.a = {1, colour};
  l.b = {1, colour};
  l.rank = rank;
  l.female = c.body == 1;
  l.mark1 = 1;
  l.mark2 = 0;
  return l;
}

Look plain_look(const Choices& c) noexcept {
  Look l;
  // The remainders and masks keep the table reads in range even for unchecked choices: shirt 12
  // reads entry 2.
  l.shirt = kShirtColours[c.shirt % 10];
  l.skin = kSkinColours[c.skin % 6];
  l.hair = kHairColours[c.hair % 6];
  l.trousers = kTrouserColours[c.trousers % 5];
  l.style = c.style % 10;
  l.garment = c.garment & 3;
  l.beard = c.beard & 3;
  l.female = c.body == 1;
  return l;
}

std::pair<Look, uint32_t> villager_look(std::string_view key, uint32_t n) noexcept {
  Choices c = default_look(key);
  if ((n & 3) == 3) c.garment = 2;
  if ((n & 3) == 1) c.garment = 0;
  Look l = plain_look(c);
  // One number in sixteen gets pale hair and garment 3. Such numbers, 6 or 22 for example, leave 2
  // when divided by 4, so neither garment rule above has touched them.
  if ((n & 15) == 6) {
    l.hair = 0xCFC6B8;
    l.garment = 3;
  }
  return {l, l.shirt};
}

Look shroud_look(std::string_view key) noexcept {
  uint32_t h = 0;
  // A separate hash with multiplier 31 picks the grey: the key "a" gives 97, remainder 1, so the
  // second entry.
  utf8::for_each_unit(key, [&h](uint32_t unit) { h = h * 31 + unit; });
  static constexpr uint32_t kGreys[3] = {0x2A2D31, 0x2E2E30, 0x272B2E};
  const uint32_t grey = kGreys[h % 3];
  const Choices c = default_look(key);
  Look l;
  l.shirt = 0x1F2124;
  l.skin = 0x000000;
  l.hair = 0x1A1A1C;
  l.trousers = 0x1B1C1E;
  l.style = c.style % 10;
  l.garment = 3;
  l.beard = 0;
  l.c = {1, grey};
  l.d = {1, grey};
  l.female = c.body == 1;
  l.mark1 = 0;
  l.mark2 = 1;
  return l;
}

LookWords choices(const Look& look, const LookAttrs& attrs) noexcept {
  const bool hood = look.d.on != 0;
  const bool mark2 = look.mark2 != 0;
  const uint32_t g = look.garment;

  uint32_t hair_mesh = 0;
  // A hood overrides the style, so hooded bodies share the mesh of style 4 for their sex.
  if (hood || look.style == 4) {
    hair_mesh = look.female ? 10 : 3;
  } else if (look.style < 10) {
    hair_mesh = kHairMesh[look.style][look.female ? 1 : 0];
  }

  // From bit 0 up the low word holds hair mesh (4 bits), beard (2), shade (2), item (4), load (3),
  // trade (3) and headwear (2). The largest mesh number is 13, so it cannot reach the beard bits.
  uint32_t low = hair_mesh;
  if (!look.female) low |= (look.beard & 3) << 4;
  low |= ((look.shirt + look.style + 3 * (look.hair + look.skin)) & 3) << 6;
  low |= (attrs.item & 15) << 8;
  low |= (attrs.load & 7) << 12;
  low |= (attrs.trade & 7) << 15;

  uint32_t high = 0;
  if (g == 1 || g == 3) high |= 1u << 0;
  if (g == 0 || g == 2) high |= 1u << 1 | 1u << 18;
  if (g == 3 && !mark2) high |= 1u << 2;
  if (g == 3 && mark2) high |= 1u << 3;
  if (hood) high |= 1u << 4 | 1u << 9;
  if (mark2) high |= 1u << 5 | 1u << 10 | 1u << 11 | 1u << 21;
  // Garment 2 sets this bit even when part A is not worn.
  if (look.a.on != 0 || g == 2) high |= 1u << 6;
  if (look.b.on != 0) high |= 1u << 7;
  if (look.mark1 != 0) high |= 1u << 8;
  if (look.rank >= 1) high |= 1u << 13;
  if (look.rank >= 2) high |= 1u << 14;
  if (attrs.armor != 0) high |= 1u << 15 | 1u << 19;
  // Shifted without a mask: a laden of 2 would set bit 17, which belongs to the unhooded style 4.
  high |= static_cast<uint32_t>(attrs.laden) << 16;
  if (!hood && look.style == 4) high |= 1u << 17;
  if (g == 2) high |= 1u << 20;
  high |= static_cast<uint32_t>(attrs.gliding) << 22;

  // Headwear draw: the server computes it in doubles, so every product is
  // rounded to the nearest double before it is reduced to 32 bits.
  const uint32_t acc = reduce(static_cast<double>(look.skin) * 73856093.0) ^
                       reduce(static_cast<double>(look.hair) * 19349663.0) ^
                       reduce(static_cast<double>(look.style) * 83492791.0) ^
                       reduce(static_cast<double>(look.shirt) * 2654435761.0) ^
                       reduce(static_cast<double>(look.trousers) * 40503.0);
  // Read as signed because the result of a JavaScript XOR is a signed 32-bit number; the sign
  // changes the product that follows.
  const double signed_acc = static_cast<double>(static_cast<int32_t>(acc));
  const uint32_t s1 = reduce(signed_acc * 1103515245.0 + 12345.0) & 0x7FFFFFFFu;
  // Sets the bit for about three quarters of the looks without mark2.
  if (static_cast<double>(s1) / 2147483647.0 < 0.75 && !mark2) high |= 1u << 12;
  if (!mark2 && look.rank == 0) {
    const uint32_t s2 = reduce(static_cast<double>(s1) * 1103515245.0 + 12345.0) & 0x7FFFFFFFu;
    const double pick = std::floor(static_cast<double>(s2) / 2147483647.0 * 4.0);
    // pick is 0 to 3, except that the largest s2 gives exactly 4, which the mask folds to 0.
    low |= (static_cast<uint32_t>(pick) & 3) << 18;
  }
  return {low, high};
}

Item item_of(std::string_view text) noexcept {
  for (const ItemRow& row : kItems) {
    if (row.text == text) return {row.code, row.variant};
  }
  return {0, 0};
}

uint8_t strike_of(std::string_view text) noexcept {
  for (const ItemRow& row : kItems) {
    if (row.text == text) return row.strike;
  }
  // An unknown text strikes with clip 2, while the empty text has its own row with clip 0.
  return 2;
}

Strike strike_secs(std::string_view text, bool known, float reference_ms) noexcept {
  double length_ms = 500;
  double hit_ms = 0;
  for (const SwingRow& row : kSwings) {
    if (row.text == text) {
      length_ms = row.length_ms;
      hit_ms = row.hit_ms;
      break;
    }
  }
  const uint8_t clip = strike_of(text);
  const bool has_hit = hit_ms > 0;
  const double t = known ? static_cast<double>(reference_ms) : hit_ms;
  double seconds;
  if ((known || has_hit) && t > 0) {
    // Stretches the clip so that its blow lands at t: a spear with 160 ms and a fraction of 0.33
    // lasts about 0.485 s. Where the clamp acts, the blow shifts: an axe at 50 ms gets 0.28 s and
    // lands at 0.14 s.
    seconds = clamp(t / 1000.0 / kHitFraction[clip], 0.28, 1.1);
  } else {
    // Also reached when the reference time is known but zero, negative or NaN. The bow lasts 0.65
    // s, while the flute's 3.5 s is cut to 0.7.
    seconds = clamp(length_ms / 1000.0, 0.4, 0.7);
  }
  return {clip, static_cast<float>(seconds)};
}

// The sRGB decoding curve, with 1/12.92, 1/1.055 and 0.055/1.055 written as rounded decimals. More
// exact digits could change a mixed colour by one step.
double linear_channel(double c) noexcept {
  if (c < 0.04045) return 0.0773993808 * c;
  return js::math::pow_v8(0.9478672986 * c + 0.0521327014, 2.4);
}

uint32_t mix_hex(uint32_t a, uint32_t b, double t) noexcept {
  uint32_t out = 0;
  for (const int shift : {16, 8, 0}) {
    const double la = linear_channel(static_cast<double>((a >> shift) & 0xFF) / 255.0);
    const double lb = linear_channel(static_cast<double>((b >> shift) & 0xFF) / 255.0);
    // Mixing in linear light is brighter than averaging the bytes: black and white at t = 0.5 give
    // 188 per channel, not 128. A t outside 0 to 1 extrapolates, and the channel is limited
    // afterwards.
    const double v = la + (lb - la) * t;
    // A negative v takes the straight segment, so the power never gets a negative base.
    const double s = v < 0.0031308 ? 12.92 * v : 1.055 * js::math::pow_v8(v, 0.41666) - 0.055;
    const double r = std::round(s * 255.0);  // halves away from zero
    // NaN (from a NaN t) and anything below the range give 0.
    const uint32_t channel = r > 255.0 ? 255u : (r > 0.0 ? static_cast<uint32_t>(r) : 0u);
    out |= channel << shift;
  }
  return out;
}

}  // namespace people
