#pragma once

#include <cstdint>
#include <string>

#include <boost/python/object.hpp>
#include <boost/shared_ptr.hpp>

#include "vd/core/Component.h"
#include "vd/core/ComponentDefinition.h"
#include "vd/foundation/Event.h"

namespace vd {

class Entity;

// What a weapon is to its scripts, and what happens when it is used.
class WeaponDefinition : public ComponentDefinition {
public:
    WeaponDefinition() = default;
    WeaponDefinition(const std::string& category, std::uint32_t power, std::uint8_t attackType, std::uint8_t damageType,
                     const boost::python::object& onUse)
        : category(category), power(power), attackType(attackType), damageType(damageType), onUse(onUse)
    {
    }

    std::string getType() const override { return "weapon"; }

    std::string category;
    std::uint32_t power = 0;
    std::uint8_t attackType = 0;
    std::uint8_t damageType = 0;
    boost::python::object onUse;
};

// A weapon item's own part, rebuilt from content on every peer: never saved nor sent.
// The engine only raises onUse; the other values are the scripts' data.
class WeaponComponent : public Component {
public:
    static constexpr std::uint16_t CID = 31;

    // The definition's onUse, unless None, becomes the first listener.
    explicit WeaponComponent(const WeaponDefinition& definition);

    // The factory of the key "weapon".
    static boost::shared_ptr<Component> create(boost::shared_ptr<Entity> entity, const std::string& key,
                                               boost::python::object definition);

    std::string getType() const override { return "weapon"; }
    std::uint16_t getCid() const override { return CID; }
    std::uint16_t getVersion() const override { return 1; }

    // (player, weapon entity, target position, use delay, toolbar index, toolbar side). A
    // listener that answers true is removed, as from every event: on a stackable weapon
    // the event is its content's, so such a listener leaves every weapon of that content.
    Event onUse;
    std::string category;
    std::uint32_t power = 0;
    std::uint8_t attackType = 0;
    std::uint8_t damageType = 0;
};

// Registers Weapon and WeaponComponent into the current scope.
void exportWeaponComponent();

}  // namespace vd
