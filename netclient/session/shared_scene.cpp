/*
 * Moves the handed-over parts into members, then builds over them the scene that every query is
 * forwarded to.
 */
#include "netclient/session/shared_scene.hpp"

#include <utility>

namespace session {

// `world` must not be null, since it is dereferenced here; the scene takes the members because the
// parameters are already moved from.
SharedScene::SharedScene(std::shared_ptr<const world::WorldGen> world, std::vector<walker::Fire> fires,
                         std::vector<walker::Deck> decks, std::shared_ptr<const walker::Solids> solids,
                         std::shared_ptr<const walker::Rocks> rocks)
    : world_(std::move(world)),
      fires_(std::move(fires)),
      decks_(std::move(decks)),
      solids_(std::move(solids)),
      rocks_(std::move(rocks)),
      scene_(*world_, fires_, decks_, solids_.get(), rocks_.get()) {}

}  // namespace session
