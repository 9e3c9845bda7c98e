#include "crowd/people/key_hash.hpp"

#include <cstdint>
#include <random>

#include "common/siphash.hpp"

namespace people {

namespace {

common::SipKey make_key() {
  std::random_device rd;
  auto word = [&rd] { return static_cast<uint64_t>(rd()) << 32 | rd(); };
  return {word(), word()};
}

const common::SipKey& process_key() {
  static const common::SipKey key = make_key();
  return key;
}

}  // namespace

std::size_t KeyHash::operator()(std::string_view text) const noexcept {
  return static_cast<std::size_t>(common::siphash13(process_key(), text));
}

}  // namespace people
