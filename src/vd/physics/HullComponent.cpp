/*
 * Keeps a hull's bounds in step with its entity by listening to the render component's moves and
 * marking the hull dirty after each one.
 */
#include "vd/physics/HullComponent.h"

#include "vd/entity/Entity.h"
#include "vd/physics/HullDefinition.h"
#include "vd/physics/PhysicsComponent.h"

namespace vd {

HullComponent::HullComponent(const HullDefinition& definition, const boost::shared_ptr<Entity>& entity)
    : render(entity ? entity->getRender() : nullptr)
    , opacity(definition.opacity)
    , enabled(definition.enabled)
{
    if (render) {
        m_moves = render->addMoveListener(&HullComponent::handleMove, this);
    }
}

HullComponent::~HullComponent() = default;

void HullComponent::handleMove(void* context, RenderComponent&, const Rect&, const Rect& after)
{
    auto* self = static_cast<HullComponent*>(context);
    boost::shared_ptr<Entity> entity = self->getParent();
    boost::shared_ptr<PhysicsComponent> physics = entity ? entity->getComponent<PhysicsComponent>() : nullptr;
    // With physics the world body wins and `after` is ignored; without it, or without a parent,
    // the moved rectangle is used.
    self->bounds = physics ? physics->getWorldBody() : after;
    self->dirty = true;
}

}  // namespace vd
