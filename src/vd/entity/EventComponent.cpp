#include "vd/entity/EventComponent.h"

#include <boost/make_shared.hpp>
#include <boost/python.hpp>

namespace bp = boost::python;

namespace vd {

EventComponent::EventComponent(const EventDefinition& definition)
{
    for (const std::string& name : definition.events) {
        getShared(name);
    }
}

Event& EventComponent::operator[](const std::string& name)
{
    return *getShared(name);
}

boost::shared_ptr<Event> EventComponent::getShared(const std::string& name)
{
    boost::shared_ptr<Event>& event = m_events[name];
    if (!event) {
        event = boost::make_shared<Event>();
    }
    return event;
}

void EventComponent::reset()
{
    m_events.clear();
}

void exportEventComponent()
{
    // Events are handed to scripts as shared handles, whatever holder their own class has.
    const bp::converter::registration* handle = bp::converter::registry::query(bp::type_id<boost::shared_ptr<Event>>());
    if (!handle || !handle->m_to_python) {
        bp::register_ptr_to_python<boost::shared_ptr<Event>>();
    }
    bp::class_<EventComponent, boost::shared_ptr<EventComponent>, boost::noncopyable>("EventComponent", bp::no_init)
        .def("__getitem__", &EventComponent::getShared)
        .def("__contains__", &EventComponent::has)
        .def("__len__", &EventComponent::size)
        .def("reset", &EventComponent::reset);
}

}  // namespace vd
