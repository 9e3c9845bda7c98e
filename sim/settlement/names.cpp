/*
 * Hashes the world seed and settlement number into one 32-bit word, whose parts index two fixed
 * word tables.
 */
#include "sim/settlement/names.hpp"

#include <array>
#include <cstdint>
#include <string_view>

#include "sim/js/number.hpp"

namespace settlement {
namespace {

// The hash picks by position, so reordering or resizing either table renames existing settlements.
constexpr std::array<std::string_view, 30> kPrefixes = {
    "Ash",   "Elder", "Stone", "Fern",   "Raven",   "Wolf", "Red",   "Oak",   "Thorn",  "Hollow",
    "Still", "Mist",  "Cold",  "High",   "Long",    "Alder", "Birch", "Heron", "Flint",  "Amber",
    "Bracken", "Deer", "Hazel", "Otter", "Rush",   "Willow", "Crow", "Elk",   "Moss",   "Sedge"};

constexpr std::array<std::string_view, 20> kSuffixes = {
    "ford", "mere",  "holt",  "stead", "dale", "barrow", "combe", "fell", "moor", "brook",
    "ridge", "field", "tor",  "ley",   "wold", "hythe",  "den",   "well", "hurst", "stow"};

}  // namespace

std::string settlement_name(double seed, double n) {
  // Math.imul and >>> on unsigned 32-bit words: wrapping multiplication.
  const uint32_t a = static_cast<uint32_t>(js::to_int32(seed));
  // The addition happens in double, so a large n wraps in the conversion instead of overflowing an
  // integer.
  const uint32_t b = static_cast<uint32_t>(js::to_int32(n + 1));
  uint32_t h = (a * 0x9E3779B1u) ^ (b * 0x85EBCA77u);
  h ^= h >> 15;
  h *= 0x85EBCA6Bu;
  std::string name(kPrefixes[h % 30]);
  // For h = 1000, 1000 % 30 = 10 and (1000 >> 8) % 20 = 3 give "Stillstead".
  name += kSuffixes[(h >> 8) % 20];
  return name;
}

}  // namespace settlement
