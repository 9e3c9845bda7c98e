// The process-wide set of tree trunks around the camera, for the walker's
// collision: the scatter streamer publishes a new set with every finished
// rebuild that has trunk data; readers on any thread take the current one.
//
// Hand-over to the network class (ZelkNet, a later issue): once per frame it
// calls `trunks()` and hands the set to its walker's rocks
// (`walker::Rocks::set_trunks`) when trunk collisions are on and the set's
// `seed()` is the seed of the session's world; otherwise it clears the
// trunks. The seed is that of the world the rebuild ran on (carried in the
// job), so a set built for a world that was replaced meanwhile is never
// taken for the new one.
//
// Thread safety: a reader-writer lock around one shared reference; the
// write lock is held only for the exchange, the read lock only for the copy.
// A set is immutable and lives as long as anyone holds it.
#pragma once

#include <memory>

#include "sim/trunks/trunks.hpp"

namespace scene::scatter {

// The set published last, or null before the first publication.
std::shared_ptr<const trunks::Trunks> trunks();
// Replaces the published set; the previous one is released after the lock.
void publish_trunks(std::shared_ptr<const trunks::Trunks> set);

}  // namespace scene::scatter
