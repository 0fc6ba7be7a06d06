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
    bp::class_<EventComponent, boost::shared_ptr<EventComponent>, boost::noncopyable>("EventComponent", bp::no_init)
        .def("__getitem__", &EventComponent::getShared)
        .def("__contains__", &EventComponent::has)
        .def("__len__", &EventComponent::size)
        .def("reset", &EventComponent::reset);
}

}  // namespace vd
