#pragma once

#include <cstdint>
#include <string>

#include <boost/python/object_fwd.hpp>
#include <boost/shared_ptr.hpp>

#include "vd/core/Component.h"
#include "vd/core/ComponentDefinition.h"

namespace vd {

class Entity;

// How many slots a bag made from the item has, and whether it may fill an inventory bag slot.
class BagDefinition : public ComponentDefinition {
public:
    BagDefinition() = default;
    explicit BagDefinition(std::uint32_t capacity, bool canCarry = false) : capacity(capacity), canCarry(canCarry) {}

    std::string getType() const override { return "bag"; }

    std::uint32_t capacity = 1;
    bool canCarry = false;
};

// Marks an item as a bag; its values come from the content, so it adds nothing to the forms.
class BagComponent : public Component {
public:
    static constexpr std::uint16_t CID = 8;

    BagComponent(std::uint32_t capacity, bool canCarry) : capacity(capacity), canCarry(canCarry) {}

    // The factory of the key "bag".
    static boost::shared_ptr<Component> create(boost::shared_ptr<Entity> entity, const std::string& key,
                                               boost::python::object definition);

    std::string getType() const override { return "bag"; }
    std::uint16_t getCid() const override { return CID; }
    std::uint16_t getVersion() const override { return 1; }

    const std::uint32_t capacity;
    const bool canCarry;
};

// Registers Bag and BagComponent into the current scope.
void exportBagComponent();

}  // namespace vd
