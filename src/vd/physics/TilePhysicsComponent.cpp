/*
 * Lets one ground tile act as a physics body. setTile copies the tile's collision, passthrough and
 * world position into the body, and calling it again turns the same object into another tile.
 */
#include "vd/physics/TilePhysicsComponent.h"

#include <boost/python.hpp>

#include "vd/render/RenderComponent.h"
#include "vd/terrain/TileComponent.h"

namespace bp = boost::python;

namespace vd {

TilePhysicsComponent::TilePhysicsComponent(PhysicsDefinition definition)
    : PhysicsComponent(std::move(definition), boost::shared_ptr<RenderComponent>())
{}

void TilePhysicsComponent::setTile(const TileComponent& tile, const TilePosition& position)
{
    m_tilePosition = position;
    m_definition.collision = tile.hasCollisions();
    m_definition.passthrough = tile.getPassthrough();
    // Stored because getWorldBody and getCenter compute from it.
    m_position = position.getWorldPosition();
}

void exportTilePhysicsComponent()
{
    bp::class_<TilePhysicsComponent, bp::bases<PhysicsComponent>, boost::shared_ptr<TilePhysicsComponent>,
               boost::noncopyable>("TilePhysicsComponent", "A body that stands for one ground tile.", bp::no_init);
}

}  // namespace vd
