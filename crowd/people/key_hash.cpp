/*
 * Hashes key texts for map lookups under one random key per process.
 */
#include "crowd/people/key_hash.hpp"

#include <cstdint>
#include "common/random.hpp"
#include "common/siphash.hpp"

namespace people {

namespace {

common::SipKey make_key() { return {common::random_word(), common::random_word()}; }

const common::SipKey& process_key() {
  // Drawn on first use and then fixed; if it changed, maps could no longer find their stored keys.
  static const common::SipKey key = make_key();
  return key;
}

}  // namespace

std::size_t KeyHash::operator()(std::string_view text) const noexcept {
  return static_cast<std::size_t>(common::siphash13(process_key(), text));
}

}  // namespace people
