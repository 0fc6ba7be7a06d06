/*
 * Runs a talent's progression: gained points raise its level and also collect as stored points,
 * which buy skill levels. Gaining and purchasing both call markChanged before they alter anything,
 * so the owner hears of the change first. write emits the whole state and clears the changed flag;
 * read applies such a record without calling markChanged or the skills' activation hooks. Skills
 * are kept in a list for order and in a map for look-up by name, both sharing the same objects.
 */
#include "vd/characters/Talent.h"

#include <algorithm>
#include <cstdint>
#include <sstream>

#include <boost/make_shared.hpp>
#include <boost/python.hpp>

#include "vd/characters/Player.h"
#include "vd/foundation/AssetCache.h"
#include "vd/foundation/DataStream.h"
#include "vd/foundation/Log.h"
#include "vd/foundation/ScriptError.h"
#include "vd/foundation/ScriptInterface.h"

namespace bp = boost::python;

namespace vd {

// Inside the initializers the names mean the parameters, so the path is resolved from the icon as
// given and only the full path is stored.
TalentDefinition::TalentDefinition(const std::string& name, const std::string& icon, bp::object levels)
    : name(name), icon(AssetCache::getFullPath(icon, "").string()), levels(std::move(levels))
{
}

bool TalentDefinition::operator==(const TalentDefinition& other) const
{
    // Script objects are compared by identity, which runs no script code. Two definitions that
    // each have their own list [100, 200] are therefore unequal, while a copy sharing the list is
    // equal.
    return name == other.name && icon == other.icon && levels.ptr() == other.levels.ptr() && skills == other.skills &&
           onLevelUp.ptr() == other.onLevelUp.ptr();
}

// levels is the definition's own Python list, not a copy: a script that edits the list changes the
// cap and the needs of live talents too.
Talent::Talent(const TalentDefinition& definition)
    : levels(definition.levels), m_name(definition.name), m_icon(definition.icon)
{
    for (const SkillDefinition& skillDefinition : definition.skills) {
        auto skill = boost::make_shared<Skill>(skillDefinition);
        // With a repeated skill name the map keeps the later skill and the list keeps both.
        m_skillsByName[skill->getName()] = skill;
        m_skills.push_back(skill);
    }
}

// Asked of the Python object on each call, so it follows edits of the list; an object without a
// length raises a script error.
std::int32_t Talent::getLevelCap() const { return static_cast<std::int32_t>(bp::len(levels)); }

std::int32_t Talent::getPointsToLevel() const
{
    const std::int32_t current = level.get();
    // Checked here because Python accepts negative indexes: level 0 would read levels[-1], the
    // last entry, instead of failing.
    if (current < 1 || current > getLevelCap()) {
        std::ostringstream message;
        message << "Talent (" << m_name << ") has no level " << current;
        PyErr_SetString(PyExc_IndexError, message.str().c_str());
        bp::throw_error_already_set();
    }
    // Levels count from 1 and the list from 0: with [100, 200, 300], level 2 reads levels[1] and
    // needs 200. An entry that does not convert to an integer raises a script error.
    return bp::extract<std::int32_t>(levels[current - 1]);
}

void Talent::markChanged()
{
    // The flag is set before the callback runs, so a callback that looks at isChanged already sees
    // true, while the figures are still the old ones.
    m_changed = true;
    if (changeCallback) {
        changeCallback();
    }
}

void Talent::gainPoints(std::int32_t amount)
{
    markChanged();
    // Wide, so that no sum overflows on the way; stored as the 32-bit figures they were.
    std::int64_t progress = std::int64_t(points.get()) + amount;
    // Saturated: a sum past the 32-bit range must not wrap to a debt.
    stored.set(static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t(stored.get()) + amount, INT32_MIN, INT32_MAX)));
    // At the cap only stored grows; the progress is left alone.
    const std::int32_t cap = getLevelCap();
    if (level.get() == cap) {
        return;
    }
    // With levels [100, 200, 300], level 1 and 50 points, a gain of 300 makes 350: minus 100 is
    // 250 at level 2, minus 200 is 50 at level 3, the cap, and points then shows 300. A gain of
    // 200 stops at level 2 with 150. The cap test ends the loop even when entries are 0. Nothing
    // here lowers a level, so a negative amount only reduces the figures.
    while (level.get() < cap && progress >= getPointsToLevel()) {
        progress -= getPointsToLevel();
        level.set(level.get() + 1);
    }
    if (level.get() == cap) {
        progress = getPointsToLevel();
    }
    // Stored once after the loop, so while the levels rise points still holds the former progress.
    points.set(static_cast<std::int32_t>(std::clamp<std::int64_t>(progress, INT32_MIN, INT32_MAX)));
}

void Talent::purchaseSkill(const boost::shared_ptr<Player>& player, const boost::shared_ptr<Skill>& skill)
{
    if (!skill) {
        PyErr_SetString(PyExc_ValueError, "purchaseSkill needs a skill");
        bp::throw_error_already_set();
    }
    const std::int32_t current = skill->getLevel();
    // Past the last level there is no cost to take: spending -1 would add a point.
    if (current < 0 || current >= skill->getLevelCap()) {
        VD_WARN("Skill (" << printable(skill->getName()) << ") of talent (" << printable(m_name)
                          << ") has no further level to purchase: level=" << current);
        return;
    }
    markChanged();
    // The cost is taken while the skill is still at its old level, so this has to come before
    // setLevel.
    stored.set(static_cast<std::int32_t>(std::int64_t(stored.get()) - skill->getCost()));
    // Level 0 has no effect to end. Going from 1 to 2 runs onDeactivate with 1 while the skill
    // still answers 1, then setLevel, then onActivate with 2, and last the event with 1 and 2.
    if (current != 0) {
        skill->onDeactivate.invoke(current, player);
    }
    skill->setLevel(current + 1);
    skill->onActivate.invoke(current + 1, player);
    // shared_from_this needs a talent owned by a shared_ptr, as TalentsComponent makes them;
    // otherwise it throws.
    onSkillChanged.invoke(shared_from_this(), skill, current, current + 1);
}

boost::shared_ptr<ToolbarSkill> Talent::findSkill(const std::string& name) const
{
    // Silent on a missing name, where get logs a warning.
    auto found = m_skillsByName.find(name);
    return found == m_skillsByName.end() ? boost::shared_ptr<ToolbarSkill>() : found->second;
}

boost::shared_ptr<Skill> Talent::get(const std::string& skillName) const
{
    auto found = m_skillsByName.find(skillName);
    if (found == m_skillsByName.end()) {
        VD_WARN("Player talent (" << printable(m_name) << ") does not have skill: " << printable(skillName));
        return boost::shared_ptr<Skill>();
    }
    return found->second;
}

void Talent::write(DataStream& stream)
{
    level.write(stream);
    points.write(stream);
    stored.write(stream);
    stream.writeUint32(static_cast<std::uint32_t>(m_skills.size()));
    // Skills at level 0 are written as well, so that a reader can also bring a skill down.
    for (const boost::shared_ptr<Skill>& skill : m_skills) {
        stream.writeString(skill->getName());
        stream.writeInt32(skill->getLevel());
    }
    // From here on TalentsComponent::pack leaves this talent out until markChanged or setChanged
    // sets the flag again.
    m_changed = false;
}

void Talent::read(DataStream& stream)
{
    // Read by hand and not through the property, so that the level is bounded before it is stored:
    // with a cap of 3, 5 becomes 3 and 0 becomes 1. max is applied last, so an empty levels list
    // still gives 1.
    std::int32_t received = stream.readInt32();
    if (stream.good()) {
        // The content may have fewer levels than when the record was made.
        received = std::max(1, std::min(received, getLevelCap()));
        if (received != level.get()) {
            bp::list args;
            level.set(received, args);
        }
    }
    points.read(stream, bp::list());
    stored.read(stream, bp::list());
    const std::uint32_t count = stream.readUint32();
    for (std::uint32_t index = 0; index < count && stream.good(); ++index) {
        const std::string name = stream.readString();
        const std::int32_t skillLevel = stream.readInt32();
        if (!stream.good()) {
            break;
        }
        // Skills are matched by name, so their order may differ between writer and reader. Name
        // and level are already consumed, so an unknown skill can simply be passed over.
        auto found = m_skillsByName.find(name);
        if (found == m_skillsByName.end() || found->second->getLevel() == skillLevel) {
            continue;
        }
        const boost::shared_ptr<Skill>& skill = found->second;
        // As the talent's own level: the content may have fewer levels, a peer may claim more.
        const std::int32_t level = std::clamp(skillLevel, 0, skill->getLevelCap());
        const std::int32_t old = skill->getLevel();
        // Needed besides the comparison above, which saw the raw figure: a skill at its cap of 3
        // that receives 5 is bounded to 3, and no event must report a change from 3 to 3.
        if (level == old) {
            continue;
        }
        skill->setLevel(level);
        onSkillChanged.invoke(shared_from_this(), skill, old, level);
    }
}

namespace {

// These accessors return references, so a script works on the talent's own event and properties
// and not on copies.
Event& onSkillChangedOf(Talent& talent) { return talent.onSkillChanged; }
PropertyInt& levelOf(Talent& talent) { return talent.level; }
PropertyInt& pointsOf(Talent& talent) { return talent.points; }
PropertyInt& storedOf(Talent& talent) { return talent.stored; }
SkillDefinitionList& skillsOf(TalentDefinition& definition) { return definition.skills; }
void setSkills(TalentDefinition& definition, const SkillDefinitionList& skills) { definition.skills = skills; }

template <class Getter>
bp::object readOnly(Getter getter)
{
    // Boost.Python needs a policy for a getter that returns a const reference; this one copies the
    // string into a Python str.
    return bp::make_function(getter, bp::return_value_policy<bp::copy_const_reference>());
}

}  // namespace

void exportTalent()
{
    using bp::arg;
    registerInterface<ToolbarTalent, Talent>();
    bp::class_<TalentDefinition>("Talent", bp::init<const std::string&, const std::string&, bp::object>(
                                               (arg("name"), arg("icon"), arg("levels"))))
        .def_readwrite("name", &TalentDefinition::name, "(str) The key of the talent.")
        .def_readwrite("icon", &TalentDefinition::icon, "(str) The icon's path.")
        .def_readwrite("levels", &TalentDefinition::levels, "(list) The points each level needs.")
        .add_property("skills", bp::make_function(&skillsOf, bp::return_internal_reference<>()), &setSkills,
                      "(SkillDefinitionList) The talent's skills, in order.")
        .def_readwrite("onLevelUp", &TalentDefinition::onLevelUp)
        .def("__setattr__", &strictSetattr);

    // return_internal_reference keeps the talent alive for as long as a script holds one of its
    // properties, its event or its skill list.
    bp::class_<Talent, boost::shared_ptr<Talent>, boost::noncopyable>("ActiveTalent", bp::no_init)
        .add_property("name", readOnly(&Talent::getName))
        .add_property("icon", readOnly(&Talent::getIcon))
        .add_property("level", bp::make_function(&levelOf, bp::return_internal_reference<>()),
                      "(PropertyInt) From 1 to the level cap.")
        .add_property("points", bp::make_function(&pointsOf, bp::return_internal_reference<>()),
                      "(PropertyInt) Progress within the current level.")
        .add_property("stored", bp::make_function(&storedOf, bp::return_internal_reference<>()),
                      "(PropertyInt) Points not yet spent on skills.")
        .add_property("onSkillChanged", bp::make_function(&onSkillChangedOf, bp::return_internal_reference<>()),
                      "(GameEvent) Raised with (talent, skill, old level, new level).")
        .def("getLevelCap", &Talent::getLevelCap, "The number of levels.")
        .def("getPointsToLevel", &Talent::getPointsToLevel, "The points the current level needs.")
        .def("gainPoints", &Talent::gainPoints, (arg("self"), arg("amount")),
             "Adds points to stored and to the progress, rising levels.")
        .def("purchaseSkill", &Talent::purchaseSkill, (arg("self"), arg("player"), arg("skill")),
             "Spends the skill's cost and raises its level; the caller checks the cost.")
        .def("getSkills", &Talent::getSkills, bp::return_internal_reference<>(), "(SkillList) In definition order.")
        .def("has", &Talent::has, (arg("self"), arg("skillName")), "Whether a skill of that name exists.")
        .def("get", &Talent::get, (arg("self"), arg("skillName")), "The skill of that name, or None.")
        .def("__setattr__", &strictSetattr);
}

}  // namespace vd
