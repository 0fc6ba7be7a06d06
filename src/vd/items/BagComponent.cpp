/*
 * Turns the script-side Bag definition into a component on an item and exposes both classes to
 * Python. The definition stays writable, while the component copies its two values once, so later
 * edits to a Bag do not reach components already made.
 */
#include "vd/items/BagComponent.h"

#include <boost/make_shared.hpp>
#include <boost/python.hpp>

#include "vd/entity/Entity.h"

namespace bp = boost::python;

namespace vd {

boost::shared_ptr<Component> BagComponent::create(boost::shared_ptr<Entity> entity, const std::string&,
                                                  bp::object definition)
{
    // Throws a Python TypeError when the definition is no Bag, before the entity has been touched.
    const BagDefinition& bag = bp::extract<const BagDefinition&>(definition);
    auto component = boost::make_shared<BagComponent>(bag.capacity, bag.canCarry);
    // Without an entity the component is returned unattached, and attaching it is up to the
    // caller.
    if (entity) {
        entity->add(component);
    }
    return component;
}

namespace {

// Scripts get plain getters and no setters, since the component's fields are const.
std::uint32_t capacityOf(const BagComponent& bag) { return bag.capacity; }
bool canCarryOf(const BagComponent& bag) { return bag.canCarry; }

}  // namespace

void exportBagComponent()
{
    using bp::arg;
    bp::class_<BagDefinition, bp::bases<ComponentDefinition>>(
        "Bag", bp::init<bp::optional<std::uint32_t, bool>>((arg("capacity") = 1, arg("canCarry") = false)))
        .def_readwrite("capacity", &BagDefinition::capacity, "(int) Slots of a bag made from the item.")
        .def_readwrite("canCarry", &BagDefinition::canCarry, "(bool) The item may fill an inventory bag slot.");

    bp::class_<BagComponent, bp::bases<Component>, boost::shared_ptr<BagComponent>, boost::noncopyable>(
        "BagComponent", bp::no_init)
        .add_property("capacity", &capacityOf, "(int) Slots of a bag made from the item.")
        .add_property("canCarry", &canCarryOf, "(bool) The item may fill an inventory bag slot.");
}

}  // namespace vd
