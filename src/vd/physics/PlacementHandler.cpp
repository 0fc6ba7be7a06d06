/*
 * Keeps the set of entities registered with it for one realm and exposes its type to scripts,
 * which cannot construct one. It holds the game strongly but the realm weakly.
 */
#include "vd/physics/PlacementHandler.h"

#include <boost/python.hpp>

namespace bp = boost::python;

namespace vd {

PlacementHandler::PlacementHandler(boost::shared_ptr<GameManager> game, const boost::shared_ptr<Realm>& realm)
    : m_game(std::move(game))
    , m_realm(realm)
{
}

PlacementHandler::~PlacementHandler() = default;

void PlacementHandler::add(const boost::shared_ptr<Entity>& entity)
{
    // Adding an entity twice has no effect; the set keeps it alive until remove.
    m_entities.insert(entity);
}

void PlacementHandler::remove(const boost::shared_ptr<Entity>& entity)
{
    m_entities.erase(entity);
}

void exportPlacementHandler()
{
    bp::class_<PlacementHandler, boost::shared_ptr<PlacementHandler>, boost::noncopyable>("PlacementHandler",
                                                                                           bp::no_init);
}

}  // namespace vd
