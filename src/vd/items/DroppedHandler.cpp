#include "vd/items/DroppedHandler.h"

#include <boost/python.hpp>

namespace bp = boost::python;

namespace vd {

DroppedHandler::DroppedHandler(boost::shared_ptr<GameManager> game, boost::weak_ptr<Realm> realm)
    : m_game(std::move(game))
    , m_realm(std::move(realm))
{
}

DroppedHandler::~DroppedHandler() = default;

void DroppedHandler::update(std::uint32_t) {}

void exportDroppedHandler()
{
    bp::class_<DroppedHandler, boost::shared_ptr<DroppedHandler>, boost::noncopyable>("DroppedHandler", bp::no_init);
}

}  // namespace vd
