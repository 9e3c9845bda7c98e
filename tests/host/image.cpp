// Image.create_from_data: a picture made from raw RGBA8 bytes without
// mipmaps, a reference-counted object that the library hands to scripts.
#include <fmt/format.h>

#include "tests/host/classes.hpp"
#include "tests/host/services.hpp"
#include "tests/host/variant.hpp"

namespace host::detail {
namespace {

// The engine's limits on a picture's sides and area.
constexpr int64_t kMaxSide = int64_t{1} << 24;
constexpr int64_t kMaxPixels = int64_t{1} << 28;
constexpr int64_t kFormatRgba8 = 5;

// The refusal of the arguments, or "" when they make a picture.
std::string refusal(int64_t width, int64_t height, bool mipmaps, int64_t format,
                    std::size_t bytes) {
  if (width < 1 || width > kMaxSide || height < 1 || height > kMaxSide ||
      width * height > kMaxPixels)
    return fmt::format("size {} x {} out of range", width, height);
  if (mipmaps) return "mipmaps are not supported";
  if (format != kFormatRgba8) return fmt::format("unsupported format {}", format);
  const auto want = static_cast<std::size_t>(width * height * 4);
  if (bytes != want) return fmt::format("{} bytes given, {} expected", bytes, want);
  return {};
}

}  // namespace

void image_create_from_data(const void* const* args, void* r_ref) {
  const auto width = *static_cast<const int64_t*>(args[0]);
  const auto height = *static_cast<const int64_t*>(args[1]);
  const bool mipmaps = *static_cast<const uint8_t*>(args[2]) != 0;
  const auto format = *static_cast<const int64_t*>(args[3]);
  const auto& data = *static_cast<const PackedByte*>(args[4]);
  const std::string why = refusal(width, height, mipmaps, format, data.size());
  Object* made = nullptr;
  if (!why.empty()) {
    error("Image.create_from_data: " + why);
  } else {
    made = new_object(find_class("Image"));
    made->image = std::make_unique<ImageData>(ImageData{width, height, format, false, data.read()});
  }
  if (r_ref) {
    assign_ref(r_ref, made, "Image.create_from_data");
  } else if (made) {
    destroy_object(made);
  }
}

}  // namespace host::detail

namespace host {

const ImageData* image(const void* obj) {
  detail::require_main_thread();
  if (!detail::alive(obj)) return nullptr;
  return static_cast<const detail::Object*>(obj)->image.get();
}

}  // namespace host
