/*
 * Turns a script's Weapon definition into the component that a weapon's entity carries, and
 * exposes both to Python. The definition's values are copied when the component is made, so a
 * later change to the definition reaches only weapons made after it. The callback is not stored on
 * the component: it becomes a listener of the component's event, where scripts can add others
 * through the onUse property.
 */
#include "vd/items/WeaponComponent.h"

#include <boost/make_shared.hpp>
#include <boost/python.hpp>

#include "vd/entity/Entity.h"

namespace bp = boost::python;

namespace vd {

WeaponComponent::WeaponComponent(const WeaponDefinition& definition)
    : category(definition.category)
    , power(definition.power)
    , attackType(definition.attackType)
    , damageType(definition.damageType)
{
    // None is the script constructor's default and means no callback, so it must not be put in the
    // event as a listener.
    if (!definition.onUse.is_none()) {
        onUse.listen(definition.onUse);
    }
}

boost::shared_ptr<Component> WeaponComponent::create(boost::shared_ptr<Entity> entity, const std::string&,
                                                     bp::object definition)
{
    // Raises a Python error when the definition is not a Weapon, before anything is made or added.
    // Without an entity the component is still made, and attaching it is left to the caller.
    const WeaponDefinition& weapon = bp::extract<const WeaponDefinition&>(definition);
    auto component = boost::make_shared<WeaponComponent>(weapon);
    if (entity) {
        entity->add(component);
    }
    return component;
}

namespace {

// make_constructor takes ownership of the plain pointer, so nothing here deletes it.
WeaponDefinition* makeDefinition(const std::string& category, std::uint32_t power, std::uint8_t attackType,
                                 std::uint8_t damageType, const bp::object& onUse)
{
    return new WeaponDefinition(category, power, attackType, damageType, onUse);
}

// Returned by reference so that a script's listener lands on the weapon's own event;
// return_internal_reference keeps the weapon alive while the script holds that event.
Event& onUseOf(WeaponComponent& weapon) { return weapon.onUse; }

}  // namespace

void exportWeaponComponent()
{
    using bp::arg;
    bp::class_<WeaponDefinition, bp::bases<ComponentDefinition>>("Weapon", bp::no_init)
        .def("__init__",
             bp::make_constructor(&makeDefinition, bp::default_call_policies(),
                                  (arg("category") = std::string(), arg("power") = 0u, arg("attackType") = 0,
                                   arg("damageType") = 0, arg("onUse") = bp::object())))
        .def_readwrite("category", &WeaponDefinition::category, "(str) The kind of weapon, for scripts.")
        .def_readwrite("power", &WeaponDefinition::power, "(int) The weapon's power, for scripts.")
        .def_readwrite("attackType", &WeaponDefinition::attackType, "(int) How it attacks, for scripts.")
        .def_readwrite("damageType", &WeaponDefinition::damageType, "(int) The damage it does, for scripts.")
        .def_readwrite("onUse", &WeaponDefinition::onUse,
                       "Called on use; becomes the first listener of each weapon made afterwards.");

    bp::class_<WeaponComponent, bp::bases<Component>, boost::shared_ptr<WeaponComponent>, boost::noncopyable>(
        "WeaponComponent", bp::no_init)
        .def_readwrite("category", &WeaponComponent::category, "(str) The kind of weapon, for scripts.")
        .def_readwrite("power", &WeaponComponent::power, "(int) The weapon's power, for scripts.")
        .def_readwrite("attackType", &WeaponComponent::attackType, "(int) How it attacks, for scripts.")
        .def_readwrite("damageType", &WeaponComponent::damageType, "(int) The damage it does, for scripts.")
        .add_property("onUse", bp::make_function(&onUseOf, bp::return_internal_reference<>()),
                      "(GameEvent) Raised with (player, weapon entity, target, delay, toolbar index, toolbar side). "
                      "A listener that returns True is removed after its call; a stackable weapon's event is its "
                      "content's, so the listener then leaves every weapon of that content.");
}

}  // namespace vd
