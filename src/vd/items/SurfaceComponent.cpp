/*
 * Turns a content's list of crafting service names into an entity's set of offered services, and
 * exposes both forms to Python. A script-made definition keeps its names as a list; create builds
 * the component from it and attaches it when an entity is given. Later additions go through
 * addService, which tells listeners about new names only.
 */
#include "vd/items/SurfaceComponent.h"

#include <boost/make_shared.hpp>
#include <boost/python.hpp>

#include "vd/entity/Entity.h"
#include "vd/foundation/ScriptError.h"

namespace bp = boost::python;

namespace vd {

// Filling a set from the list drops repeats: forge, anvil, forge gives two services. These first
// names raise no event.
SurfaceComponent::SurfaceComponent(const SurfaceDefinition& definition)
    : m_services(definition.services.begin(), definition.services.end())
{
}

boost::shared_ptr<Component> SurfaceComponent::create(boost::shared_ptr<Entity> entity, const std::string&,
                                                      bp::object definition)
{
    // An object of another type raises its conversion error here, before the entity is touched.
    // The reference borrows from the Python object; the component copies the names it needs.
    const SurfaceDefinition& surface = bp::extract<const SurfaceDefinition&>(definition);
    auto component = boost::make_shared<SurfaceComponent>(surface);
    if (entity) {
        entity->add(component);
    }
    return component;
}

void SurfaceComponent::addService(const std::string& service)
{
    // The insert comes before the event, so a listener that asks has() already gets true. For a
    // known name `second` is false and nothing is raised.
    if (m_services.insert(service).second) {
        onServiceAdded.invoke(service, true);
    }
}

namespace {

boost::shared_ptr<SurfaceDefinition> makeDefinition(const bp::object& services)
{
    // A lone string would otherwise become one service per letter.
    if (PyUnicode_Check(services.ptr()) || PyBytes_Check(services.ptr())) {
        raiseScriptError(PyExc_TypeError, "services must be a list of strings, not one string");
    }
    auto definition = boost::make_shared<SurfaceDefinition>();
    const bp::ssize_t count = bp::len(services);
    for (bp::ssize_t index = 0; index < count; ++index) {
        // An element that is no string raises a Python error here, and the shared pointer frees
        // the half-filled definition.
        definition->services.push_back(bp::extract<std::string>(services[index]));
    }
    return definition;
}

// A copy: the set changes only through addService and removeService.
SurfaceComponent::ServiceSet servicesOf(const SurfaceComponent& component) { return component.getServices(); }

Event& onAddedOf(SurfaceComponent& component) { return component.onServiceAdded; }
Event& onRemovedOf(SurfaceComponent& component) { return component.onServiceRemoved; }

}  // namespace

void exportSurfaceComponent()
{
    using bp::arg;
    // One default list serves every call; makeDefinition only reads it and copies the names, so
    // definitions never share their services.
    bp::class_<SurfaceDefinition, bp::bases<ComponentDefinition>>("Surface", bp::no_init)
        .def("__init__", bp::make_constructor(&makeDefinition, bp::default_call_policies(),
                                              (arg("services") = bp::list())))
        .def_readwrite("services", &SurfaceDefinition::services, "(StringList) The services it starts with.");

    bp::class_<SurfaceComponent, bp::bases<Component>, boost::shared_ptr<SurfaceComponent>, boost::noncopyable>(
        "SurfaceComponent", bp::no_init)
        .def("getServices", &servicesOf, (arg("self")), "A copy of the offered services, sorted.")
        .def("addService", &SurfaceComponent::addService, (arg("self"), arg("service")),
             "Offers the service; a new one raises onServiceAdded(name, True).")
        .def("removeService", &SurfaceComponent::removeService, (arg("self"), arg("service")),
             "Withdraws the service, raising nothing.")
        .def("has", &SurfaceComponent::has, (arg("self"), arg("service")), "Whether the service is offered.")
        .add_property("onServiceAdded", bp::make_function(&onAddedOf, bp::return_internal_reference<>()),
                      "(GameEvent) (name, True) for each newly offered service.")
        .add_property("onServiceRemoved", bp::make_function(&onRemovedOf, bp::return_internal_reference<>()),
                      "(GameEvent) Never raised by the engine.");
}

}  // namespace vd
