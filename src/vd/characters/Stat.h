#pragma once

#include <cstdint>
#include <string>

#include <boost/enable_shared_from_this.hpp>
#include <boost/function.hpp>

#include "vd/StateList.h"
#include "vd/foundation/Event.h"

namespace vd {

// A stat's state at the end of one input step.
struct StatState {
    float value;
    float max;
    float modifier;
};

// One named, changeable number of a character: health, reach and the like. Clamps work
// on the raw value and maximum; the modifier scales what get and getMax answer. Events
// are raised with (stat, figure) after the change.
class Stat : public boost::enable_shared_from_this<Stat> {
public:
    static constexpr std::uint8_t HISTORY = 16;

    // The owner checks start and cap first: with a maximum, start must not exceed cap.
    Stat(const std::string& name, const std::string& fullName, float start, float cap, bool hasMax, bool isVisible);

    // The raw value when the stat has a maximum, else the value times the modifier.
    float get() const { return m_hasMax ? m_value : m_value * m_modifier; }
    // The maximum times the modifier; warns on a stat without maximum.
    float getMax() const;
    float getValue() const { return m_value; }
    float getRawMax() const { return m_max; }
    float getCap() const { return m_cap; }
    float getModifier() const { return m_modifier; }
    bool hasMax() const { return m_hasMax; }
    bool isFull() const { return m_value == m_max; }
    const std::string& getName() const { return m_name; }
    const std::string& getFullName() const { return m_fullName; }

    // Each mutation calls the change callback before it changes anything; an unset
    // callback raises boost::bad_function_call.
    void set(float value);
    void setMax(float value);
    // The size of the change made, at most |delta|.
    float adjust(float delta);
    float adjustMax(float delta);
    void addMod(float delta);
    void removeMod(float delta) { addMod(-delta); }

    // A received modifier, stored as it is, without the callback; raises
    // onChangeModifier(stat, modifier).
    void receiveModifier(float modifier);

    void save(std::uint32_t step);
    // Puts back the state saved for step; BasicException (history left empty) when none
    // is that old. Calls nothing and raises nothing.
    void restore(std::uint32_t step);
    const StateList<StatState>& getHistory() const { return m_history; }

    Event onChange;
    Event onChangeMax;
    Event onChangeModifier;
    bool isVisible;
    boost::function<void()> changeCallback;

private:
    std::string m_name;
    std::string m_fullName;
    float m_value;
    float m_max;
    float m_cap;
    bool m_hasMax;
    float m_modifier = 1.0f;
    StateList<StatState> m_history{HISTORY};
};

// Registers DynamicStat and StatList into the current scope.
void exportStat();

}  // namespace vd
