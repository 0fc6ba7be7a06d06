#pragma once

#include <cstdint>
#include <string>

#include <boost/shared_ptr.hpp>

#include "util/Map.h"
#include "vd/core/Component.h"
#include "vd/core/ComponentDefinition.h"
#include "vd/foundation/Event.h"

namespace vd {

class Entity;

// Named events by name. Events are shared, so an event a script holds stays valid when
// its registry is reset or its entity released.
using EventMap = util::Map<std::string, boost::shared_ptr<Event>>;

// The definition of an event component: the events, with listeners the components copy.
class EventDefinition : public ComponentDefinition {
public:
    EventDefinition() = default;

    std::string getType() const override { return "event"; }

    // The event of the name, made without listeners on first use.
    Event& operator[](const std::string& name);
    boost::shared_ptr<Event> getShared(const std::string& name);

    EventMap events;
};

// Named events that scripts listen to and raise. The game manager's registry of named
// events is one, attached to no entity.
class EventComponent : public Component {
public:
    static constexpr std::uint16_t CID = 2;

    // Copies the definition's events, each with its listeners.
    explicit EventComponent(const EventDefinition& definition);

    std::string getType() const override { return "event"; }
    std::uint16_t getCid() const override { return CID; }
    std::uint16_t getVersion() const override { return 1; }
    // Drops the events with their listeners.
    void destroy() override { reset(); }

    bool has(const std::string& name) const { return m_events.count(name) > 0; }
    // The event of the name; a name asked for the first time gets a new, empty event.
    Event& operator[](const std::string& name);
    boost::shared_ptr<Event> getShared(const std::string& name);
    std::size_t size() const { return m_events.size(); }
    // Removes every event with its listeners.
    void reset();

private:
    EventMap m_events;
};

// The generic system's factory of the key "event": the definition object must be an
// Event definition.
boost::shared_ptr<Component> createEventComponent(boost::shared_ptr<Entity> entity, const std::string& key,
                                                  boost::python::object definition);

// Event, EventComponent and EventMap.
void exportEventComponent();

}  // namespace vd
