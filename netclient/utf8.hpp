// Lossy UTF-8 decoding for texts that arrive from the network: invalid
// sequences become U+FFFD instead of failing the read; and the check that
// a text is well-formed, for where an invalid one is an error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace wire {

// Copies `bytes` into an owned text, replacing each maximal ill-formed
// subsequence (as Unicode defines it) by one U+FFFD. Never fails.
std::string utf8_lossy(std::span<const uint8_t> bytes);

// The length of what utf8_lossy would return, without making it.
size_t utf8_lossy_size(std::span<const uint8_t> bytes) noexcept;

// True when `bytes` is well-formed UTF-8 throughout, that is when
// utf8_lossy would return the same bytes. Copies nothing.
bool utf8_valid(std::span<const uint8_t> bytes);

}  // namespace wire
