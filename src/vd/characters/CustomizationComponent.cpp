/*
 * Builds customization components from definitions and binds both types to Python. The component
 * takes over the definition's fields when it is constructed, and from then on the two share only
 * the list of bodies. Nothing here acts on the data; it is held for others to read.
 */
#include "vd/characters/CustomizationComponent.h"

#include <boost/python.hpp>

namespace bp = boost::python;

namespace vd {

CustomizationDefinition::CustomizationDefinition(const std::string& group, bool supportsColor)
    : group(group)
    , supportsColor(supportsColor)
{}

CustomizationComponent::CustomizationComponent(const CustomizationDefinition& definition)
    : group(definition.group)
    , substitutions(definition.substitutions)
    , supportsColor(definition.supportsColor)
    , bodies(definition.bodies)
{}

namespace {

// Returns a reference so that edits made through the attribute reach the component's own map
// instead of a temporary copy.
SubstitutionMap& substitutionsOf(CustomizationComponent& customization)
{
    return customization.substitutions;
}
// Assigns into the existing member, so references handed out by substitutionsOf() stay valid and
// show the new content.
void setSubstitutions(CustomizationComponent& customization, const SubstitutionMap& substitutions)
{
    customization.substitutions = substitutions;
}

}  // namespace

void exportCustomizationComponent()
{
    using bp::arg;
    // Scripts must give a group, although the C++ constructor has a default for it. The base class
    // has to be registered before this runs.
    bp::class_<CustomizationDefinition, bp::bases<SubstitutionDefinition>>(
        "Customization", bp::init<const std::string&, bp::optional<bool>>((arg("group"), arg("supportsColor") = true)))
        .def_readwrite("group", &CustomizationDefinition::group, "(str) The customization group.")
        .def_readwrite("bodies", &CustomizationDefinition::bodies, "(list) Names of the bodies it suits.")
        .def_readwrite("supportsColor", &CustomizationDefinition::supportsColor, "(bool) For scripts only.");

    // With no_init, scripts can use components they are handed but can't construct one.
    bp::class_<CustomizationComponent, bp::bases<Component>, boost::shared_ptr<CustomizationComponent>,
               boost::noncopyable>("CustomizationComponent", bp::no_init)
        .def_readwrite("group", &CustomizationComponent::group, "(str)")
        .def_readwrite("supportsColor", &CustomizationComponent::supportsColor, "(bool)")
        .def_readwrite("bodies", &CustomizationComponent::bodies,
                       "(list) The definition's own list: appends through either are seen by both.")
        .add_property("substitutions", bp::make_function(&substitutionsOf, bp::return_internal_reference<>()),
                      &setSubstitutions, "(SubstitutionMap) A copy of the definition's substitutions.");
}

}  // namespace vd
