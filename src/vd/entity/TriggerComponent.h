#pragma once

#include <cstdint>
#include <string>

#include <boost/python/object.hpp>
#include <boost/shared_ptr.hpp>

#include "vd/core/Component.h"
#include "vd/core/ComponentDefinition.h"

namespace vd {

class Entity;

// A condition with reactions, from content: every frame `trigger(data)` is asked, and when
// it answers true every action is called with data; once `checkExpired(data)` answers
// true the component removes itself. All four are script objects.
class TriggerDefinition : public ComponentDefinition {
public:
    TriggerDefinition(boost::python::object trigger, boost::python::object actions,
                      boost::python::object checkExpired, boost::python::object data);

    std::string getType() const override { return "trigger"; }

    boost::python::object trigger;
    boost::python::object actions;
    boost::python::object checkExpired;
    boost::python::object data;
};

// Made from a TriggerDefinition, sharing its four objects (one data object for the
// definition and every component made from it). Nothing of it is saved or sent.
class TriggerComponent : public Component {
public:
    static constexpr std::uint16_t CID = 7;

    explicit TriggerComponent(const TriggerDefinition& definition);

    std::string getType() const override { return "trigger"; }
    std::uint16_t getCid() const override { return CID; }
    std::uint16_t getVersion() const override { return 1; }
    // A script error ends this frame's check with a WARN; the trigger stays.
    void update(std::uint32_t frameTime) override;

    boost::python::object trigger;
    boost::python::object actions;
    boost::python::object checkExpired;
    boost::python::object data;
};

// The generic system's factory of the key "trigger": the definition object must be a
// Trigger definition.
boost::shared_ptr<Component> createTriggerComponent(boost::shared_ptr<Entity> entity, const std::string& key,
                                                    boost::python::object definition);

// Registers Trigger and TriggerComponent into the current scope.
void exportTriggerComponent();

}  // namespace vd
