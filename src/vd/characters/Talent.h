#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/enable_shared_from_this.hpp>
#include <boost/function.hpp>
#include <boost/python/object.hpp>
#include <boost/shared_ptr.hpp>

#include "util/Map.h"
#include "vd/characters/Skill.h"
#include "vd/foundation/Event.h"
#include "vd/foundation/Property.h"

namespace vd {

class DataStream;
class Player;

using SkillDefinitionList = std::vector<SkillDefinition>;

// A talent as content describes it. A plain value: copies share the script objects.
struct TalentDefinition {
    // The icon is taken relative to the folder of the script making the definition.
    TalentDefinition(const std::string& name, const std::string& icon, boost::python::object levels);

    bool operator==(const TalentDefinition& other) const;

    std::string name;
    std::string icon;
    // levels[i]: the points needed at level i + 1; its length is the level cap.
    boost::python::object levels;
    SkillDefinitionList skills;
    // Held for scripts; the engine never calls it.
    boost::python::object onLevelUp;
};

// A live line of progression: points raise the level through levels, and stored points
// buy skill levels. Every mutation sets the changed flag and calls the change callback
// first; writing the talent record clears the flag.
class Talent : public ToolbarTalent, public boost::enable_shared_from_this<Talent> {
public:
    using SkillList = std::vector<boost::shared_ptr<Skill>>;
    using SkillMap = util::Map<std::string, boost::shared_ptr<Skill>>;

    explicit Talent(const TalentDefinition& definition);

    const std::string& getName() const override { return m_name; }
    boost::shared_ptr<ToolbarSkill> findSkill(const std::string& name) const override;
    const std::string& getIcon() const { return m_icon; }
    std::int32_t getLevelCap() const;
    // levels[level - 1]; a script IndexError when the level has no entry.
    std::int32_t getPointsToLevel() const;

    // Adds to stored and to the progress, rising levels while the progress covers them;
    // at the cap the points show the last entry.
    void gainPoints(std::int32_t amount);
    // Spends the skill's cost and raises its level, with its hooks. The caller checks
    // that stored covers the cost; a skill at its last level is refused with a WARN.
    void purchaseSkill(const boost::shared_ptr<Player>& player, const boost::shared_ptr<Skill>& skill);

    bool has(const std::string& skillName) const { return m_skillsByName.count(skillName) > 0; }
    // Empty, with a WARN, when the talent has no such skill.
    boost::shared_ptr<Skill> get(const std::string& skillName) const;
    SkillList& getSkills() { return m_skills; }

    void markChanged();
    bool isChanged() const { return m_changed; }
    void setChanged(bool changed) { m_changed = changed; }
    std::int32_t getStored() const { return stored.get(); }

    // The talent record: level, points, stored, then every skill's name and level.
    void write(DataStream& stream);
    // Applies a record: differing values raise their onChange, differing skill levels
    // onSkillChanged; no skill hook runs. A level outside 1 to the cap is brought into it.
    void read(DataStream& stream);

    Event onSkillChanged;
    PropertyInt level{1};
    PropertyInt points{0};
    PropertyInt stored{0};
    boost::python::object levels;
    // May be empty.
    boost::function<void()> changeCallback;

private:
    std::string m_name;
    std::string m_icon;
    SkillMap m_skillsByName;
    SkillList m_skills;
    bool m_changed = false;
};

// Registers Talent and ActiveTalent into the current scope.
void exportTalent();

}  // namespace vd
