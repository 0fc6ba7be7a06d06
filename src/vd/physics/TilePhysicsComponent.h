#pragma once

#include <boost/shared_ptr.hpp>

#include "vd/physics/PhysicsComponent.h"
#include "vd/terrain/TilePosition.h"

namespace vd {

class TileComponent;

// A body that stands for one ground tile, so that the collision tests treat tiles and
// bodies alike. It has no entity and no render component and is never stepped.
class TilePhysicsComponent : public PhysicsComponent {
public:
    explicit TilePhysicsComponent(PhysicsDefinition definition);

    // Takes the tile's place and its kind's collision and passthrough sides.
    void setTile(const TileComponent& tile, const TilePosition& position);
    const TilePosition& getTilePosition() const { return m_tilePosition; }
    const Vector& getPosition() const { return m_position; }

    // A tile never moves: its motion in a step is 0.
    Vector getPreviousPosition() const override { return m_position; }
    Rect getBody() const override { return m_definition.body; }
    Rect getWorldBody() const override { return Rect(m_position.x, m_position.y, 16.0f, 16.0f); }
    Vector getCenter() const override { return Vector(m_position.x + 8.0f, m_position.y + 8.0f); }
    void flipX(bool) override {}
    void setBodyPosition(float, float) override {}
    Vector getOrigin() const override { return Vector(); }

private:
    Vector m_position;
    TilePosition m_tilePosition;
};

// Registers TilePhysicsComponent into the current scope.
void exportTilePhysicsComponent();

}  // namespace vd
