#pragma once

#include <cstdint>
#include <string>

#include <boost/enable_shared_from_this.hpp>
#include <boost/python/object.hpp>

#include "vd/foundation/Event.h"
#include "vd/items/ItemUser.h"

namespace vd {

enum class SkillType : std::int32_t {
    Active = 0,
    Passive = 1,
};

// A skill as content describes it. A plain value: copies share the script objects.
struct SkillDefinition {
    // The icon is taken relative to the folder of the script making the definition.
    SkillDefinition(const std::string& name, SkillType type, const std::string& icon, boost::python::object costs);

    bool operator==(const SkillDefinition& other) const;

    std::string name;
    SkillType type;
    std::string icon;
    boost::python::object description;
    std::int32_t unlockLevel = 0;
    // costs[l]: the stored points from level l to l + 1; its length is the level cap.
    boost::python::object costs;
    Cooldown cooldown;
    boost::python::object isAvailable;
    boost::python::object onUse;
    boost::python::object isUsable;
    boost::python::object onActivate;
    boost::python::object onDeactivate;
};

// A live skill of a talent: its level and the hooks that run when it is used, learnt
// further (onActivate after the level rose, onDeactivate before) and when the owner's
// skills are switched on and off; both raised with (skill level, player).
class Skill : public ToolbarSkill, public boost::enable_shared_from_this<Skill> {
public:
    // Each of the definition's onUse, onActivate and onDeactivate that is not None
    // becomes the first listener of its event.
    explicit Skill(const SkillDefinition& definition);

    const std::string& getName() const override { return m_name; }
    SkillType getType() const { return m_type; }
    const std::string& getIcon() const override { return m_icon; }
    const boost::python::object& getDescription() const { return m_description; }
    const boost::python::object& getCosts() const { return m_costs; }
    std::int32_t getLevel() const { return m_level; }
    void setLevel(std::int32_t level) { m_level = level; }
    std::int32_t getUnlockLevel() const { return m_unlockLevel; }
    const Cooldown& getCooldown() const override { return m_cooldown; }

    // costs[level], or -1 when there is no further level (also for a negative level).
    std::int32_t getCost() const;
    std::int32_t getLevelCap() const;
    bool isMaxLevel() const { return m_level == getLevelCap(); }

    Event onUse;
    Event onActivate;
    Event onDeactivate;
    boost::python::object isAvailable;
    boost::python::object isUsable;

private:
    std::string m_name;
    SkillType m_type;
    std::string m_icon;
    boost::python::object m_description;
    boost::python::object m_costs;
    std::int32_t m_level = 0;
    std::int32_t m_unlockLevel;
    Cooldown m_cooldown;
};

// Registers SkillType, Skill and EngineSkill into the current scope.
void exportSkill();

}  // namespace vd
