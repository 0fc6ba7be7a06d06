/*
 * Turns an item definition made in a script into the component an entity carries, and registers
 * both types with Python. A script fills an ItemDefinition; create() builds an ItemComponent from
 * it, looks for a hold image beside the entity's own image and attaches the component. The
 * description and flavor keys are not stored but built from the parent entity's name at each read.
 */
#include "vd/items/ItemComponent.h"

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <boost/python.hpp>

#include "vd/entity/Entity.h"
#include "vd/render/RenderComponent.h"

namespace bp = boost::python;

namespace vd {

// A unique item gets a stack of 1 whatever the definition says, so stack 50 with unique set gives
// 1. Otherwise the value is taken as it stands, even 0, which getStackLimit() raises to 1.
ItemComponent::ItemComponent(const ItemDefinition& definition)
    : stack(definition.unique ? 1 : definition.stack)
    , useTime(definition.useTime)
    , usable(definition.usable)
    , unique(definition.unique)
    , useAnimation(definition.useAnimation)
    , useGroup(definition.useGroup)
    , use(definition.use)
    , hold(definition.hold)
    , cooldown(definition.cooldown)
    , features(definition.features)
{
}

// Puts _hold between stem and extension: icons/sword.png becomes icons/sword_hold.png, and a name
// without extension just gets the suffix. Whether such a file exists is for the caller to test.
std::string holdImagePath(const std::string& imagePath)
{
    const boost::filesystem::path path(imagePath);
    const boost::filesystem::path hold =
        path.parent_path() / (path.stem().string() + "_hold" + path.extension().string());
    return hold.generic_string();
}

// With no entity the component is returned unattached and without the image lookup. Otherwise the
// hold image is settled before add(), so the entity receives a finished component.
boost::shared_ptr<Component> ItemComponent::create(boost::shared_ptr<Entity> entity, const std::string&,
                                                   bp::object definition)
{
    const ItemDefinition& item = bp::extract<const ItemDefinition&>(definition);
    auto component = boost::make_shared<ItemComponent>(item);
    if (!entity) {
        return component;
    }
    if (boost::shared_ptr<RenderComponent> render = entity->getRender()) {
        const std::string image = render->getImagePath();
        if (!image.empty()) {
            const std::string hold = holdImagePath(image);
            // With the error code overload a failed lookup counts as no file instead of throwing.
            boost::system::error_code error;
            if (boost::filesystem::is_regular_file(hold, error)) {
                // An image found on disk wins over the hold given in the definition; without one
                // the definition's hold stays.
                component->hold = Substitution("hold", hold);
            }
        }
    }
    entity->add(component);
    return component;
}

namespace {

// Factory behind the Python constructor. Cooldown, features and the use animation are not among
// its arguments and keep their defaults until the script sets them.
boost::shared_ptr<ItemDefinition> makeItemDefinition(std::uint32_t stack, std::uint32_t useTime, bool usable,
                                                     bool unique, const Substitution& use, const Substitution& hold)
{
    auto definition = boost::make_shared<ItemDefinition>();
    definition->stack = stack;
    definition->useTime = useTime;
    definition->usable = usable;
    definition->unique = unique;
    definition->use = use;
    definition->hold = hold;
    return definition;
}

// Each call overwrites both fields, so one that gives only the animation replaces an earlier group
// with the binding's default.
void setUseAnimation(ItemDefinition& definition, const std::string& animation, const std::string& group)
{
    definition.useAnimation = animation;
    definition.useGroup = group;
}

// An entity named Sword gives SwordDesc; a component without a parent gives Desc alone.
std::string description(const ItemComponent& component)
{
    boost::shared_ptr<Entity> entity = component.getParent();
    return (entity ? entity->getName() : std::string()) + "Desc";
}

std::string flavor(const ItemComponent& component)
{
    boost::shared_ptr<Entity> entity = component.getParent();
    return (entity ? entity->getName() : std::string()) + "Flavor";
}

}  // namespace

// ComponentDefinition, Component and Substitution must be registered before this runs:
// Boost.Python needs the base classes for bases<> and converts the Substitution() defaults to
// Python objects at once.
void exportItemComponent()
{
    using bp::arg;

    bp::class_<ItemDefinition, bp::bases<ComponentDefinition>>("Item", bp::no_init)
        .def("__init__", bp::make_constructor(&makeItemDefinition, bp::default_call_policies(),
                                              (arg("stack") = 1, arg("useTime") = 100, arg("usable") = true,
                                               arg("unique") = false, arg("use") = Substitution(),
                                               arg("hold") = Substitution())))
        .def("setUseAnimation", &setUseAnimation, (arg("self"), arg("animation"), arg("group") = ""),
             "Sets the use animation and its group together.")
        .def_readwrite("stack", &ItemDefinition::stack, "(int) Most pieces in one slot.")
        .def_readwrite("useTime", &ItemDefinition::useTime, "(int) Duration of one use.")
        .def_readwrite("usable", &ItemDefinition::usable, "(bool)")
        .def_readwrite("unique", &ItemDefinition::unique, "(bool) Each piece is an entity of its own.")
        .def_readwrite("cooldown", &ItemDefinition::cooldown, "(Cooldown)")
        .def_readwrite("use", &ItemDefinition::use, "(Substitution) While the item is used.")
        .def_readwrite("useAnimation", &ItemDefinition::useAnimation, "(str)")
        .def_readwrite("useGroup", &ItemDefinition::useGroup, "(str)")
        .def_readwrite("hold", &ItemDefinition::hold, "(Substitution) While the item is held.")
        .def_readwrite("features", &ItemDefinition::features, "(StringList)");

    // Scripts cannot construct this type themselves. Setting isUnique on a component leaves its
    // stack as it is, because the two are tied together only in the constructor.
    bp::class_<ItemComponent, bp::bases<Component>, boost::shared_ptr<ItemComponent>, boost::noncopyable>(
        "ItemComponent", bp::no_init)
        .def_readwrite("useTime", &ItemComponent::useTime, "(int)")
        .def_readwrite("stack", &ItemComponent::stack, "(int)")
        .def_readwrite("isUnique", &ItemComponent::unique, "(bool)")
        .def_readwrite("isUsable", &ItemComponent::usable, "(bool)")
        .def_readwrite("cooldown", &ItemComponent::cooldown, "(Cooldown)")
        .def_readwrite("use", &ItemComponent::use, "(Substitution)")
        .def_readwrite("useAnimation", &ItemComponent::useAnimation, "(str)")
        .def_readwrite("hold", &ItemComponent::hold, "(Substitution)")
        .def_readwrite("features", &ItemComponent::features, "(StringList)")
        .add_property("description", &description, "(str) The entity's name followed by Desc.")
        .add_property("flavor", &flavor, "(str) The entity's name followed by Flavor.");
}

}  // namespace vd
