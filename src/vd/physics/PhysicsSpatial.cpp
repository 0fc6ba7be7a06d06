#include "vd/physics/PhysicsSpatial.h"

#include "vd/foundation/Exception.h"
#include "vd/physics/PhysicsComponent.h"

namespace vd {

void PhysicsSpatial::add(const boost::shared_ptr<Entity>& entity)
{
    boost::shared_ptr<PhysicsComponent> physics = entity ? entity->getComponent<PhysicsComponent>() : nullptr;
    if (!physics) {
        return;
    }
    const Rect body = physics->getWorldBody();
    if (body.width == 0.0f || body.height == 0.0f) {
        return;
    }
    file(entity, body, entity->getRender());
}

EntitySet PhysicsSpatial::getNearby(const boost::shared_ptr<Entity>& entity) const
{
    boost::shared_ptr<PhysicsComponent> physics = entity ? entity->getComponent<PhysicsComponent>() : nullptr;
    if (!physics) {
        VD_REFUSE(BasicException(), "The entity has no physics component to be found near");
    }
    return EntitySpatial::getInRect(physics->getWorldBody());
}

}  // namespace vd
