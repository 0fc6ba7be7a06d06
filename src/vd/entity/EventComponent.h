#pragma once

#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "util/Map.h"
#include "vd/foundation/Event.h"

namespace vd {

// The definition of an event component: the names of its events.
struct EventDefinition {
    std::vector<std::string> events;
};

// Events by name. The game manager's named-event registry is one, attached to no entity.
class EventComponent {
public:
    explicit EventComponent(const EventDefinition& definition);

    // The event of the name; a name asked for the first time gets a new, empty event.
    Event& operator[](const std::string& name);
    // The same event as a shared handle: it stays valid for a script after a reset.
    boost::shared_ptr<Event> getShared(const std::string& name);
    bool has(const std::string& name) const { return m_events.count(name) > 0; }
    std::size_t size() const { return m_events.size(); }

    // Removes every event with its listeners.
    void reset();

private:
    util::Map<std::string, boost::shared_ptr<Event>> m_events;
};

// Registers EventComponent into the current scope.
void exportEventComponent();

}  // namespace vd
