// The engine services the library calls through method binds: the rendering
// server's multimeshes, Image.create_from_data and FileAccess for "res://".
// Each takes the engine's typed argument slots and writes its typed result.
#pragma once

#include "tests/host/objects.hpp"

namespace host::detail {

// The rendering server's object (class "RenderingServer"), made on first use.
Object* rendering_server();

// (RID multimesh, int instances, int transform_format, bool color_format,
//  bool custom_data_format, bool use_indirect)
void multimesh_allocate_data(const void* const* args);
// (RID multimesh, PackedFloat32Array buffer)
void multimesh_set_buffer(const void* const* args);
// (RID multimesh, int visible)
void multimesh_set_visible_instances(const void* const* args);

// (int width, int height, bool use_mipmaps, int format, PackedByteArray data)
// -> a Ref slot receiving a new Image, or null.
void image_create_from_data(const void* const* args, void* r_ref);

// (String path) -> PackedByteArray / String.
void file_get_as_bytes(const void* const* args, void* r_bytes);
void file_get_as_string(const void* const* args, void* r_string);

}  // namespace host::detail
