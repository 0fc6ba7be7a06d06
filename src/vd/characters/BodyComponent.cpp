/*
 * Builds the records that describe a player body and binds them to Python. Scripts fill a
 * BodyDefinition, and a BodyComponent is made from it by copying its fields: slots and
 * substitutions become independent, while the component list remains one shared Python object.
 * Small accessor functions give scripts references into the C++ containers, so changes made in
 * place reach the owner.
 */
#include "vd/characters/BodyComponent.h"

#include <boost/python.hpp>
#include <boost/python/suite/indexing/vector_indexing_suite.hpp>

#include "vd/foundation/ScriptError.h"

namespace bp = boost::python;

namespace vd {

BodyCustomization::BodyCustomization(const std::string& group, const std::string& mapping, bool supportsColor,
                                     bool isOptional)
    : group(group)
    , mapping(mapping)
    , supportsColor(supportsColor)
    , isOptional(isOptional)
{}

// The vector indexing suite needs this for Python's "in" test. All four fields count, the
// script-only flags included.
bool BodyCustomization::operator==(const BodyCustomization& other) const
{
    return group == other.group && mapping == other.mapping && supportsColor == other.supportsColor &&
           isOptional == other.isOptional;
}

BodyDefinition::BodyDefinition(const std::string& identifier) : identifier(identifier) {}

// A slot added to the definition later does not reach this component, but a component definition
// appended to its list does. Copying the list changes a Python reference count, so the interpreter
// lock must be held.
BodyComponent::BodyComponent(const BodyDefinition& definition)
    : identifier(definition.identifier)
    , components(definition.components)
    , customizations(definition.customizations)
    , substitutions(definition.substitutions)
{}

namespace {

// Returns a mutable reference, so that a script's body.customizations.append(slot) changes the
// owner and not a temporary copy. The template serves definition and component alike.
template <class Owner>
Customizations& customizationsOf(Owner& owner)
{
    return owner.customizations;
}

// Copies into the existing vector: a reference a script took earlier shows the new contents, while
// the assigned object stays separate.
template <class Owner>
void setCustomizations(Owner& owner, const Customizations& customizations)
{
    owner.customizations = customizations;
}

SubstitutionMap& substitutionsOf(BodyComponent& body)
{
    return body.substitutions;
}
void setSubstitutions(BodyComponent& body, const SubstitutionMap& substitutions)
{
    body.substitutions = substitutions;
}

}  // namespace

void exportBodyComponent()
{
    using bp::arg;
    // Returns a reference instead of a copy and keeps the owner alive for as long as a script
    // holds it.
    auto internal = bp::return_internal_reference<>();

    // C++ can make an empty slot, but scripts must give group and mapping; only the two flags may
    // be left out.
    bp::class_<BodyCustomization>(
        "BodyCustomization", bp::init<const std::string&, const std::string&, bp::optional<bool, bool>>((
                                 arg("group"), arg("mapping"), arg("supportsColor") = true, arg("isOptional") = false)))
        .def_readwrite("group", &BodyCustomization::group, "(str) The customization group the slot takes.")
        .def_readwrite("mapping", &BodyCustomization::mapping,
                       "(str) The modular part the slot controls; hidden when nothing of the group is chosen.")
        .def_readwrite("supportsColor", &BodyCustomization::supportsColor, "(bool) For scripts only.")
        .def_readwrite("isOptional", &BodyCustomization::isOptional, "(bool) For scripts only.")
        .def("__setattr__", &strictSetattr)
        // A mutable record compared by value: not to be hashed.
        .setattr("__hash__", bp::object());

    // Elements are handed out as proxies, so customizations[0].group = "x" changes the stored
    // slot.
    bp::class_<Customizations>("Customizations").def(bp::vector_indexing_suite<Customizations>());

    // SubstitutionDefinition has to be registered before this runs, as Boost.Python looks up the
    // base while creating the class.
    bp::class_<BodyDefinition, bp::bases<SubstitutionDefinition>>(
        "Body", bp::init<bp::optional<const std::string&>>((arg("identifier") = std::string())))
        .def_readwrite("identifier", &BodyDefinition::identifier, "(str)")
        .def_readwrite("animation", &BodyDefinition::components,
                       "(list) The component definitions every character of the body receives.")
        .add_property("customizations", bp::make_function(&customizationsOf<BodyDefinition>, internal),
                      &setCustomizations<BodyDefinition>, "(Customizations) The customization slots.")
        .def("addComponent", &BodyDefinition::addComponent, (arg("self"), arg("component")),
             "Appends a component definition to the list.")
        .def("addCustom", &BodyDefinition::addCustom, (arg("self"), arg("custom")),
             "Appends a copy of the customization slot.");

    // Scripts cannot construct or copy a component; they get existing ones through the shared
    // pointer, which keeps a component alive while a script holds it. Component must already be
    // registered as the base.
    bp::class_<BodyComponent, bp::bases<Component>, boost::shared_ptr<BodyComponent>, boost::noncopyable>(
        "BodyComponent", bp::no_init)
        .def_readwrite("identifier", &BodyComponent::identifier, "(str)")
        .def_readwrite("components", &BodyComponent::components,
                       "(list) The definition's own list: appends through either are seen by both.")
        .add_property("customizations", bp::make_function(&customizationsOf<BodyComponent>, internal),
                      &setCustomizations<BodyComponent>, "(Customizations) A copy of the definition's slots.")
        .add_property("substitutions", bp::make_function(&substitutionsOf, internal), &setSubstitutions,
                      "(SubstitutionMap) A copy of the definition's substitutions.");
}

}  // namespace vd
