// The library's eleven engine classes as the scripts must find them: for
// each class its method blocks (one per source module that adds methods to
// it), and for each method, in the block's registration order, its
// parameters (name, engine type, width metadata, required class), its
// result and its flags.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/method_bind.hpp"

namespace registry_test {

struct Param {
  std::string name;  // empty for a result
  engine::VariantType type = engine::VariantType::Nil;
  engine::ArgMeta meta = engine::ArgMeta::None;
  std::string class_name;  // Object parameters and results
  bool any = false;        // a Variant of any type
};

struct Method {
  std::string name;
  std::vector<Param> params;
  Param result;  // Nil, not any: no result
  uint32_t flags = 1;
};

struct Block {
  std::string module;
  std::vector<Method> methods;
};

struct ClassRow {
  std::string name;
  std::vector<Block> blocks;
  std::size_t method_count = 0;  // as the class list gives it
};

// Flags of a mutating, a read-only and a static method.
inline constexpr uint32_t kMutating = 1;
inline constexpr uint32_t kReadOnly = 5;
inline constexpr uint32_t kStatic = 33;

// The eleven classes in the order of the class list.
const std::vector<ClassRow>& class_table();

}  // namespace registry_test
