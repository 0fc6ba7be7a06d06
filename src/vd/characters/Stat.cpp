/*
 * Keeps a raw value between 0 and a raw maximum, that maximum within a cap, and a modifier that
 * scales what is reported. set(), setMax() and addMod() run changeCallback() first, then store the
 * new number and raise the events. The events pass the stat through shared_from_this(), so a
 * shared_ptr must own it before it is changed. Saving and restoring copy the three numbers through
 * a history kept by step.
 */
#include "vd/characters/Stat.h"

#include <cmath>
#include <vector>

#include <boost/python.hpp>
#include <boost/python/suite/indexing/vector_indexing_suite.hpp>

#include "vd/foundation/Assert.h"
#include "vd/foundation/Log.h"
#include "vd/foundation/ScriptError.h"

namespace bp = boost::python;

namespace vd {

namespace {

// Not above upper, then not below 0; written so that a NaN ends as 0.
float clampTo(float value, float upper)
{
    // Both tests are false for a NaN, so it passes here and falls to 0 on the next line.
    float bounded = upper < value ? upper : value;
    return bounded > 0 ? bounded : 0;
}

float smaller(float a, float b) { return b < a ? b : a; }

}  // namespace

// With a maximum the stat starts full: start 100 and cap 250 give value and maximum 100, which
// setMax() can raise to 250. Without one, the cap bounds set().
Stat::Stat(const std::string& name, const std::string& fullName, float start, float cap, bool hasMax, bool isVisible)
    : isVisible(isVisible)
    , m_name(name)
    , m_fullName(fullName)
    , m_value(start)
    , m_max(hasMax ? start : cap)
    , m_cap(cap)
    , m_hasMax(hasMax)
{
    ENGINE_ASSERT(m_cap >= m_max, "m_cap >= m_max");
}

float Stat::getMax() const
{
    if (!m_hasMax) {
        VD_WARN("Getting max value even though this stat doesn't have it. stat=" << printable(m_name));
    }
    return m_max * m_modifier;
}

// onChange is raised even when the value stays the same. With maximum 100, set(130) from 40 stores
// 100 and passes 40.
void Stat::set(float value)
{
    changeCallback();
    const float old = m_value;
    m_value = clampTo(value, m_max);
    onChange.invoke(shared_from_this(), old);
}

void Stat::setMax(float value)
{
    if (!m_hasMax) {
        VD_WARN("Setting max value even though this stat doesn't have it. stat=" << printable(m_name));
    }
    changeCallback();
    const float oldMax = m_max;
    m_max = clampTo(value, m_cap);
    boost::shared_ptr<Stat> self = shared_from_this();
    onChangeMax.invoke(self, oldMax);
    // Read after the onChangeMax listeners, which may have changed the value. Lowering the maximum
    // from 100 to 50 at value 80, they still see 80; then the value drops to 50 and onChange
    // passes 80.
    const float oldValue = m_value;
    if (m_max < m_value) {
        m_value = m_max;
    }
    onChange.invoke(self, oldValue);
}

float Stat::adjust(float delta)
{
    const float old = m_value;
    set(old + delta);
    // The result has no sign: from 90 of 100, adjust(25) gives 10. It is measured after the
    // listeners ran, so their changes count, but no further than the size of delta.
    return smaller(std::fabs(m_value - old), std::fabs(delta));
}

float Stat::adjustMax(float delta)
{
    // Unlike setMax(), this leaves a stat without a maximum alone, with no warning or event.
    if (!m_hasMax) {
        return 0;
    }
    const float old = m_max;
    setMax(old + delta);
    return smaller(std::fabs(m_max - old), std::fabs(delta));
}

void Stat::addMod(float delta)
{
    changeCallback();
    // Must be taken before the modifier changes, as listeners get the old scaled number: maximum
    // 100, modifier 1 and delta 0.5 pass 100, and getMax() then gives 150.
    const float previous = m_hasMax ? getMax() : m_modifier * m_value;
    const float modifier = m_modifier + delta;
    m_modifier = modifier > 0 ? modifier : 0;
    boost::shared_ptr<Stat> self = shared_from_this();
    onChangeModifier.invoke(self, delta);
    if (m_hasMax) {
        onChangeMax.invoke(self, previous);
    } else {
        onChange.invoke(self, previous);
    }
}

// Replaces the modifier instead of adding to it, and does not run changeCallback().
void Stat::receiveModifier(float modifier)
{
    m_modifier = modifier;
    onChangeModifier.invoke(shared_from_this(), modifier);
}

void Stat::save(std::uint32_t step)
{
    m_history.add(step, StatState{m_value, m_max, m_modifier});
}

// Assigns the fields directly, so a restore raises no events and does not run changeCallback().
void Stat::restore(std::uint32_t step)
{
    const StatState& state = m_history.restore(step);
    m_value = state.value;
    m_max = state.max;
    m_modifier = state.modifier;
}

namespace {

using StatList = std::vector<boost::shared_ptr<Stat>>;

Event& onChangeOf(Stat& stat) { return stat.onChange; }
Event& onChangeMaxOf(Stat& stat) { return stat.onChangeMax; }
Event& onChangeModifierOf(Stat& stat) { return stat.onChangeModifier; }
bool isVisibleOf(const Stat& stat) { return stat.isVisible; }
void setVisible(Stat& stat, bool visible) { stat.isVisible = visible; }

}  // namespace

void exportStat()
{
    using bp::arg;
    bp::class_<Stat, boost::shared_ptr<Stat>, boost::noncopyable>("DynamicStat", bp::no_init)
        .def("get", &Stat::get, "The value scripts work with: raw with a maximum, else times the modifier.")
        .def("getMax", &Stat::getMax, "The maximum times the modifier.")
        .def("getValue", &Stat::getValue, "The raw value.")
        .def("hasMax", &Stat::hasMax, "Whether the stat has a maximum.")
        .def("isFull", &Stat::isFull, "Whether the raw value equals the raw maximum.")
        .def("set", &Stat::set, (arg("self"), arg("value")), "Sets the raw value, kept within 0 and the maximum.")
        .def("setMax", &Stat::setMax, (arg("self"), arg("value")), "Sets the raw maximum, kept within 0 and the cap.")
        .def("adjust", &Stat::adjust, (arg("self"), arg("value")), "Adds to the raw value; returns the change made.")
        .def("adjustMax", &Stat::adjustMax, (arg("self"), arg("value")),
             "Adds to the raw maximum; returns the change made.")
        .def("addMod", &Stat::addMod, (arg("self"), arg("modifier")), "Adds to the modifier, not below 0.")
        .def("removeMod", &Stat::removeMod, (arg("self"), arg("modifier")), "Subtracts from the modifier.")
        .add_property("isVisible", &isVisibleOf, &setVisible, "(bool) Whether the interface shows the stat.")
        .add_property("name", bp::make_function(&Stat::getName, bp::return_value_policy<bp::copy_const_reference>()))
        .add_property("fullName",
                      bp::make_function(&Stat::getFullName, bp::return_value_policy<bp::copy_const_reference>()))
        .add_property("onChange", bp::make_function(&onChangeOf, bp::return_internal_reference<>()),
                      "(GameEvent) Raised with (stat, previous value).")
        .add_property("onChangeMax", bp::make_function(&onChangeMaxOf, bp::return_internal_reference<>()),
                      "(GameEvent) Raised with (stat, previous maximum).")
        .add_property("onChangeModifier", bp::make_function(&onChangeModifierOf, bp::return_internal_reference<>()),
                      "(GameEvent) Raised with (stat, the change of the modifier).")
        .def("__setattr__", &strictSetattr);

    // The true turns off element proxies: the elements are shared_ptrs, so an indexed one already
    // refers to the stat itself.
    bp::class_<StatList>("StatList").def(bp::vector_indexing_suite<StatList, true>());
}

}  // namespace vd
