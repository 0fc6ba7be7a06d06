/*
 * Keeps named events that are made when first asked for, both in a definition and in the component
 * built from it. createEventComponent extracts the definition and the component copies its events,
 * so listeners added later to one do not show in the other. Lookups through [] and getShared, from
 * C++ or a script, end in eventIn, which fills in what is absent.
 */
#include "vd/entity/EventComponent.h"

#include <boost/make_shared.hpp>
#include <boost/python.hpp>
#include <boost/python/suite/indexing/map_indexing_suite.hpp>

#include "vd/entity/Entity.h"

namespace bp = boost::python;

namespace vd {

namespace {

boost::shared_ptr<Event>& eventIn(EventMap& events, const std::string& name)
{
    // The map's [] adds an empty handle for a new name; it is filled before it is returned, as is
    // an empty handle already stored.
    boost::shared_ptr<Event>& event = events[name];
    if (!event) {
        event = boost::make_shared<Event>();
    }
    return event;
}

}  // namespace

Event& EventDefinition::operator[](const std::string& name) { return *eventIn(events, name); }

boost::shared_ptr<Event> EventDefinition::getShared(const std::string& name) { return eventIn(events, name); }

EventComponent::EventComponent(const EventDefinition& definition)
{
    for (const auto& entry : definition.events) {
        // An empty handle in the definition becomes an event without listeners.
        m_events[entry.first] = entry.second ? boost::make_shared<Event>(*entry.second) : boost::make_shared<Event>();
    }
}

Event& EventComponent::operator[](const std::string& name) { return *eventIn(m_events, name); }

boost::shared_ptr<Event> EventComponent::getShared(const std::string& name) { return eventIn(m_events, name); }

// An event a script still holds lives on, but asking for its name afterwards makes a different
// one.
void EventComponent::reset() { m_events.clear(); }

boost::shared_ptr<Component> createEventComponent(boost::shared_ptr<Entity> entity, const std::string&,
                                                  bp::object definition)
{
    // An object of another type raises a Python error here, before any component exists.
    const EventDefinition& eventDefinition = bp::extract<const EventDefinition&>(definition);
    auto component = boost::make_shared<EventComponent>(eventDefinition);
    if (entity) {
        entity->add(component);
    }
    return component;
}

namespace {

EventMap& definitionEvents(EventDefinition& self) { return self.events; }

// Copies the map but shares its events with the source.
void setDefinitionEvents(EventDefinition& self, const EventMap& events) { self.events = events; }

}  // namespace

void exportEventComponent()
{
    using bp::arg;
    // Events are handed to scripts as shared handles, whatever holder their class has.
    const bp::converter::registration* handle = bp::converter::registry::query(bp::type_id<boost::shared_ptr<Event>>());
    // Boost.Python warns when a type gets a second to-Python converter.
    if (!handle || !handle->m_to_python) {
        bp::register_ptr_to_python<boost::shared_ptr<Event>>();
    }

    // The events getter refers into the definition, so a script's edits of the map change the
    // definition itself.
    bp::class_<EventDefinition, bp::bases<ComponentDefinition>>("Event")
        .add_property("events", bp::make_function(&definitionEvents, bp::return_internal_reference<>()),
                      &setDefinitionEvents)
        .def("__getitem__", &EventDefinition::getShared, (arg("self"), arg("name")));

    bp::class_<EventComponent, bp::bases<Component>, boost::shared_ptr<EventComponent>, boost::noncopyable>(
        "EventComponent", bp::no_init)
        .def("has", &EventComponent::has, (arg("self"), arg("name")))
        .def("reset", &EventComponent::reset)
        .def("__getitem__", &EventComponent::getShared, (arg("self"), arg("name")))
        // The game's named-event registry is asked with "in" and len().
        .def("__contains__", &EventComponent::has, (arg("self"), arg("name")))
        .def("__len__", &EventComponent::size);

    // Values are shared handles: entries need no proxies.
    bp::class_<EventMap>("EventMap").def(bp::map_indexing_suite<EventMap, true>());
}

}  // namespace vd
