// What a person of the people crowd looks like: the key hash that seeds all
// per-person variation, the body choices read from a look text or drawn from
// the key, the looks of soldiers, villagers and shades, the two packed look
// words the meshes decode, the held-item and strike tables, and colour mixing.
//
// Plain functions of their arguments: no state, no allocation, callable from
// any thread. Texts are UTF-8; colours are 0xRRGGBB in the low 24 bits.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

namespace people {

// The FNV-1a offset basis: the hash of the empty text for both hashes below.
inline constexpr uint32_t kFnvBasis = 0x811C9DC5u;

// The key hash: 32-bit FNV-1a over one value per character of the text, the
// code point when below 0x10000, else only its UTF-16 high surrogate (so the
// server's UTF-16 strings hash the same). Ill-formed UTF-8 counts as one
// U+FFFD per maximal ill-formed subsequence, as the engine's text decoding
// does.
uint32_t fnv(std::string_view text) noexcept;

// Plain 32-bit FNV-1a over bytes, continuing from `h`. This is the look
// signature's hash and deliberately differs from `fnv` for any text outside
// ASCII; chain calls to hash several pieces.
uint32_t fnv_bytes(std::string_view bytes, uint32_t h = kFnvBasis) noexcept;

// The body choices of a look; each field is below its bound.
struct Choices {
  uint32_t body = 0;      // 0 male, 1 female (bound 2)
  uint32_t skin = 0;      // bound 6
  uint32_t hair = 0;      // bound 6
  uint32_t style = 0;     // bound 10
  uint32_t shirt = 0;     // bound 10
  uint32_t trousers = 0;  // bound 5
  uint32_t garment = 0;   // bound 4
  uint32_t beard = 0;     // bound 4
  friend bool operator==(const Choices&, const Choices&) = default;
};

// One optional coloured part of a look.
struct Part {
  uint32_t on = 0;      // 1 when worn
  uint32_t colour = 0;  // 0xRRGGBB
  friend bool operator==(const Part&, const Part&) = default;
};

// What a body wears. Soldiers wear parts A and B in their realm colour,
// shades parts C and D; part D is a hood that hides the hair.
struct Look {
  Part a;  // its colour is palette colour 5 of the look
  Part b;
  Part c;  // its colour is palette colour 4 of the look
  Part d;
  uint32_t shirt = 0;     // colours, 0xRRGGBB
  uint32_t skin = 0;
  uint32_t hair = 0;
  uint32_t trousers = 0;
  uint32_t style = 0;     // 0 to 9
  uint32_t garment = 0;   // 0 to 3
  uint32_t beard = 0;     // 0 to 3
  uint32_t rank = 0;
  bool female = false;
  uint8_t mark1 = 0;
  uint8_t mark2 = 0;
  friend bool operator==(const Look&, const Look&) = default;
};

// The second input of `choices`: what the body holds and does. The flags
// armor, laden and gliding are 0 or 1 (they are shifted into the high word,
// which must stay below 2^24).
struct LookAttrs {
  uint32_t item = 0;   // held-item code of `item_of`
  uint32_t trade = 0;  // villager trade code
  uint32_t load = 0;   // carried load
  uint8_t armor = 0;
  uint8_t laden = 0;
  uint8_t gliding = 0;
};

// The two packed look words, each below 2^24.
struct LookWords {
  uint32_t low = 0;
  uint32_t high = 0;
  friend bool operator==(const LookWords&, const LookWords&) = default;
};

// Colour tables (0xRRGGBB) indexed by the choices.
inline constexpr uint32_t kShirtColours[10] = {0x5E6A48, 0x864A36, 0x4E6276, 0x9A7438, 0x5A4232,
                                               0x8A8648, 0x6A5A4A, 0x94583A, 0xB8A888, 0x403C38};
inline constexpr uint32_t kSkinColours[6] = {0xE6BC9C, 0xE0B090, 0xC68E66, 0xA0694A, 0x7A4E34, 0x5A3826};
inline constexpr uint32_t kHairColours[6] = {0xD8B060, 0x6A4428, 0x2A1E18, 0x9A4A26, 0xCFC6B8, 0x3E2C20};
inline constexpr uint32_t kTrouserColours[5] = {0xCFC2A2, 0x6A5A48, 0x4A4A52, 0x8A7A5A, 0x5A4636};

// The choices drawn from a key's hash (the same key always looks the same).
Choices default_look(std::string_view key) noexcept;

// The choices of a small look object such as {"body": 1, "skin": 3, ...};
// `default_look(key)` when the text is blank, does not start with "{", or
// has a value at or above its bound. Missing names read as 0.
Choices choice_from(std::string_view look_text, std::string_view key) noexcept;

// The look of plain choices: the table colours by shirt, skin, hair and
// trousers, style, garment and beard, no parts, rank 0, no marks; a player's
// look, and the base of a villager's.
Look plain_look(const Choices& c) noexcept;

// A soldier: the body from the name's hash, the shirt mixed toward the realm
// colour, parts A and B in that colour, and the given rank.
Look soldier_look(std::string_view name, uint32_t colour, uint32_t rank) noexcept;

// A villager of number `n`: the look from the key's hash with the garment
// and hair adjusted by the number. The shirt colour is returned beside it.
std::pair<Look, uint32_t> villager_look(std::string_view key, uint32_t n) noexcept;

// A shade: dark clothes, hooded (parts C and D) in one of three greys.
Look shroud_look(std::string_view key) noexcept;

// The two look words of a look with its attributes: hair mesh, beard, shade
// bits, item, load, trade and headwear in the low word; garments, parts,
// marks, rank, armor, laden and gliding in the high word.
LookWords choices(const Look& look, const LookAttrs& attrs) noexcept;

// The held item of a text: its item code and clip variant (0 empty hand,
// 1 ordinary item, 2 spear, 3 bow). Unknown texts hold nothing.
struct Item {
  uint32_t code = 0;
  uint8_t variant = 0;
  friend bool operator==(const Item&, const Item&) = default;
};
Item item_of(std::string_view text) noexcept;

// The strike overlay clip (0 to 10) of a held-item text.
uint8_t strike_of(std::string_view text) noexcept;

// The strike clip and the strike's length in seconds. With `known`, the
// length follows the reference hit time `reference_ms`; otherwise the
// item's own hit time, or its swing length when it has none.
struct Strike {
  uint8_t clip = 0;
  float seconds = 0;
};
Strike strike_secs(std::string_view text, bool known, float reference_ms) noexcept;

// Mixes two colours in linear light: t = 0 gives a, 1 gives b. Computed in
// doubles with the JavaScript engine's pow, so it agrees with the server.
uint32_t mix_hex(uint32_t a, uint32_t b, double t) noexcept;

// One sRGB channel (0 to 1) in linear light, as `mix_hex` and the palette
// compute it.
double linear_channel(double c) noexcept;

}  // namespace people
