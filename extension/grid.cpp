/*
 * Supplies the default worker count for grids, asked at each call.
 */
#include "extension/grid.hpp"

#include "common/processors.hpp"

namespace extension {

unsigned available_workers() noexcept { return common::usable_processors(); }

}  // namespace extension
