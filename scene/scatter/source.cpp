/*
 * Builds a chunk's item list from the generator that GenSource holds.
 */
#include "scene/scatter/source.hpp"

#include "scene/scatter/chunk_items.hpp"

namespace scene::scatter {

std::vector<float> GenSource::build(int32_t cx, int32_t cz) const { return build_chunk(*gen_, cx, cz); }

}  // namespace scene::scatter
