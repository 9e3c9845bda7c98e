// What the ZelkWorld tests share: the library loaded once, worlds built once
// per process through `generate` as a script builds them, and short ways to
// call a method by name and read its result.
#pragma once

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "engine/harness.hpp"
#include "engine/variant.hpp"
#include "extension/world.hpp"
#include "tests/extension/library.hpp"

namespace world_test {

using engine::Variant;
using engine::harness::Path;

inline engine::Ref<extension::ZelkWorld> fresh() {
  extension_test::load_library();
  return engine::harness::create("ZelkWorld").cast<extension::ZelkWorld>();
}

// Calls `method` by name through `path`; a call error fails the test.
inline Variant call(const engine::Ref<extension::ZelkWorld>& w, std::string_view method,
                    const std::vector<Variant>& args, Path path = Path::Variant) {
  const auto r = engine::harness::call(engine::Ref<engine::Object>(w), method, args, path);
  EXPECT_TRUE(r.ok()) << method << ": " << engine::call_error_name(r.error.code);
  return r.value;
}

// A world of (seed, version) made by `generate`, kept for the whole process.
inline engine::Ref<extension::ZelkWorld> made(int64_t seed, int64_t version) {
  auto w = fresh();
  call(w, "generate", {Variant(seed), Variant(version)});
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

template <typename T>
T as(const Variant& v) {
  const T* p = v.get_if<T>();
  EXPECT_TRUE(p) << "a Variant of type " << static_cast<int>(v.type());
  return p ? *p : T{};
}

inline std::vector<std::string> keys(const engine::Dictionary& d) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < d.size(); ++i) out.push_back(as<engine::String>(d.key_at(i)).utf8());
  return out;
}

}  // namespace world_test
