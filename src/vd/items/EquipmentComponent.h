#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/python/object.hpp>
#include <boost/python/list.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "vd/core/Component.h"
#include "vd/render/SubstitutionDefinition.h"

namespace vd {

class EquipmentSystem;

// One attribute an equipment instance may receive; the content's onCreate hook draws from
// these. The engine only keeps them.
struct PotentialAttribute {
    PotentialAttribute() = default;
    PotentialAttribute(const std::string& type, const boost::python::object& onCreate, std::uint32_t weight,
                       std::uint32_t quality = 0)
        : type(type), onCreate(onCreate), weight(weight), quality(quality)
    {
    }

    // The hook by identity: the list classes of scripts need an equality.
    bool operator==(const PotentialAttribute& other) const
    {
        return type == other.type && onCreate.ptr() == other.onCreate.ptr() && weight == other.weight &&
               quality == other.quality;
    }

    std::string type;
    boost::python::object onCreate;
    std::uint32_t weight = 0;
    std::uint32_t quality = 0;
};

using PotentialAttributeList = std::vector<PotentialAttribute>;

// What an item does as gear: its slot category, its look on the wearer, the level it
// needs and its hooks. A hook is set when its truth value is true.
class EquipmentDefinition : public SubstitutionDefinition {
public:
    EquipmentDefinition() = default;
    EquipmentDefinition(const std::string& slot, std::uint32_t levelRequired) : slot(slot), levelRequired(levelRequired)
    {
    }

    std::string getType() const override { return "equipment"; }

    std::string slot;
    std::uint32_t levelRequired = 0;
    std::vector<std::string> paths;
    PotentialAttributeList potentials;
    // Called with (entity, component) for each new instance.
    boost::python::object onCreate;
    boost::python::object canEquip;
    boost::python::object onEquip;
    boost::python::object onUnequip;
};

// Whether a hook object counts as set; a failing truth test counts as unset.
bool isHookSet(const boost::python::object& hook);

// An equipment item's own part: a copy of its definition and the attributes of this
// instance, script objects that the engine stores, combines, limits, saves and sends.
// The list takes attributes until it holds maxAttributes + 1 of them.
class EquipmentComponent : public Component {
public:
    static constexpr std::uint16_t CID = 15;
    using AttributeList = std::vector<boost::python::object>;

    EquipmentComponent(const EquipmentDefinition& definition, boost::weak_ptr<EquipmentSystem> system);

    std::string getType() const override { return "equipment"; }
    std::uint16_t getCid() const override { return CID; }
    std::uint16_t getVersion() const override { return 1; }
    // quality, maxAttributes, count, then per attribute its name and its own write.
    void write(DataStream& stream) override;
    // Attribute types come from the system's registry by name; an unknown name stops the
    // read with FileReadError, keeping what was read before it.
    void read(DataStream& stream, std::uint16_t version) override;

    // Combines with the first attribute of the same name that accepts it, or appends it
    // unless the list is full; ignoreMax raises the limit by one for it.
    void addAttribute(const boost::python::object& attribute, bool ignoreMax = false);
    // Removes every entry equal to the attribute.
    void removeAttribute(const boost::python::object& attribute);
    bool hasAttribute(const std::string& type) const;
    bool isFull() const { return attributes.size() > maxAttributes; }
    const AttributeList& getAttributes() const { return attributes; }
    // The entity's localised name through the modifyName of the attribute of highest
    // quality above 0, the earliest on a tie.
    std::string getModifiedName() const;
    const std::string& getSlot() const { return definition.slot; }

    EquipmentDefinition definition;
    boost::weak_ptr<EquipmentSystem> system;
    AttributeList attributes;
    std::uint32_t maxAttributes = 0;
    std::uint32_t quality = 0;
    std::uint32_t levelRequired = 0;
    PotentialAttributeList potentials;
};

// Registers PotentialAttribute, PotentialAttributeList, Equipment and EquipmentComponent
// into the current scope.
void exportEquipmentComponent();

}  // namespace vd
