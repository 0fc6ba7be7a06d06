#include "vd/physics/PhysicsHandler.h"

#include <boost/python.hpp>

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

void exportPhysicsHandler()
{
    bp::class_<PhysicsHandler, boost::shared_ptr<PhysicsHandler>, boost::noncopyable>("PhysicsHandler", bp::no_init);
}

}  // namespace vd
