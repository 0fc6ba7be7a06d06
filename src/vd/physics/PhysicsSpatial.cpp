/*
 * Admits an entity to the physics index only if its physics component has a body with some extent.
 */
#include "vd/physics/PhysicsSpatial.h"

#include "vd/physics/PhysicsComponent.h"

namespace vd {

void PhysicsSpatial::add(const boost::shared_ptr<Entity>& entity)
{
    // A null entity gives a null component, so the single test below covers both cases.
    boost::shared_ptr<PhysicsComponent> physics = entity ? entity->getComponent<PhysicsComponent>() : nullptr;
    if (!physics) {
        return;
    }
    const Rect body = physics->getWorldBody();
    // A body of 0 by 16 is left out; its size is tested only now, on adding.
    if (body.width == 0.0f || body.height == 0.0f) {
        return;
    }
    m_entities.insert(entity);
}

}  // namespace vd

namespace vd {

EntitySet PhysicsSpatial::getInRect(const Rect& area) const
{
    EntitySet found;
    const float width = m_realmSize ? static_cast<float>(m_realmSize->width) : 0.0f;
    for (const boost::shared_ptr<Entity>& entity : m_entities) {
        boost::shared_ptr<PhysicsComponent> physics = entity->getComponent<PhysicsComponent>();
        if (physics && physics->getWorldBody().intersects(area, width)) {
            found.insert(entity);
        }
    }
    return found;
}

}  // namespace vd
