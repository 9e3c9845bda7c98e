// The engine's Image, as far as the library makes one: a picture created
// from raw RGBA8 bytes without mipmaps, by the engine, handed to the scripts.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/object.hpp"
#include "engine/packed.hpp"

namespace engine {

struct ImageClass {
  static constexpr std::string_view kClassName = "Image";
};
using ImageRef = NativeRef<ImageClass>;

namespace image {

enum class Format : int64_t { RGBA8 = 5 };

// A new engine Image of width x height pixels holding `data` (row by row,
// four bytes a pixel for RGBA8). Null when the engine lacks the method (it
// is reported); throws engine::AllocationFailure when the engine made none
// (it reports why).
ImageRef create_from_data(int64_t width, int64_t height, bool use_mipmaps, Format format,
                          const PackedByteArray& data);

}  // namespace image
}  // namespace engine
