/*
 * Builds a customization component from a script definition, puts it on an entity and records it
 * in a map by entity; create then relies on add, which records only a component it finds on the
 * entity, so entities without one leave the map unchanged.
 */
#include "vd/characters/CustomizationSystem.h"

#include <boost/make_shared.hpp>
#include <boost/python.hpp>
#include <boost/python/suite/indexing/map_indexing_suite.hpp>

#include "vd/characters/CustomizationComponent.h"
#include "vd/entity/Entity.h"

namespace bp = boost::python;

namespace vd {

void CustomizationSystem::create(boost::shared_ptr<Entity> entity, const std::string&, bp::object definition)
{
    // A definition of another type raises a script error here, before the entity is touched.
    const CustomizationDefinition customization = bp::extract<const CustomizationDefinition&>(definition);
    entity->add(boost::make_shared<CustomizationComponent>(customization));
    // Has to follow entity->add, because add looks the component up on the entity.
    add(entity);
}

void CustomizationSystem::add(boost::shared_ptr<Entity> entity)
{
    if (auto customization = entity->getComponent<CustomizationComponent>()) {
        m_customizations[entity] = customization;
    }
}

void CustomizationSystem::remove(boost::shared_ptr<Entity> entity)
{
    m_customizations.erase(entity);
}

namespace {

// A copy: scripts change it without touching the system.
CustomizationSystem::CustomizationComponentMap customizationsOf(const CustomizationSystem& system)
{
    return system.getCustomizations();
}

}  // namespace

void exportCustomizationSystem()
{
    using S = CustomizationSystem;
    // The true argument turns element proxies off: the values are shared pointers and can be
    // handed out as they are.
    bp::class_<S::CustomizationComponentMap>("CustomizationComponentMap")
        .def(bp::map_indexing_suite<S::CustomizationComponentMap, true>());

    bp::class_<S, bp::bases<Subsystem>, boost::shared_ptr<S>, boost::noncopyable>("CustomizationSystem", bp::no_init)
        .def("getCustomizations", &customizationsOf, (bp::arg("self")),
             "A copy of the customization components by entity.");
}

}  // namespace vd
