// The engine's rendering server, as far as the library uses it: multimeshes
// that the scripts made, whose instance data the library writes (allocate,
// set the whole buffer, set the number of visible instances). Calls go to
// the engine's server object through its method binds; the engine checks
// them and reports what it refuses. Main thread only.
#pragma once

#include <cstdint>

#include "engine/math_types.hpp"
#include "engine/packed.hpp"

namespace engine {

enum class MultimeshTransformFormat : int32_t { Transform2D = 0, Transform3D = 1 };

class RenderingServer {
 public:
  // The engine's server.
  static RenderingServer& get();

  // Allocates room for `instances` instances.
  void multimesh_allocate_data(RID multimesh, int64_t instances, MultimeshTransformFormat format,
                               bool color_format = false, bool custom_data_format = false,
                               bool use_indirect = false);
  // Hands over the whole instance buffer.
  void multimesh_set_buffer(RID multimesh, const PackedFloat32Array& buffer);
  // -1 (all) up to the allocated instances.
  void multimesh_set_visible_instances(RID multimesh, int64_t visible);
};

}  // namespace engine
