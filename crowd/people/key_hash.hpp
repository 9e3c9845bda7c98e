// A keyed hash of texts for maps whose keys come from the network: SipHash
// 1-3 under a key drawn at random once per process, so that nobody can
// choose keys that collide. Internal to crowd/people.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace people {

struct KeyHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept;
  std::size_t operator()(const std::string& text) const noexcept { return (*this)(std::string_view(text)); }
};

}  // namespace people
