// The engine's rendering server, as far as the library uses it: multimeshes
// whose instance data the library writes (allocate, set the whole buffer,
// set the number of visible instances). The stand-in keeps what a multimesh
// holds and records every call, so that tests can assert what was uploaded.
//
// Main thread only, like the engine's own server calls from scripts. Calls
// that the engine refuses (an unknown handle, a buffer whose size does not
// match the allocation, a visible count out of range) print an error and
// change nothing, as the engine does.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "engine/math_types.hpp"
#include "engine/packed.hpp"

namespace engine {

enum class MultimeshTransformFormat : int32_t { Transform2D = 0, Transform3D = 1 };

class RenderingServer {
 public:
  // The process's server.
  static RenderingServer& get();

  RID multimesh_create();
  // Allocates room for `instances` instances (0 or more); the buffer becomes
  // that many zeroed records and every instance is visible (-1).
  void multimesh_allocate_data(RID multimesh, int64_t instances, MultimeshTransformFormat format,
                               bool color_format = false, bool custom_data_format = false,
                               bool use_indirect = false);
  // Copies the whole instance buffer; its size must be instances x stride.
  void multimesh_set_buffer(RID multimesh, const PackedFloat32Array& buffer);
  // -1 (all) up to the allocated instances.
  void multimesh_set_visible_instances(RID multimesh, int64_t visible);
  void free_rid(RID rid);

  // ---- the recording, for tests and tools ----

  struct Multimesh {
    int64_t instances = 0;
    MultimeshTransformFormat format = MultimeshTransformFormat::Transform3D;
    bool colors = false;
    bool custom_data = false;
    bool indirect = false;
    int64_t visible = -1;
    std::vector<float> buffer;  // instances x stride floats
    // Floats per instance: 12 (3-D) or 8 (2-D), plus 4 with colours and 4
    // with custom data.
    int64_t stride() const;
  };

  // One accepted call.
  struct Call {
    enum class Kind : uint8_t { Allocate, SetBuffer, SetVisible };
    Kind kind = Kind::Allocate;
    RID rid;
    // Allocate: instances; SetBuffer: floats sent; SetVisible: the count.
    int64_t value = 0;
  };

  // The multimesh behind a handle, or null.
  const Multimesh* multimesh(RID rid) const;
  // Accepted calls in order since the last clear (the log keeps its storage
  // when cleared).
  const std::vector<Call>& calls() const { return calls_; }
  void clear_calls() { calls_.clear(); }

 private:
  Multimesh* find(RID rid, const char* what);

  std::unordered_map<uint64_t, Multimesh> multimeshes_;
  std::vector<Call> calls_;
  uint64_t next_id_ = 1;
};

}  // namespace engine
