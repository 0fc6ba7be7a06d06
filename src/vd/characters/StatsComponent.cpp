/*
 * Turns a content definition into a character's live stats and carries them through streams, step
 * history and scripts. The definition is checked as a whole, then each entry becomes a Stat that
 * add puts into both an ordered list and a name map. The list drives writing, saving and
 * restoring; the map serves look-ups and incoming records. add also gives the stat a callback that
 * marks the component dirty. read expects exactly the field order that write produces, so the two
 * must change together.
 */
#include "vd/characters/StatsComponent.h"

#include <cmath>
#include <sstream>

#include <boost/make_shared.hpp>
#include <boost/python.hpp>
#include <boost/python/suite/indexing/vector_indexing_suite.hpp>

#include "vd/entity/Entity.h"
#include "vd/foundation/DataStream.h"
#include "vd/foundation/Log.h"
#include "vd/foundation/ScriptError.h"

namespace bp = boost::python;

namespace vd {

StatDefinition::StatDefinition(const std::string& name, const std::string& fullName, float start, float cap,
                               bool hasMax, bool isVisible)
    : name(name), fullName(fullName), start(start), cap(cap), hasMax(hasMax), isVisible(isVisible)
{
}

bool StatDefinition::operator==(const StatDefinition& other) const
{
    // Floats are compared exactly, so a definition with a NaN start does not even equal itself.
    // vector_indexing_suite uses this operator for Python's "in" test on a StatDefinitionList.
    return name == other.name && fullName == other.fullName && start == other.start && cap == other.cap &&
           hasMax == other.hasMax && isVisible == other.isVisible;
}

namespace {

// A stat built from these would break its own bounds from the start.
void checkDefinition(const StatDefinition& definition)
{
    std::ostringstream reason;
    // Tested first because an ordered comparison with NaN is false: the start > cap test below
    // would let such a definition pass.
    if (std::isnan(definition.start) || std::isnan(definition.cap)) {
        reason << "Stat (" << definition.name << ") has a start or cap that is not a number";
    } else if (definition.hasMax && definition.start > definition.cap) {
        // Only a stat with a maximum is held to its cap: start 120 with cap 100 is refused when
        // hasMax is set and accepted when it is not. A start equal to the cap passes.
        reason << "Stat (" << definition.name << ") starts at " << definition.start << ", above its cap "
               << definition.cap;
    } else {
        return;
    }
    // The Python error has to be set before the throw, which only raises the C++ exception that
    // leads back to the interpreter.
    PyErr_SetString(PyExc_ValueError, reason.str().c_str());
    bp::throw_error_already_set();
}

}  // namespace

// m_self holds the address of this very object, so it must not be shared with another component:
// stats added there would mark this one.
StatsComponent::StatsComponent() : m_self(boost::make_shared<StatsComponent*>(this)) {}

// Delegates first, so that m_self exists before add hands out weak pointers to it.
StatsComponent::StatsComponent(const StatsDefinition& definition) : StatsComponent()
{
    // A separate pass, so that one bad entry is refused before the first Stat is built.
    for (const StatDefinition& stat : definition.stats) {
        checkDefinition(stat);
    }
    for (const StatDefinition& stat : definition.stats) {
        add(boost::make_shared<Stat>(stat.name, stat.fullName, stat.start, stat.cap, stat.hasMax, stat.isVisible));
    }
}

boost::shared_ptr<Component> StatsComponent::create(boost::shared_ptr<Entity> entity, const std::string&,
                                                    bp::object definition)
{
    // Raises a script TypeError when the object wraps no StatsDefinition, before anything is
    // built. The reference points into the Python object, which the definition parameter keeps
    // alive.
    const StatsDefinition& stats = bp::extract<const StatsDefinition&>(definition);
    auto component = boost::make_shared<StatsComponent>(stats);
    if (entity) {
        entity->add(component);
    }
    return component;
}

void StatsComponent::add(const boost::shared_ptr<Stat>& stat)
{
    boost::weak_ptr<StatsComponent*> self = m_self;
    // The weak pointer stops locking once the component, and m_self with it, is gone. A stat has a
    // single callback, so adding it to a second component moves its marks to that one.
    stat->changeCallback = [self] {
        if (boost::shared_ptr<StatsComponent*> component = self.lock()) {
            (*component)->dirty();
        }
    };
    // With a repeated name the map answers the later stat, while the list keeps both.
    m_byName[stat->getName()] = stat;
    m_stats.push_back(stat);
}

boost::shared_ptr<Stat> StatsComponent::find(const std::string& name) const
{
    auto found = m_byName.find(name);
    return found == m_byName.end() ? boost::shared_ptr<Stat>() : found->second;
}

void StatsComponent::write(DataStream& stream)
{
    // Counts the list and not the map, where get may have entered names with an empty stat.
    stream.writeUint32(static_cast<std::uint32_t>(m_stats.size()));
    for (const boost::shared_ptr<Stat>& stat : m_stats) {
        stream.writeString(stat->getName());
        stream.writeFloat(stat->getValue());
        stream.writeFloat(stat->getRawMax());
        stream.writeFloat(stat->getCap());
        stream.writeFloat(stat->getModifier());
    }
}

void StatsComponent::read(DataStream& stream, std::uint16_t)
{
    const std::uint32_t count = stream.readUint32();
    // The good test bounds the loop as well: a huge count with little data behind it ends at the
    // first short read.
    for (std::uint32_t index = 0; index < count && stream.good(); ++index) {
        const std::string name = stream.readString();
        const float value = stream.readFloat();
        const float max = stream.readFloat();
        stream.readFloat();  // the cap is the definition's
        const float modifier = stream.readFloat();
        // Zeros from a short read are not a state the sender had.
        if (!stream.good()) {
            break;
        }
        boost::shared_ptr<Stat> stat = find(name);
        // Covers both an unknown name and one that get entered with an empty stat. The whole
        // record has been consumed by now, so the next one starts in the right place.
        if (!stat) {
            continue;
        }
        // A stat clamps what it is given: a number that is none would land as 0.
        if (!std::isfinite(value) || !std::isfinite(max)) {
            VD_ERROR("Refused a stat value that is not a finite number: stat=" << printable(name) << " value=" << value
                                                                              << " max=" << max);
            continue;
        }
        // The maximum goes first because set clamps against it: for a stat at maximum 100, a
        // record of value 130 and maximum 150 would otherwise land at 100. Equal figures are
        // skipped, so they run no callback and no event.
        if (max != stat->getRawMax()) {
            stat->setMax(max);
        }
        if (value != stat->getValue()) {
            stat->set(value);
        }
        // A NaN differs from every number, so it gets in here and is refused below. Value and
        // maximum stay applied even when the modifier is refused.
        if (modifier != stat->getModifier()) {
            if (std::isfinite(modifier) && modifier >= 0) {
                stat->receiveModifier(modifier);
            } else {
                VD_ERROR("Refused a stat modifier that is not a finite number of at least 0: stat=" << printable(name)
                                                                                                   << " modifier="
                                                                                                   << modifier);
            }
        }
    }
}

void StatsComponent::save(std::uint32_t step)
{
    // Goes by the list, which holds no empty entries made by get; restore does the same.
    for (const boost::shared_ptr<Stat>& stat : m_stats) {
        stat->save(step);
    }
}

void StatsComponent::restore(std::uint32_t step)
{
    for (const boost::shared_ptr<Stat>& stat : m_stats) {
        stat->restore(step);
    }
}

namespace {

bool hasStat(const StatsComponent& component, const std::string& name) { return component.has(name); }

bp::object statAttribute(StatsComponent& component, const std::string& name)
{
    // Searches the const map so that a mistyped attribute enters nothing, unlike get.
    const auto& stats = component.getStatMap();
    auto found = stats.find(name);
    if (found == stats.end()) {
        PyErr_SetString(PyExc_AttributeError, name.c_str());
        bp::throw_error_already_set();
    }
    return bp::object(found->second);
}

// Hands out the live list, so changes a script makes to it reach write, save and restore but not
// the name map.
StatsComponent::StatList& statsOf(StatsComponent& component) { return component.getStats(); }

StatDefinitionList& definitionsOf(StatsDefinition& definition) { return definition.stats; }

void setDefinitions(StatsDefinition& definition, const StatDefinitionList& stats) { definition.stats = stats; }

}  // namespace

void exportStatsComponent()
{
    using bp::arg;
    // In scripts the name Stat means this definition; the live vd::Stat is registered by
    // exportStat.
    bp::class_<StatDefinition>("Stat", bp::init<const std::string&, const std::string&, float, float, bool, bool>(
                                           (arg("name"), arg("fullName"), arg("start"), arg("cap"), arg("hasMax"),
                                            arg("visible"))))
        .def_readwrite("name", &StatDefinition::name, "(str) The key of the stat.")
        .def_readwrite("fullName", &StatDefinition::fullName, "(str) The name shown.")
        .def_readwrite("start", &StatDefinition::start, "(float) The value, and the maximum, to start with.")
        .def_readwrite("cap", &StatDefinition::cap, "(float) The hard cap of the maximum.")
        .def_readwrite("hasMax", &StatDefinition::hasMax, "(bool) Whether the stat has a maximum.")
        .def_readwrite("isVisible", &StatDefinition::isVisible, "(bool) Whether the interface shows it.")
        .def("__setattr__", &strictSetattr);

    bp::class_<StatDefinitionList>("StatDefinitionList").def(bp::vector_indexing_suite<StatDefinitionList>());

    // The base class must be registered before this runs, or Boost.Python raises an error. Stats
    // are built when a component is created, so later edits of a definition do not reach existing
    // components.
    bp::class_<StatsDefinition, bp::bases<ComponentDefinition>>("Stats", bp::init<>())
        .add_property("stats", bp::make_function(&definitionsOf, bp::return_internal_reference<>()),
                      &setDefinitions, "(StatDefinitionList) The stats, in order.");

    // Python calls __getattr__ only after normal look-up fails, so a stat named like a registered
    // member, such as "stats", is reached through get instead. Reading the stats property needs
    // StatList, which exportStat registers.
    bp::class_<StatsComponent, bp::bases<Component>, boost::shared_ptr<StatsComponent>, boost::noncopyable>(
        "StatsComponent", bp::no_init)
        .def("has", &hasStat, (arg("self"), arg("stat")), "Whether a stat of that name exists.")
        .def("get", &StatsComponent::get, (arg("self"), arg("stat")),
             "The stat of that name; None, entered under that name, when there is none.")
        .def("__getattr__", &statAttribute, (arg("self"), arg("name")))
        .add_property("stats", bp::make_function(&statsOf, bp::return_internal_reference<>()),
                      "(StatList) The stats in definition order.");
}

}  // namespace vd
