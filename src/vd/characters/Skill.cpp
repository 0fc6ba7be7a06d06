/*
 * Turns a script's description of a skill into a live one and shows both to Python. A script fills
 * a SkillDefinition; Skill copies its fields and attaches its callables to its own events. The
 * costs sequence serves twice: its length is the level cap, and its entry at the current level is
 * the next price. Skill only stores the level, predicates and events, so whoever changes the level
 * must also raise the events around the change.
 */
#include "vd/characters/Skill.h"

#include <sstream>

#include <boost/python.hpp>

#include "vd/foundation/AssetCache.h"
#include "vd/foundation/ScriptError.h"
#include "vd/foundation/ScriptInterface.h"

namespace bp = boost::python;

namespace vd {

// The script objects not set here start as None, which Skill's constructor takes as no hook.
SkillDefinition::SkillDefinition(const std::string& name, SkillType type, const std::string& icon, bp::object costs)
    : name(name), type(type), icon(AssetCache::getFullPath(icon, "").string()), costs(std::move(costs))
{
}

bool SkillDefinition::operator==(const SkillDefinition& other) const
{
    // Script objects count as the same only when they are the same object.
    auto same = [](const bp::object& a, const bp::object& b) { return a.ptr() == b.ptr(); };
    // None is a single object, so two unset hooks match, while two separately built lists [1, 2]
    // as costs make the definitions unequal. The icons compare as resolved paths.
    return name == other.name && type == other.type && icon == other.icon && unlockLevel == other.unlockLevel &&
           cooldown == other.cooldown && same(description, other.description) && same(costs, other.costs) &&
           same(isAvailable, other.isAvailable) && same(onUse, other.onUse) && same(isUsable, other.isUsable) &&
           same(onActivate, other.onActivate) && same(onDeactivate, other.onDeactivate);
}

// Assigning to the definition later does not reach this skill, but a costs list changed in place
// does, since both hold the same Python object.
Skill::Skill(const SkillDefinition& definition)
    : isAvailable(definition.isAvailable)
    , isUsable(definition.isUsable)
    , m_name(definition.name)
    , m_type(definition.type)
    , m_icon(definition.icon)
    , m_description(definition.description)
    , m_costs(definition.costs)
    , m_unlockLevel(definition.unlockLevel)
    , m_cooldown(definition.cooldown)
{
    if (!definition.onUse.is_none()) {
        onUse.listen(definition.onUse);
    }
    if (!definition.onActivate.is_none()) {
        onActivate.listen(definition.onActivate);
    }
    if (!definition.onDeactivate.is_none()) {
        onDeactivate.listen(definition.onDeactivate);
    }
}

std::int32_t Skill::getCost() const
{
    // With costs [2, 3, 5], level 2 gives 5 and level 3 gives -1. Python counts negative indices
    // from the end, so without the lower bound level -1 would give 5 too.
    if (m_level < 0 || m_level >= getLevelCap()) {
        return -1;
    }
    return bp::extract<std::int32_t>(m_costs[m_level]);
}

// Asks Python on every call, so the cap follows a list changed in place. An empty sequence gives
// 0, and a skill at level 0 is then already at its maximum.
std::int32_t Skill::getLevelCap() const { return static_cast<std::int32_t>(bp::len(m_costs)); }

namespace {

// Takes the Python object instead of the Skill, so that the text can name the object's actual
// class.
std::string skillRepr(const bp::object& self)
{
    const Skill& skill = bp::extract<const Skill&>(self);
    std::string className = bp::extract<std::string>(self.attr("__class__").attr("__name__"));
    std::ostringstream text;
    text << "<" << className << "(name='" << skill.getName() << "', level=" << skill.getLevel() << ")>";
    return text.str();
}

// The events are handed out by reference, so a listener added by a script lands on the skill's own
// event.
Event& onUseOf(Skill& skill) { return skill.onUse; }
Event& onActivateOf(Skill& skill) { return skill.onActivate; }
Event& onDeactivateOf(Skill& skill) { return skill.onDeactivate; }
bp::object isAvailableOf(const Skill& skill) { return skill.isAvailable; }
void setIsAvailable(Skill& skill, const bp::object& predicate) { skill.isAvailable = predicate; }
bp::object isUsableOf(const Skill& skill) { return skill.isUsable; }
void setIsUsable(Skill& skill, const bp::object& predicate) { skill.isUsable = predicate; }
bp::object descriptionOf(const Skill& skill) { return skill.getDescription(); }
bp::object costsOf(const Skill& skill) { return skill.getCosts(); }
// Returned by value: a script changing the result does not change the skill.
Cooldown cooldownOf(const Skill& skill) { return skill.getCooldown(); }

template <class Getter>
bp::object readOnly(Getter getter)
{
    // Boost.Python needs an explicit policy for a returned const reference; this one copies the
    // string into a new Python object.
    return bp::make_function(getter, bp::return_value_policy<bp::copy_const_reference>());
}

}  // namespace

void exportSkill()
{
    using bp::arg;
    registerInterface<ToolbarSkill, Skill>();
    bp::enum_<SkillType>("SkillType").value("Active", SkillType::Active).value("Passive", SkillType::Passive);

    // Scripts know the definition as Skill and the live class as EngineSkill. The cooldown getter
    // refers into the definition, so it can be edited in place.
    bp::class_<SkillDefinition>("Skill", bp::init<const std::string&, SkillType, const std::string&, bp::object>(
                                             (arg("name"), arg("type"), arg("icon"), arg("costs"))))
        .def_readwrite("name", &SkillDefinition::name, "(str) The key of the skill within its talent.")
        .def_readwrite("type", &SkillDefinition::type, "(SkillType) Active or passive.")
        .def_readwrite("icon", &SkillDefinition::icon, "(str) The icon's path.")
        .def_readwrite("unlockLevel", &SkillDefinition::unlockLevel, "(int) Kept for scripts.")
        .def_readwrite("description", &SkillDefinition::description)
        .def_readwrite("isAvailable", &SkillDefinition::isAvailable, "Predicate asked before the skill is used.")
        .def_readwrite("isUsable", &SkillDefinition::isUsable, "Predicate asked before the skill is used.")
        .def_readwrite("onUse", &SkillDefinition::onUse, "First listener of the skill's onUse.")
        .def_readwrite("onActivate", &SkillDefinition::onActivate, "First listener of the skill's onActivate.")
        .def_readwrite("onDeactivate", &SkillDefinition::onDeactivate, "First listener of the skill's onDeactivate.")
        .add_property("cooldown", bp::make_getter(&SkillDefinition::cooldown, bp::return_internal_reference<>()),
                      bp::make_setter(&SkillDefinition::cooldown), "(Cooldown) The wait after a use.")
        .def("__setattr__", &strictSetattr);

    // Scripts cannot construct one and get no setter for the level. The shared_ptr holder lets a
    // script's reference keep the skill alive.
    bp::class_<Skill, boost::shared_ptr<Skill>, boost::noncopyable>("EngineSkill", bp::no_init)
        .add_property("name", readOnly(&Skill::getName))
        .add_property("type", &Skill::getType)
        .add_property("icon", readOnly(&Skill::getIcon))
        .add_property("description", &descriptionOf)
        .add_property("level", &Skill::getLevel, "(int) 0 until the skill is learnt.")
        .add_property("unlockLevel", &Skill::getUnlockLevel)
        .add_property("costs", &costsOf)
        .add_property("onUse", bp::make_function(&onUseOf, bp::return_internal_reference<>()))
        .add_property("onActivate", bp::make_function(&onActivateOf, bp::return_internal_reference<>()),
                      "(GameEvent) Raised with (skill level, player) after the level rose.")
        .add_property("onDeactivate", bp::make_function(&onDeactivateOf, bp::return_internal_reference<>()),
                      "(GameEvent) Raised with (skill level, player) before the level rises.")
        .add_property("cooldown", &cooldownOf, "(Cooldown) A copy of the skill's cooldown.")
        .add_property("isAvailable", &isAvailableOf, &setIsAvailable)
        .add_property("isUsable", &isUsableOf, &setIsUsable)
        .def("getCost", &Skill::getCost, "The stored points the next level costs; -1 when there is none.")
        .def("getLevelCap", &Skill::getLevelCap, "The number of levels.")
        .def("isMaxLevel", &Skill::isMaxLevel, "Whether the skill is at its last level.")
        .def("__repr__", &skillRepr)
        .def("__setattr__", &strictSetattr);
}

}  // namespace vd
