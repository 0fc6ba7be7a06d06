#include "vd/physics/PhysicsComponent.h"

#include "vd/entity/Entity.h"

namespace vd {

Vector PhysicsComponent::getCenter() const
{
    // Without a body of its own the body is the render component's spot.
    boost::shared_ptr<Entity> entity = getParent();
    return entity ? entity->getPosition() : Vector();
}

}  // namespace vd
