/*
 * Keeps the script-made attributes of one equipment instance and shows the component and its
 * definition to Python. addAttribute applies the limit, and the same list is changed by
 * removeAttribute and refilled by read from what write saved, so those two must agree on the order
 * of fields. The attributes are script objects: a call on one can raise a Python error or come
 * back into this component, which is why write and addAttribute loop over a copy. Yes-or-no
 * answers from scripts are judged by isHookSet.
 */
#include "vd/items/EquipmentComponent.h"

#include <boost/make_shared.hpp>
#include <boost/python.hpp>
#include <boost/python/suite/indexing/vector_indexing_suite.hpp>

#include "vd/entity/Entity.h"
#include "vd/foundation/DataStream.h"
#include "vd/foundation/Exception.h"
#include "vd/foundation/Locale.h"
#include "vd/foundation/Log.h"
#include "vd/foundation/ScriptError.h"
#include "vd/items/EquipmentSystem.h"

namespace bp = boost::python;

namespace vd {

namespace {

// Goes through Python's str, so a name or type that is not a string still gives text; an error
// raised there passes to the caller.
std::string textOf(const bp::object& value) { return bp::extract<std::string>(bp::str(value))(); }

}  // namespace

// Also judges what canCombine, combine and == return, so those answers follow Python's idea of
// truth: None, 0 and an empty list count as no.
bool isHookSet(const bp::object& hook)
{
    const int truth = PyObject_IsTrue(hook.ptr());
    if (truth < 0) {
        // The error is still pending in the interpreter after a failed test; left there, it would
        // surface in a later call that has nothing to do with it.
        PyErr_Clear();
        return false;
    }
    return truth == 1;
}

// levelRequired and potentials are copied out of the definition, so a script can change them for
// this instance while the definition keeps its own values.
EquipmentComponent::EquipmentComponent(const EquipmentDefinition& definition, boost::weak_ptr<EquipmentSystem> system)
    : definition(definition)
    , system(std::move(system))
    , levelRequired(definition.levelRequired)
    , potentials(definition.potentials)
{
}

void EquipmentComponent::write(DataStream& stream)
{
    stream.writeUint32(quality);
    stream.writeUint32(maxAttributes);
    // No script runs between this count and the copy below, so the count matches the entries
    // written.
    stream.writeUint32(static_cast<std::uint32_t>(attributes.size()));
    // A copy: an attribute's write may change the list.
    const AttributeList written = attributes;
    for (const bp::object& attribute : written) {
        stream.writeString(textOf(attribute.attr("name")));
        // bp::ptr hands over the stream itself without copying it; the script may use it during
        // this call but must not keep it.
        attribute.attr("write")(bp::ptr(&stream));
    }
}

void EquipmentComponent::read(DataStream& stream, std::uint16_t)
{
    quality = stream.readUint32();
    maxAttributes = stream.readUint32();
    // The saved list replaces what the instance already has, such as attributes a hook gave it on
    // creation.
    attributes.clear();
    const std::uint32_t count = stream.readUint32();
    boost::shared_ptr<EquipmentSystem> owner = system.lock();
    // A short stream yields zeros: the count never runs past what the stream holds.
    for (std::uint32_t index = 0; index < count && stream.good(); ++index) {
        const std::string name = stream.readString();
        const EquipmentSystem::AttributeMap* types = owner ? &owner->getAttributes() : nullptr;
        // Without a system this is an empty iterator, which is why the test below looks at types
        // before it compares.
        auto type = types ? types->find(name) : EquipmentSystem::AttributeMap::const_iterator();
        if (!types || type == types->end()) {
            VD_WARN(recordText("Failed to find equipment attribute: ", name));
            // The stream does not say how long an attribute's part is, so an unknown one cannot be
            // skipped: nothing tells where the next name begins. With the system gone, the first
            // attribute ends here too.
            BOOST_THROW_EXCEPTION(FileReadError() << tag_content_info("EquipmentComponent::read: no attribute type " + name)
                                                  << boost::errinfo_api_function("EquipmentComponent::read"));
        }
        // The registered object is called without arguments to make a fresh attribute, which then
        // reads its own part.
        bp::object attribute = type->second();
        attribute.attr("read")(bp::ptr(&stream));
        attributes.push_back(attribute);
    }
}

void EquipmentComponent::addAttribute(const bp::object& attribute, bool ignoreMax)
{
    // Combining comes before the limit, so it works on a full list as well. An attribute lacking
    // either hook goes straight to the limit.
    if (hasattr(attribute, "combine") && hasattr(attribute, "canCombine")) {
        const std::string name = textOf(attribute.attr("name"));
        // A copy: the hooks may change the list.
        const AttributeList existing = attributes;
        for (const bp::object& other : existing) {
            if (textOf(other.attr("name")) != name || !isHookSet(other.attr("canCombine")(attribute))) {
                continue;
            }
            // The new attribute is not appended in either case, as the existing one has dealt with
            // it. A true answer from combine also takes the existing one out, so neither is left.
            if (isHookSet(other.attr("combine")(attribute))) {
                removeAttribute(other);
            }
            return;
        }
    }
    // With maxAttributes 2 and three entries the list is full: the limit becomes 3, the test below
    // passes and the list grows to four. With two entries there is still room, and the limit stays
    // at 2.
    if (ignoreMax && attributes.size() > maxAttributes) {
        ++maxAttributes;
    }
    if (attributes.size() > maxAttributes) {
        return;
    }
    attributes.push_back(attribute);
}

void EquipmentComponent::removeAttribute(const bp::object& attribute)
{
    // The comparison may run script code. The kept entries are gathered apart and swapped in at
    // the end, so an error raised halfway leaves the list as it was.
    AttributeList kept;
    for (const bp::object& entry : attributes) {
        if (!isHookSet(entry == attribute)) {
            kept.push_back(entry);
        }
    }
    attributes.swap(kept);
}

bool EquipmentComponent::hasAttribute(const std::string& type) const
{
    for (const bp::object& attribute : attributes) {
        // An attribute without a type is passed over, as asking for it would raise an error.
        if (hasattr(attribute, "type") && textOf(attribute.attr("type")) == type) {
            return true;
        }
    }
    return false;
}

std::string EquipmentComponent::getModifiedName() const
{
    bp::object best;
    std::uint32_t bestQuality = 0;
    for (const bp::object& attribute : attributes) {
        // A quality that cannot be read is logged and costs only its own attribute the comparison.
        try {
            const std::uint32_t value = bp::extract<std::uint32_t>(attribute.attr("quality"));
            // Strictly greater: of the qualities 3, 5 and 5 the second wins, and an attribute of
            // quality 0 is never chosen.
            if (value > bestQuality) {
                best = attribute;
                bestQuality = value;
            }
        } catch (const bp::error_already_set&) {
            VD_WARN("Error checking attribute:" << getPythonError());
        }
    }
    boost::shared_ptr<Entity> entity = getParent();
    // A component not attached to an entity goes on with an empty name.
    const std::string name = Locale::getEscaped(entity ? entity->getName() : std::string());
    if (best.is_none()) {
        return name;
    }
    // Outside the try above, so an error in modifyName reaches the caller.
    return textOf(best.attr("modifyName")(name));
}

namespace {

// make_constructor needs a function that returns the new object by smart pointer, hence this one
// and makePotential.
boost::shared_ptr<EquipmentDefinition> makeDefinition(const std::string& slot, std::uint32_t levelRequired)
{
    return boost::make_shared<EquipmentDefinition>(slot, levelRequired);
}

boost::shared_ptr<PotentialAttribute> makePotential(const std::string& type, const bp::object& onCreate,
                                                    std::uint32_t weight, std::uint32_t quality)
{
    return boost::make_shared<PotentialAttribute>(type, onCreate, weight, quality);
}

// Builds a new Python list: a script may change it without changing the component, but its entries
// are the same attribute objects.
bp::list attributesOf(const EquipmentComponent& component)
{
    bp::list result;
    for (const bp::object& attribute : component.getAttributes()) {
        result.append(attribute);
    }
    return result;
}

}  // namespace

// Boost.Python needs a base class registered before the classes derived from it, so
// SubstitutionDefinition and Component must be exported earlier.
void exportEquipmentComponent()
{
    using bp::arg;
    bp::class_<PotentialAttribute>("PotentialAttribute", bp::no_init)
        .def("__init__", bp::make_constructor(&makePotential, bp::default_call_policies(),
                                              (arg("type"), arg("onCreate"), arg("weight"), arg("quality") = 0)))
        .def_readwrite("type", &PotentialAttribute::type, "(str) The kind of attribute.")
        .def_readwrite("onCreate", &PotentialAttribute::onCreate, "Makes the attribute.")
        .def_readwrite("weight", &PotentialAttribute::weight, "(int) Its chance among the others.")
        .def_readwrite("quality", &PotentialAttribute::quality, "(int)");

    // The suite hands out an element as a link into the list, so setting a field through it
    // changes the stored entry.
    bp::class_<PotentialAttributeList>("PotentialAttributeList")
        .def(bp::vector_indexing_suite<PotentialAttributeList>());

    bp::class_<EquipmentDefinition, bp::bases<SubstitutionDefinition>>("Equipment", bp::no_init)
        .def("__init__", bp::make_constructor(&makeDefinition, bp::default_call_policies(),
                                              (arg("slot") = std::string(), arg("levelRequired") = 0)))
        .def_readwrite("slot", &EquipmentDefinition::slot, "(str) The category of gear slot the item goes into.")
        .def_readwrite("levelRequired", &EquipmentDefinition::levelRequired, "(int) The level the wearer needs.")
        .def_readwrite("paths", &EquipmentDefinition::paths, "(StringList) Folders of body-specific images.")
        .def_readwrite("potentials", &EquipmentDefinition::potentials, "(PotentialAttributeList)")
        .def_readwrite("onCreate", &EquipmentDefinition::onCreate, "Called with (entity, component) per instance.")
        .def_readwrite("canEquip", &EquipmentDefinition::canEquip, "Whether a player may equip the item.")
        .def_readwrite("onEquip", &EquipmentDefinition::onEquip, "Called when the item is equipped.")
        .def_readwrite("onUnequip", &EquipmentDefinition::onUnequip, "Called when the item is unequipped.");

    bp::class_<EquipmentComponent, bp::bases<Component>, boost::shared_ptr<EquipmentComponent>, boost::noncopyable>(
        "EquipmentComponent", bp::no_init)
        .def_readwrite("maxAttributes", &EquipmentComponent::maxAttributes, "(int) The list holds one more at most.")
        .def_readwrite("quality", &EquipmentComponent::quality, "(int)")
        .def_readwrite("levelRequired", &EquipmentComponent::levelRequired, "(int)")
        .def_readwrite("potentials", &EquipmentComponent::potentials, "(PotentialAttributeList)")
        .def("addAttribute", &EquipmentComponent::addAttribute, (arg("self"), arg("attribute"), arg("ignoreMax") = false),
             "Combines the attribute with one of its name or adds it while the list has room.")
        .def("removeAttribute", &EquipmentComponent::removeAttribute, (arg("self"), arg("attribute")),
             "Removes every entry equal to the attribute.")
        .def("hasAttribute", &EquipmentComponent::hasAttribute, (arg("self"), arg("type")),
             "Whether an attribute has this type.")
        .def("isFull", &EquipmentComponent::isFull, (arg("self")), "Whether the list holds more than maxAttributes.")
        .def("getAttributes", &attributesOf, (arg("self")), "The attributes, in the order they were added.")
        .def("getModifiedName", &EquipmentComponent::getModifiedName, (arg("self")),
             "The item's name as its best attribute changes it.")
        .def("getSlot", &EquipmentComponent::getSlot, bp::return_value_policy<bp::copy_const_reference>(),
             (arg("self")), "The gear category of the item.");
}

}  // namespace vd
