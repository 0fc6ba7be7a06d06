/*
 * Remembers which walk and jump speeds the Python input system gives for a set of keys, so that
 * its drive method is asked as seldom as possible. refresh runs first in a step: it keeps or drops
 * the caches and builds the steering callbacks, which read m_steered as steeringOf last set it.
 * driveOf then tries the caches, from the cheapest to the dearest, before it calls the script, and
 * learn fills them from the bytes of a message.
 */
#include "vd/world/KeysDrives.h"

#include <algorithm>
#include <cmath>

#include <boost/python.hpp>

#include "vd/core/GameManager.h"
#include "vd/foundation/ScriptError.h"
#include "vd/world/StateManager.h"

namespace bp = boost::python;

namespace vd {

void KeysDrives::refresh(const bp::object& input, std::uint32_t step)
{
    if (m_filled && m_step == step && m_input.ptr() == input.ptr()) {
        return;
    }
    if (m_filled && m_input.ptr() == input.ptr()) {
        // The same input system tells the same speeds: only the choices are asked again.
        // A step that asked none keeps what the one before it knew.
        if (!m_byObject.empty()) {
            // Entries not used since the last refresh fall out here, as the older map is replaced;
            // the cleared map starts the new step empty.
            m_lastByObject = std::move(m_byObject);
            m_byObject.clear();
        }
        m_byValue.clear();
        m_steering.choices.clear();
    } else {
        reset();
    }
    m_step = step;
    m_input = input;
    // Set before the return for None, so that having no input system is remembered for the step
    // too.
    m_filled = true;
    if (input.is_none()) {
        return;
    }
    // Captures only this cache, so that it is made without allocating.
    m_steering.steer = [this](const Keys& keys) {
        try {
            m_input.attr("handle")(GameManager::getStep(), m_steered, keys, StateManager::TIMESTEP_TIME);
        } catch (const bp::error_already_set&) {
            logPythonError("Error while updating player input");
        }
    };
    try {
        if (PyObject_HasAttrString(input.ptr(), "getChoices")) {
            bp::object choices = input.attr("getChoices")();
            for (bp::ssize_t i = 0, count = bp::len(choices); i < count; ++i) {
                m_steering.choices.push_back(choices[i]);
            }
        }
    } catch (const bp::error_already_set&) {
        logPythonError("Error while listing the input choices");
        // A listing that fails halfway leaves no partial list behind.
        m_steering.choices.clear();
    }
    m_told = PyObject_HasAttrString(input.ptr(), "drive") != 0;
    m_steering.drive = nullptr;
    if (m_told) {
        m_steering.drive = [this](const Keys& keys) { return driveOf(keys); };
    }
}

const KeysDrives::Steering& KeysDrives::steeringOf(const NetworkId& id)
{
    m_steered = id;
    return m_steering;
}

// Each find by address rests on the stored Keys keeping its Python object alive: a freed address
// could otherwise come back as other keys.
std::optional<KeysDrives::Drive> KeysDrives::driveOf(const Keys& keys)
{
    auto known = m_byObject.find(keys.ptr());
    if (known != m_byObject.end()) {
        return known->second.second;
    }
    auto told = m_lastTold.find(m_steered);
    if (told != m_lastTold.end() && told->second.first.ptr() == keys.ptr()) {
        return told->second.second;
    }
    auto last = m_lastByObject.find(keys.ptr());
    if (last != m_lastByObject.end()) {
        // Copied into this step's map, or the next refresh would drop the entry with the older
        // one.
        m_byObject.emplace(keys.ptr(), last->second);
        return last->second.second;
    }
    std::optional<Drive> found;
    bool matched = false;
    for (const auto& [other, drive] : m_byValue) {
        const int equal = PyObject_RichCompareBool(other.ptr(), keys.ptr(), Py_EQ);
        if (equal < 0) {
            // A comparison that raises counts as unequal; its error must be cleared before further
            // Python calls.
            PyErr_Clear();
        } else if (equal > 0) {
            found = drive;
            matched = true;
            break;
        }
    }
    if (!matched) {
        try {
            bp::object told = m_input.attr("drive")(keys);
            if (!told.is_none()) {
                found = Drive{bp::extract<float>(bp::object(told[0]))(), bp::extract<float>(bp::object(told[1]))()};
            }
        } catch (const bp::error_already_set&) {
            logPythonError("Error while asking the input system for the speeds of keys");
        }
        // Keys whose speeds are not finite steer by the script instead.
        if (found && (!std::isfinite(found->walk) || !std::isfinite(found->jump))) {
            found.reset();
        }
        // Stored without speeds too, so that equal keys do not run a refusing or failing script
        // twice in a step.
        m_byValue.emplace_back(keys, found);
    }
    m_byObject.emplace(keys.ptr(), std::make_pair(keys, found));
    return found;
}

void KeysDrives::learn(const NetworkId& id, const Keys& keys, std::string_view bytes)
{
    if (!m_told) {
        return;
    }
    auto known = std::find_if(m_byBytes.begin(), m_byBytes.end(),
                              [&](const auto& entry) { return entry.first == bytes; });
    std::optional<Drive> drive;
    if (known != m_byBytes.end()) {
        drive = known->second;
        // Keys made once and sent again are known already: nothing is made for them.
        m_byObject.try_emplace(keys.ptr(), keys, drive);
    } else {
        drive = driveOf(keys);
        // The whole table goes at 256 entries, before the new one is added, which bounds both the
        // memory and the linear search.
        if (m_byBytes.size() >= MOST_BYTES) {
            m_byBytes.clear();
        }
        m_byBytes.emplace_back(std::string(bytes), drive);
    }
    m_lastTold[id] = std::make_pair(keys, drive);
}

void KeysDrives::forget(const NetworkId& id)
{
    m_lastTold.erase(id);
}

void KeysDrives::reset()
{
    m_step = 0;
    m_filled = false;
    m_input = bp::object();
    m_told = false;
    m_steering = Steering();
    m_steered = NetworkId();
    m_byObject.clear();
    m_lastByObject.clear();
    m_byValue.clear();
    m_byBytes.clear();
    m_lastTold.clear();
}

}  // namespace vd
