/*
 * Owns a character's talents and moves them between content, streams and scripts. The constructor
 * builds a Talent for each definition, with a callback that marks the component dirty, and enters
 * it by name and in order. Two stream forms exist: pack and unpack carry only talents whose
 * changed flag is set, while write and read carry every talent in the name map, each record framed
 * so that an unknown one can be skipped. Activation and deactivation of skills go by the ordered
 * list.
 */
#include "vd/characters/TalentsComponent.h"

#include <sstream>

#include <boost/make_shared.hpp>
#include <boost/python.hpp>
#include <boost/python/suite/indexing/map_indexing_suite.hpp>
#include <boost/python/suite/indexing/vector_indexing_suite.hpp>

#include "vd/characters/Player.h"
#include "vd/entity/Entity.h"
#include "vd/foundation/DataStream.h"
#include "vd/foundation/Exception.h"
#include "vd/foundation/Log.h"
#include "vd/foundation/ScriptError.h"

namespace bp = boost::python;

namespace vd {

TalentsComponent::TalentsComponent(const TalentsDefinition& definition)
    : m_definition(definition), m_self(boost::make_shared<TalentsComponent*>(this))
{
    // Refused before any talent is built. Both stream forms send the number of talents as a single
    // byte, so raising the limit means looking at them too.
    if (definition.talents.size() > MAX_TALENTS) {
        std::ostringstream message;
        message << "A talents component holds at most " << MAX_TALENTS << " talents, not "
                << definition.talents.size();
        PyErr_SetString(PyExc_ValueError, message.str().c_str());
        bp::throw_error_already_set();
    }
    // The callbacks hold only a weak pointer to the component's address: a talent that a script
    // keeps longer finds the lock failing and marks nothing.
    boost::weak_ptr<TalentsComponent*> self = m_self;
    for (const TalentDefinition& talentDefinition : definition.talents) {
        auto talent = boost::make_shared<Talent>(talentDefinition);
        talent->changeCallback = [self] {
            if (boost::shared_ptr<TalentsComponent*> component = self.lock()) {
                (*component)->dirty();
            }
        };
        // With a repeated name the map keeps the later talent while the ordered list keeps both;
        // only the one in the map is written.
        m_talents[talentDefinition.name] = talent;
        m_ordered.push_back(talent);
    }
}

boost::shared_ptr<Component> TalentsComponent::create(boost::shared_ptr<Entity> entity, const std::string&,
                                                      bp::object definition)
{
    // An object that wraps no TalentsDefinition raises a script TypeError here, before a component
    // exists. Without an entity the component is returned unattached.
    const TalentsDefinition& talents = bp::extract<const TalentsDefinition&>(definition);
    auto component = boost::make_shared<TalentsComponent>(talents);
    if (entity) {
        entity->add(component);
    }
    return component;
}

void TalentsComponent::fullDirty()
{
    Component::fullDirty();
    // pack looks at each talent's own flag, so marking the component alone would send a count of
    // 0; with all flags set the next pack carries every talent.
    for (const auto& entry : m_talents) {
        entry.second->setChanged(true);
    }
}

void TalentsComponent::pack(DataStream& stream)
{
    // Counted in a pass of its own because the count comes first in the stream and Talent::write
    // clears the flags that the count depends on. With flags set on 2 of 5 talents, the byte is 2
    // and two records follow.
    std::uint8_t count = 0;
    for (const auto& entry : m_talents) {
        count += entry.second->isChanged() ? 1 : 0;
    }
    stream.writeUint8(count);
    for (const auto& entry : m_talents) {
        if (entry.second->isChanged()) {
            stream.writeString(entry.first);
            entry.second->write(stream);
        }
    }
}

void TalentsComponent::unpack(DataStream& stream)
{
    const std::uint8_t count = stream.readUint8();
    // The count is at most 255 and the index stops when it reaches it, so the 8-bit index cannot
    // wrap around.
    for (std::uint8_t index = 0; index < count && stream.good(); ++index) {
        const std::string name = stream.readString();
        if (!stream.good()) {
            break;
        }
        auto found = m_talents.find(name);
        if (found == m_talents.end()) {
            VD_WARN("Failed to unpack talent because it does not exist: " << printable(name));
            // The record's length is unknown: nothing after it can be read.
            BOOST_THROW_EXCEPTION(FileReadError() << boost::errinfo_api_function("TalentsComponent::unpack"));
        }
        // Clamping and events are the talent's concern. Records applied before a failure stay
        // applied; nothing is rolled back.
        found->second->read(stream);
    }
}

void TalentsComponent::write(DataStream& stream)
{
    stream.writeUint8(static_cast<std::uint8_t>(m_talents.size()));
    for (const auto& entry : m_talents) {
        stream.writeString(entry.first);
        // Brackets the talent's record but not its name: read takes the name first, then opens the
        // record with begin and can pass over it with skip. Names and brackets must keep this
        // order on both sides.
        stream.diverge();
        entry.second->write(stream);
        stream.converge();
    }
}

void TalentsComponent::read(DataStream& stream, std::uint16_t)
{
    const std::uint8_t count = stream.readUint8();
    for (std::uint8_t index = 0; index < count && stream.good(); ++index) {
        const std::string name = stream.readString();
        stream.begin();
        // begin has been called by now, so each way on from here goes through skip or end. The
        // test also keeps a name from a short read out of the look-up.
        if (!stream.good()) {
            stream.skip();
            break;
        }
        auto found = m_talents.find(name);
        if (found == m_talents.end()) {
            VD_WARN("Failed to unpack talent because it does not exist: " << printable(name));
            // Unlike unpack, this form can go on after an unknown talent, so a record made with
            // other content still yields the talents that both know.
            stream.skip();
            continue;
        }
        found->second->read(stream);
        stream.end();
    }
}

boost::shared_ptr<Talent> TalentsComponent::get(const std::string& name) const
{
    auto found = m_talents.find(name);
    if (found == m_talents.end()) {
        // A missing name costs a warning and gives an empty pointer, which scripts see as None.
        VD_WARN("Player does not have talent: " << printable(name));
        return boost::shared_ptr<Talent>();
    }
    return found->second;
}

void TalentsComponent::activateSkills(const boost::shared_ptr<Player>& player)
{
    // Copies: a hook may change the lists.
    const TalentList ordered = m_ordered;
    for (const boost::shared_ptr<Talent>& talent : ordered) {
        const Talent::SkillList skills = talent->getSkills();
        for (const boost::shared_ptr<Skill>& skill : skills) {
            // Level 0 means that nothing has been purchased, so there is nothing to activate.
            if (skill->getLevel() != 0) {
                skill->onActivate.invoke(skill->getLevel(), player);
            }
        }
    }
}

void TalentsComponent::deactivateSkills(const boost::shared_ptr<Player>& player)
{
    // Copied as in activateSkills; the copies also share ownership, so a talent that a hook drops
    // from the list lives until the loop is done.
    const TalentList ordered = m_ordered;
    for (const boost::shared_ptr<Talent>& talent : ordered) {
        const Talent::SkillList skills = talent->getSkills();
        for (const boost::shared_ptr<Skill>& skill : skills) {
            // There is no test for level 0 as in activateSkills: the hook also runs for skills
            // never purchased, with 0 as the level.
            skill->onDeactivate.invoke(skill->getLevel(), player);
        }
    }
}

namespace {

bp::object talentAttribute(const TalentsComponent& component, const std::string& name)
{
    // Python comes here only when normal look-up fails, so a talent named "ordered" or "get" is
    // reached through get. The AttributeError is what lets hasattr answer False.
    const auto& talents = component.getTalents();
    auto found = talents.find(name);
    if (found == talents.end()) {
        PyErr_SetString(PyExc_AttributeError, name.c_str());
        bp::throw_error_already_set();
    }
    return bp::object(found->second);
}

// Returns the live list, so a script can append to it in place; assigning the property copies a
// whole list instead.
TalentDefinitionList& definitionsOf(TalentsDefinition& definition) { return definition.talents; }
void setDefinitions(TalentsDefinition& definition, const TalentDefinitionList& talents)
{
    definition.talents = talents;
}

}  // namespace

void exportTalentsComponent()
{
    using bp::arg;
    bp::class_<TalentDefinitionList>("TalentDefinitionList").def(bp::vector_indexing_suite<TalentDefinitionList>());
    // The true argument turns off element proxies: the elements are shared pointers already, so a
    // script gets the talent itself. The definition lists hold plain values and keep the proxies,
    // so that editing an element changes the list.
    bp::class_<TalentsComponent::TalentList>("TalentList")
        .def(bp::vector_indexing_suite<TalentsComponent::TalentList, true>());
    bp::class_<TalentsComponent::TalentMap>("TalentMap")
        .def(bp::map_indexing_suite<TalentsComponent::TalentMap, true>());
    // The two skill lists are handed out by the classes of exportTalent, so both exports must have
    // run before a script reads a talent's skills.
    bp::class_<SkillDefinitionList>("SkillDefinitionList").def(bp::vector_indexing_suite<SkillDefinitionList>());
    bp::class_<Talent::SkillList>("SkillList").def(bp::vector_indexing_suite<Talent::SkillList, true>());

    // bp::bases needs ComponentDefinition, and Component further down, to be registered before
    // this function runs.
    bp::class_<TalentsDefinition, bp::bases<ComponentDefinition>>("Talents", bp::init<>())
        .add_property("talents", bp::make_function(&definitionsOf, bp::return_internal_reference<>()),
                      &setDefinitions, "(TalentDefinitionList) The talents, in order.");

    bp::class_<TalentsComponent, bp::bases<Component>, boost::shared_ptr<TalentsComponent>, boost::noncopyable>(
        "TalentsComponent", bp::no_init)
        .def("has", &TalentsComponent::has, (arg("self"), arg("talent")), "Whether a talent of that name exists.")
        .def("get", &TalentsComponent::get, (arg("self"), arg("talent")), "The talent of that name, or None.")
        .def("__getattr__", &talentAttribute, (arg("self"), arg("name")))
        .add_property("ordered",
                      bp::make_function(&TalentsComponent::getOrdered, bp::return_internal_reference<>()),
                      &TalentsComponent::setOrdered, "(TalentList) The talents in definition order.");
}

}  // namespace vd
