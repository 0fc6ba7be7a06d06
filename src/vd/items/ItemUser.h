#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "util/Map.h"
#include "vd/foundation/Vec3.h"
#include "vd/items/Cooldown.h"

namespace vd {

class ContentStash;
class Entity;
class EntityManager;
class Event;
class ToolComponent;
struct GrabbedItem;
struct Substitution;

// The classes below lie on the characters' floor and implement these; scripts see them
// as those classes (registerInterface converts both ways).

// A skill as a toolbar entry shows it.
class ToolbarSkill {
public:
    virtual ~ToolbarSkill() = default;
    virtual const std::string& getName() const = 0;
    virtual const std::string& getIcon() const = 0;
    virtual const Cooldown& getCooldown() const = 0;
};

// A talent as a toolbar entry names it.
class ToolbarTalent {
public:
    virtual ~ToolbarTalent() = default;
    virtual const std::string& getName() const = 0;
    // The talent's skill of that name, or empty.
    virtual boost::shared_ptr<ToolbarSkill> findSkill(const std::string& name) const = 0;
};

// The person whose items these are: the player.
class ItemUser {
public:
    virtual ~ItemUser() = default;

    virtual const boost::shared_ptr<Entity>& getEntity() const = 0;
    // What the player holds on the cursor.
    virtual GrabbedItem& getGrabbed() = 0;
    // (player, previous grabbed item, current grabbed item)
    virtual Event& getGrabbedChange() = 0;
    // The level of the entity's combat component, 0 without one.
    virtual std::uint32_t getCombatLevel() const = 0;
    // The talent of that name of the entity's talents component, or empty.
    virtual boost::shared_ptr<ToolbarTalent> findTalent(const std::string& name) const = 0;

    virtual std::int32_t getToolReach(const boost::shared_ptr<ToolComponent>& tool) const = 0;
    virtual void applyCustomizations(const boost::shared_ptr<ContentStash>& contentStash,
                                     const boost::shared_ptr<EntityManager>& entityManager) = 0;
    virtual void applySubstitutions(const util::Map<std::string, Substitution>& substitutions, const Vector3& hsv,
                                    const std::vector<std::string>& paths) = 0;
};

}  // namespace vd
