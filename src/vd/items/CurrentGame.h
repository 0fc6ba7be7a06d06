#pragma once

#include <boost/shared_ptr.hpp>

#include "vd/core/GameManager.h"

namespace vd {

class ContentStash;
class EntityManager;

// The running game's stash and entity manager; empty while no game runs (components read
// and written by scripts before or after one).
inline boost::shared_ptr<ContentStash> currentContentStash()
{
    boost::shared_ptr<GameManager> game = GameManager::get();
    return game ? game->getContentStash() : boost::shared_ptr<ContentStash>();
}

inline boost::shared_ptr<EntityManager> currentEntityManager()
{
    boost::shared_ptr<GameManager> game = GameManager::get();
    return game ? game->getEntityManager() : boost::shared_ptr<EntityManager>();
}

}  // namespace vd
