#include "vd/physics/PhysicsHandler.h"

#include <cmath>

#include <boost/python.hpp>

#include "vd/core/GameManager.h"
#include "vd/entity/EventComponent.h"
#include "vd/physics/PhysicsComponent.h"
#include "vd/render/RenderComponent.h"

namespace bp = boost::python;

namespace vd {

PhysicsHandler::PhysicsHandler(boost::shared_ptr<TileLayer> ground, const RealmSize& realmSize)
    : m_ground(std::move(ground))
    , m_realmSize(realmSize)
{
}

PhysicsHandler::~PhysicsHandler() = default;

void PhysicsHandler::add(const boost::shared_ptr<Entity>& entity)
{
    m_entities.insert(entity);
}

void PhysicsHandler::remove(const boost::shared_ptr<Entity>& entity)
{
    m_entities.erase(entity);
}

void PhysicsHandler::timestep(const EntitySet& entities, std::uint32_t time)
{
    if (boost::shared_ptr<EventComponent> events = GameManager::get()->getEvents()) {
        (*events)["perform_physics"].invoke(entities, time);
    }
    for (const auto& entity : entities) {
        if (boost::shared_ptr<RenderComponent> render = entity->getRender()) {
            render->resetPreviousPosition();
        }
    }
}

void PhysicsHandler::update(std::uint32_t time)
{
    EntitySet bodies;
    for (const auto& entity : m_entities) {
        bodies.insert(entity);
    }
    timestep(bodies, time);
}

void PhysicsHandler::updateAround(const boost::shared_ptr<Entity>& entity, std::uint32_t time)
{
    static constexpr float REACH = 2000.0f;
    const Vector center = entity->getPosition();
    const float width = static_cast<float>(m_realmSize.width);
    EntitySet bodies;
    for (const auto& body : m_entities) {
        const Vector position = body->getPosition();
        float dx = std::fabs(position.x - center.x);
        if (width > 0.0f && dx > width / 2.0f) {
            dx = width - dx;
        }
        if (dx < REACH && position.y >= center.y - REACH && position.y < center.y + REACH) {
            bodies.insert(body);
        }
    }
    timestep(bodies, time);
}

void exportPhysicsHandler()
{
    bp::class_<PhysicsHandler, boost::shared_ptr<PhysicsHandler>, boost::noncopyable>("PhysicsHandler", bp::no_init);
}

}  // namespace vd
