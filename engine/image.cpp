#include "engine/image.hpp"

#include <fmt/format.h>

#include "engine/errors.hpp"

namespace engine {

Ref<Image> Image::create_from_data(int64_t width, int64_t height, bool use_mipmaps, Format format,
                                   const PackedByteArray& data) {
  require_main_thread();
  if (width < 1 || width > kMaxSide || height < 1 || height > kMaxSide ||
      width * height > kMaxPixels) {
    print_error(fmt::format("Image.create_from_data: size {} x {} out of range", width, height));
    return {};
  }
  if (use_mipmaps) {
    print_error("Image.create_from_data: mipmaps are not supported");
    return {};
  }
  if (format != Format::RGBA8) {
    print_error("Image.create_from_data: unsupported format");
    return {};
  }
  const auto want = static_cast<std::size_t>(width * height * 4);
  if (data.size() != want) {
    print_error(fmt::format("Image.create_from_data: {} bytes given, {} expected", data.size(), want));
    return {};
  }
  Ref<Image> image = make_ref<Image>();
  image->width_ = width;
  image->height_ = height;
  image->format_ = format;
  image->data_ = data;
  return image;
}

}  // namespace engine
