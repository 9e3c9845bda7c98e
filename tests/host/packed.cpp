// Element access to the packed arrays: a pointer to one element, the writing
// form detaching a shared buffer first.
#include <fmt/format.h>

#include "tests/host/variant.hpp"

namespace host::detail {
namespace {

// One row per array kind: the label used in interface names and the element type. The rows feed
// both the labels and the served functions. Element types must differ, since kLabel is specialised
// by type alone and a repeated one would not compile.
#define HOST_PACKED_KINDS(X) \
  X(byte, uint8_t)           \
  X(int32, int32_t)          \
  X(int64, int64_t)          \
  X(float32, float)          \
  X(float64, double)         \
  X(string, String)          \
  X(vector2, Vector2)        \
  X(vector3, Vector3)        \
  X(color, Color)

template <typename T>
constexpr std::string_view kLabel;
#define HOST_LABEL(L, T) \
  template <>            \
  constexpr std::string_view kLabel<T> = #L;
HOST_PACKED_KINDS(HOST_LABEL)
#undef HOST_LABEL

template <typename T>
bool in_range(const void* self, gde::GDExtensionInt i, const char* suffix) {
  if (!self) {
    error(fmt::format("packed_{}_array_operator_index{}: null array", kLabel<T>, suffix));
    return false;
  }
  const std::size_t size = static_cast<const Packed<T>*>(self)->size();
  // The sign is tested before the cast, because -1 would turn into a huge unsigned number. With
  // size 3, indices 0 to 2 pass, while 3 and -1 print an error.
  if (i >= 0 && static_cast<uint64_t>(i) < size) return true;
  error(fmt::format("packed_{}_array_operator_index{}: index {} out of range (size {})", kLabel<T>,
                    suffix, i, size));
  return false;
}

template <typename T>
void* index(void* self, gde::GDExtensionInt i) {
  // Checked before write(), so a refused index does not detach a shared buffer.
  if (!in_range<T>(self, i, "")) return nullptr;
  return &static_cast<Packed<T>*>(self)->write()[static_cast<std::size_t>(i)];
}

template <typename T>
const void* index_const(const void* self, gde::GDExtensionInt i) {
  // Reading goes through read(), so the buffer stays shared with other copies of the array.
  if (!in_range<T>(self, i, "_const")) return nullptr;
  return &static_cast<const Packed<T>*>(self)->read()[static_cast<std::size_t>(i)];
}

}  // namespace

void serve_packed(Table& t) {
// Each row serves two names, for example packed_byte_array_operator_index and the same with
// _const.
#define HOST_SERVE(L, T)                                                          \
  serve<gde::GDExtensionInterfacePackedArrayOperatorIndex, &index<T>>(            \
      t, "packed_" #L "_array_operator_index");                                   \
  serve<gde::GDExtensionInterfacePackedArrayOperatorIndexConst, &index_const<T>>( \
      t, "packed_" #L "_array_operator_index_const");
  HOST_PACKED_KINDS(HOST_SERVE)
#undef HOST_SERVE
}

}  // namespace host::detail
