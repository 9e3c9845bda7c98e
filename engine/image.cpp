#include "engine/image.hpp"

#include <fmt/format.h>

#include "engine/allocation.hpp"
#include "engine/api.hpp"
#include "engine/engine_methods.hpp"
#include "engine/thread.hpp"

namespace engine::image {

ImageRef create_from_data(int64_t width, int64_t height, bool use_mipmaps, Format format,
                          const PackedByteArray& data) {
  require_main_thread();
  if (!api_loaded()) return {};
  gde::GDExtensionMethodBindPtr bind = engine_method(EngineMethod::ImageCreateFromData);
  if (!bind) return {};
  const uint8_t mipmaps = use_mipmaps;
  const int64_t f = static_cast<int64_t>(format);
  const void* args[] = {&width, &height, &mipmaps, &f, data.raw()};
  // The result arrives in a reference slot; the handle takes its own
  // reference and the slot's is given back.
  gde::GDExtensionObjectPtr slot = nullptr;
  api().object_method_bind_ptrcall(bind, nullptr, args, &slot);
  gde::GDExtensionObjectPtr made = api().ref_get_object(&slot);
  if (!made) throw AllocationFailure(fmt::format("the engine could not make an Image of {} x {} pixels", width, height));
  ImageRef out(made);
  object_unreference(made);
  return out;
}

}  // namespace engine::image
