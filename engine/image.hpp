// The engine's Image, as far as the library makes one: a picture created
// from raw RGBA8 bytes without mipmaps. A reference-counted object that
// scripts receive as a result.
#pragma once

#include <cstdint>

#include "engine/object.hpp"
#include "engine/packed.hpp"

namespace engine {

class Image : public RefCounted {
  ZELK_ENGINE_CLASS(Image, RefCounted)

 public:
  enum class Format : int32_t { RGBA8 = 5 };

  // The engine's limits on a picture's sides and area.
  static constexpr int64_t kMaxSide = int64_t{1} << 24;
  static constexpr int64_t kMaxPixels = int64_t{1} << 28;

  // A new image of width x height RGBA8 pixels holding `data` (row by row,
  // four bytes a pixel). Null, with an error printed, when a side is not in
  // 1..kMaxSide, the area exceeds kMaxPixels, mipmaps are asked for, or the
  // byte count is not width x height x 4.
  static Ref<Image> create_from_data(int64_t width, int64_t height, bool use_mipmaps, Format format,
                                     const PackedByteArray& data);

  int64_t get_width() const { return width_; }
  int64_t get_height() const { return height_; }
  Format get_format() const { return format_; }
  bool has_mipmaps() const { return false; }
  // The pixel bytes (shared with the array the image was made from).
  const PackedByteArray& get_data() const { return data_; }

 private:
  int64_t width_ = 0;
  int64_t height_ = 0;
  Format format_ = Format::RGBA8;
  PackedByteArray data_;
};

}  // namespace engine
