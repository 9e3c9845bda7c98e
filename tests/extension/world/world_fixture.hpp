// What the ZelkWorld tests share: the library loaded once, worlds built once
// per process through `generate` as a script builds them (calls by name and
// reading results: tests/extension/library.hpp).
#pragma once

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "engine/variant.hpp"
#include "extension/world.hpp"
#include "tests/extension/library.hpp"

namespace world_test {

using engine::Variant;
using harness::Path;
using extension_test::as;
using extension_test::invoke;
using extension_test::keys;

inline engine::Ref<extension::ZelkWorld> fresh() { return extension_test::create<extension::ZelkWorld>("ZelkWorld"); }

// A world of (seed, version) made by `generate`, kept for the whole process.
inline engine::Ref<extension::ZelkWorld> made(int64_t seed, int64_t version) {
  auto w = fresh();
  invoke(w, "generate", {Variant(seed), Variant(version)});
  return w;
}

// Level 7, with rivers, lakes and waterfalls.
inline const engine::Ref<extension::ZelkWorld>& rivers() {
  static const engine::Ref<extension::ZelkWorld> w = made(0xC0FFEE11, 7);
  return w;
}
// Level 4: water surfaces, no drainage model.
inline const engine::Ref<extension::ZelkWorld>& lakes() {
  static const engine::Ref<extension::ZelkWorld> w = made(0x80000321, 4);
  return w;
}

}  // namespace world_test
