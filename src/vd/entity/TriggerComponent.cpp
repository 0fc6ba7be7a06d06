/*
 * Runs script-defined triggers: a condition, a list of actions and an optional expiry test, all
 * called with one data object. The factory takes these from a definition object, builds the
 * component and attaches it to the entity. From then on update does the work, and after expiry it
 * takes the component off the entity and reports the removal to the basic system.
 */
#include "vd/entity/TriggerComponent.h"

#include <boost/make_shared.hpp>
#include <boost/python.hpp>

#include "vd/core/BasicSystem.h"
#include "vd/core/GameManager.h"
#include "vd/entity/Entity.h"
#include "vd/foundation/Log.h"
#include "vd/foundation/ScriptError.h"

namespace bp = boost::python;

namespace vd {

TriggerDefinition::TriggerDefinition(bp::object trigger, bp::object actions, bp::object checkExpired,
                                     bp::object data)
    : trigger(std::move(trigger)), actions(std::move(actions)), checkExpired(std::move(checkExpired)),
      data(std::move(data))
{
}

// Copies references, not the script objects. Changing the actions list in place therefore shows in
// the definition and its other components, while assigning a new list to one component affects
// that one alone.
TriggerComponent::TriggerComponent(const TriggerDefinition& definition)
    : trigger(definition.trigger), actions(definition.actions), checkExpired(definition.checkExpired),
      data(definition.data)
{
}

void TriggerComponent::update(std::uint32_t)
{
    // Removing itself may drop the last other owner.
    boost::shared_ptr<Component> self = shared_from_this();
    try {
        // None converts to false, so a condition that returns nothing does not fire; a result such
        // as a string does not convert and ends in the catch below.
        if (bp::extract<bool>(trigger(data))()) {
            // Actions added or removed by an action count at once.
            for (bp::ssize_t index = 0; index < bp::len(actions); ++index) {
                // An action that raises skips the remaining actions and this frame's expiry test.
                actions[index](data);
            }
        }
        // With None as checkExpired the trigger never expires by itself.
        if (checkExpired.is_none() || !bp::extract<bool>(checkExpired(data))()) {
            return;
        }
        // Fetched before the removal because the basic system is told about the entity afterwards.
        boost::shared_ptr<Entity> entity = getParent();
        if (entity) {
            entity->remove(getType());
        }
        if (boost::shared_ptr<BasicSystem> basic = GameManager::get()->getBasicSystem()) {
            basic->removeComponent(entity, self);
        }
    } catch (const bp::error_already_set&) {
        VD_WARN("Failed to update trigger: " << getPythonError());
    }
}

boost::shared_ptr<Component> createTriggerComponent(boost::shared_ptr<Entity> entity, const std::string&,
                                                    bp::object definition)
{
    // Throws a Python TypeError for any other object, before a component exists or the entity is
    // touched.
    const TriggerDefinition& triggerDefinition = bp::extract<const TriggerDefinition&>(definition);
    auto component = boost::make_shared<TriggerComponent>(triggerDefinition);
    // Without an entity the component is still returned, unattached.
    if (entity) {
        entity->add(component);
    }
    return component;
}

void exportTriggerComponent()
{
    using bp::arg;
    // Boost.Python needs the base classes registered earlier: ComponentDefinition for this class,
    // Component for the next.
    bp::class_<TriggerDefinition, bp::bases<ComponentDefinition>>(
        "Trigger", bp::init<bp::object, bp::object, bp::object, bp::object>())
        .def_readwrite("trigger", &TriggerDefinition::trigger)
        .def_readwrite("actions", &TriggerDefinition::actions)
        .def_readwrite("checkExpired", &TriggerDefinition::checkExpired)
        .def_readwrite("data", &TriggerDefinition::data);

    bp::class_<TriggerComponent, bp::bases<Component>, boost::shared_ptr<TriggerComponent>, boost::noncopyable>(
        "TriggerComponent", bp::no_init)
        .def_readwrite("trigger", &TriggerComponent::trigger)
        .def_readwrite("actions", &TriggerComponent::actions)
        .def_readwrite("checkExpired", &TriggerComponent::checkExpired)
        .def_readwrite("data", &TriggerComponent::data);
}

}  // namespace vd
