/*
 * Turns the engine's answer into one of three texts and throws it: 6 reads as exhausted memory, -1
 * as a failed call, 31 as "(error 31)".
 */
#include "engine/allocation.hpp"

#include <fmt/format.h>

namespace engine {

void not_made(const std::string& made, int64_t answer) {
  if (answer == kErrOutOfMemory) throw AllocationFailure("out of memory making " + made);
  if (answer < 0) throw AllocationFailure(fmt::format("the engine could not make {} (its call failed)", made));
  throw AllocationFailure(fmt::format("the engine could not make {} (error {})", made, answer));
}

}  // namespace engine
