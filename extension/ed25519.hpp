// Strict Ed25519 signature checks for texts the scripts hand over: hex
// decoding of keys and signatures, and verification that refuses
// non-canonical scalars and small-order points (so a signature cannot be
// forged with a weak key or a torsion component).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace extension::ed25519 {

// Decodes `text` into exactly `bytes` bytes: Unicode white space is trimmed
// at both ends, the rest must be 2*bytes bytes long, and each pair is two
// hexadecimal digits (either case) or a plus sign and one digit.
std::optional<std::array<uint8_t, 32>> parse_key_hex(std::string_view text);
std::optional<std::array<uint8_t, 64>> parse_signature_hex(std::string_view text);

// Strips Unicode white space (the White_Space property) from both ends of
// UTF-8 text.
std::string_view trim_unicode_space(std::string_view text);

// True when the 32 encoded bytes are a point of the curve (canonical y
// below the field prime; x recoverable; no negative zero).
bool decodes(std::span<const uint8_t, 32> encoded);
// True when the encoded point decodes and 8 times it is the identity.
bool small_order(std::span<const uint8_t, 32> encoded);
// True when the 32 bytes, read little-endian, are below the group order.
bool canonical_scalar(std::span<const uint8_t, 32> s);

// Strict verification: S canonical, R and A decode and are not of small
// order, and encode(S*B - k*A) == R with k = SHA-512(R || A || message).
bool verify(std::span<const uint8_t, 32> public_key, std::span<const uint8_t> message,
            std::span<const uint8_t, 64> signature);

}  // namespace extension::ed25519
