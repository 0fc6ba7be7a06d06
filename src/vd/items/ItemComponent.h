#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/python/object_fwd.hpp>
#include <boost/shared_ptr.hpp>

#include "vd/core/Component.h"
#include "vd/core/ComponentDefinition.h"
#include "vd/items/Cooldown.h"
#include "vd/render/Substitution.h"

namespace vd {

class Entity;

using StringList = std::vector<std::string>;

// How a content behaves as an item, as a content file declares it.
class ItemDefinition : public ComponentDefinition {
public:
    std::string getType() const override { return "item"; }

    std::uint32_t stack = 1;
    std::uint32_t useTime = 100;
    bool usable = true;
    bool unique = false;
    std::string useAnimation;
    std::string useGroup;
    Substitution use;
    Substitution hold;
    Cooldown cooldown;
    StringList features;
};

// Carried by every entity that can lie in a bag; its values always come from the content,
// so it adds nothing to the entity's forms.
class ItemComponent : public Component {
public:
    static constexpr std::uint16_t CID = 19;

    ItemComponent() = default;
    // A unique definition yields a stack of 1.
    explicit ItemComponent(const ItemDefinition& definition);

    // The factory of the key "item": a render image with a "_hold" companion file
    // becomes the hold substitution.
    static boost::shared_ptr<Component> create(boost::shared_ptr<Entity> entity, const std::string& key,
                                               boost::python::object definition);

    std::string getType() const override { return "item"; }
    std::uint16_t getCid() const override { return CID; }
    std::uint16_t getVersion() const override { return 1; }

    std::uint32_t getStack() const { return stack; }
    std::uint32_t getUseTime() const { return useTime; }
    bool isUsable() const { return usable; }
    bool isUnique() const { return unique; }
    const Substitution& getUse() const { return use; }
    const Cooldown& getCooldown() const { return cooldown; }
    bool hasUse() const { return !use.base.empty(); }

    std::uint32_t stack = 1;
    std::uint32_t useTime = 100;
    bool usable = true;
    bool unique = false;
    std::string useAnimation;
    std::string useGroup;
    Substitution use;
    Substitution hold;
    Cooldown cooldown;
    StringList features;
};

// The "_hold" companion of an image path: sword.png gives sword_hold.png.
std::string holdImagePath(const std::string& imagePath);

// Registers Item and ItemComponent into the current scope.
void exportItemComponent();

}  // namespace vd
