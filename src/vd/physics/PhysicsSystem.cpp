/*
 * Builds physics components, remembers them by entity and files the entities with the physics
 * handler of their realm. Creation attaches the component and then goes through the same add that
 * serves entities already carrying one. The handler is looked up anew on each add and remove, and
 * both work without one.
 */
#include "vd/physics/PhysicsSystem.h"

#include <boost/make_shared.hpp>
#include <boost/python.hpp>

#include "vd/entity/Entity.h"
#include "vd/foundation/BlockPool.h"
#include "vd/foundation/Exception.h"
#include "vd/foundation/Log.h"
#include "vd/physics/PhysicsComponent.h"
#include "vd/physics/PhysicsHandler.h"
#include "vd/render/RenderComponent.h"

namespace bp = boost::python;

namespace vd {

PhysicsSystem::PhysicsSystem(HandlerOf handlerOf) : m_handlerOf(std::move(handlerOf)) {}

boost::shared_ptr<PhysicsHandler> PhysicsSystem::handlerOf(const Entity& entity) const
{
    return m_handlerOf && entity.hasRealm() ? m_handlerOf(entity) : boost::shared_ptr<PhysicsHandler>();
}

void PhysicsSystem::create(boost::shared_ptr<Entity> entity, const std::string&, bp::object definition)
{
    if (!entity) {
        return;
    }
    boost::shared_ptr<RenderComponent> render = entity->getRender();
    if (!render) {
        VD_WARN("PhysicsComponent requires entity to have RenderComponent added first.");
        BOOST_THROW_EXCEPTION(ComponentOrderError());
    }
    // A wrong type raises here, before anything is attached to the entity.
    PhysicsDefinition copy = bp::extract<const PhysicsDefinition&>(definition);
    entity->add(makePooled<PhysicsComponent>(std::move(copy), render));
    // Must follow the attachment, since add looks the component up on the entity.
    add(entity);
}

void PhysicsSystem::add(boost::shared_ptr<Entity> entity)
{
    if (!entity || entity->isContentEntity() || !entity->has("physics")) {
        return;
    }
    boost::shared_ptr<PhysicsComponent> physics = entity->getComponent<PhysicsComponent>();
    if (!physics) {
        return;
    }
    // Recorded even without a handler; adding the entity again replaces the entry.
    m_components[entity] = physics;
    if (boost::shared_ptr<PhysicsHandler> handler = handlerOf(*entity)) {
        handler->add(entity);
    }
}

void PhysicsSystem::remove(boost::shared_ptr<Entity> entity)
{
    if (!entity) {
        return;
    }
    m_components.erase(entity);
    // The entity must still have its realm here, or the handler is not told of the removal.
    if (boost::shared_ptr<PhysicsHandler> handler = handlerOf(*entity)) {
        handler->remove(entity);
    }
}

void exportPhysicsSystem()
{
    bp::class_<PhysicsSystem, boost::shared_ptr<PhysicsSystem>, bp::bases<Subsystem>, boost::noncopyable>(
        "PhysicsSystem", "Makes physics components and files their entities with their realm's physics.", bp::no_init);
}

}  // namespace vd
