/*
 * Turns body definitions into components on entities and keeps an index of them by entity. create
 * attaches the component and then calls add, which also takes entities that already carry one.
 * remove and clear drop index entries only; the component stays on its entity.
 */
#include "vd/characters/BodySystem.h"

#include <boost/make_shared.hpp>
#include <boost/python.hpp>
#include <boost/python/suite/indexing/map_indexing_suite.hpp>

#include "vd/characters/BodyComponent.h"
#include "vd/entity/Entity.h"

namespace bp = boost::python;

namespace vd {

void BodySystem::create(boost::shared_ptr<Entity> entity, const std::string&, bp::object definition)
{
    // An object that is not a Body raises a Python TypeError here, before the entity is changed.
    const BodyDefinition body = bp::extract<const BodyDefinition&>(definition);
    // Must come before add, which looks the component up on the entity.
    entity->add(boost::make_shared<BodyComponent>(body));
    add(entity);
}

void BodySystem::add(boost::shared_ptr<Entity> entity)
{
    if (auto body = entity->getComponent<BodyComponent>()) {
        // Adding an entity again replaces its entry; one without a body is passed over.
        m_bodies[entity] = body;
    }
}

void BodySystem::remove(boost::shared_ptr<Entity> entity)
{
    m_bodies.erase(entity);
}

namespace {

// A copy: scripts change it without touching the system.
BodySystem::BodyComponentMap bodiesOf(const BodySystem& system)
{
    return system.getBodies();
}

}  // namespace

void exportBodySystem()
{
    // The true turns proxies off: the values are shared pointers, which scripts can hold directly.
    bp::class_<BodySystem::BodyComponentMap>("BodyComponentMap")
        .def(bp::map_indexing_suite<BodySystem::BodyComponentMap, true>());

    bp::class_<BodySystem, bp::bases<Subsystem>, boost::shared_ptr<BodySystem>, boost::noncopyable>("BodySystem",
                                                                                                    bp::no_init)
        .def("getBodies", &bodiesOf, (bp::arg("self")), "A copy of the body components by entity.");
}

}  // namespace vd
