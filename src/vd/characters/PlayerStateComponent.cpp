/*
 * Builds the player-state component, moves its values through streams and exposes it to Python.
 * The form made by pack carries the currency and the move flag, while the saved form made by write
 * carries the currency alone. Each reader must take its fields in the order its writer put them,
 * because the stream is read by position. The active item appears in neither form.
 */
#include "vd/characters/PlayerStateComponent.h"

#include <boost/make_shared.hpp>
#include <boost/python.hpp>

#include "vd/entity/Entity.h"
#include "vd/foundation/DataStream.h"

namespace bp = boost::python;

namespace vd {

boost::shared_ptr<Component> PlayerStateComponent::create(boost::shared_ptr<Entity> entity, const std::string&,
                                                          bp::object definition)
{
    // Only the kind of the definition matters.
    bp::extract<const PlayerStateDefinition&> checked(definition);
    // Converting throws a Python TypeError when the object is no PlayerStateDefinition. It runs
    // before the component is made, so a wrong definition leaves the entity untouched.
    checked();
    auto component = boost::make_shared<PlayerStateComponent>();
    if (entity) {
        entity->add(component);
    }
    return component;
}

void PlayerStateComponent::pack(DataStream& stream)
{
    currency.write(stream);
    canMove.write(stream);
}

void PlayerStateComponent::unpack(DataStream& stream)
{
    currency.read(stream, bp::list());
    canMove.read(stream, bp::list());
}

void PlayerStateComponent::write(DataStream& stream) { currency.write(stream); }

// The saved form holds no move flag, so loading leaves canMove as it stands.
void PlayerStateComponent::read(DataStream& stream, std::uint16_t) { currency.read(stream, bp::list()); }

namespace {

// These return references, so a script changes the component's own member and not a copy. With
// return_internal_reference the Python result also keeps the component alive while the script
// holds it.
PropertyInt& currencyOf(PlayerStateComponent& component) { return component.currency; }
PropertyBool& canMoveOf(PlayerStateComponent& component) { return component.canMove; }
void setCanMove(PlayerStateComponent& component, const PropertyBool& canMove) { component.canMove = canMove; }
ToolItem& activeItemOf(PlayerStateComponent& component) { return component.activeItem; }
void setActiveItem(PlayerStateComponent& component, const ToolItem& item) { component.activeItem = item; }

}  // namespace

void exportPlayerStateComponent()
{
    bp::class_<PlayerStateDefinition, bp::bases<ComponentDefinition>>("PlayerState", bp::init<>());

    bp::class_<PlayerStateComponent, bp::bases<Component>, boost::shared_ptr<PlayerStateComponent>,
               boost::noncopyable>("PlayerStateComponent", bp::no_init)
        .add_property("currency", bp::make_function(&currencyOf, bp::return_internal_reference<>()),
                      "(PropertyInt) The player's money; saved with the character.")
        .add_property("activeItem", bp::make_function(&activeItemOf, bp::return_internal_reference<>()),
                      &setActiveItem, "(ToolItem) The tool item in use; never saved or sent.")
        .add_property("canMove", bp::make_function(&canMoveOf, bp::return_internal_reference<>()), &setCanMove,
                      "(PropertyBool) Whether the player may move.");
}

}  // namespace vd
