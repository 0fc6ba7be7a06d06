#pragma once

#include <string>

#include <boost/enable_shared_from_this.hpp>

namespace vd {

// One named, changeable number of a character: health, reach and the like.
class Stat : public boost::enable_shared_from_this<Stat> {
public:
    Stat(const std::string& name, const std::string& fullName, float start, float cap, bool hasMax, bool isVisible);

    // The raw value when the stat has a maximum, else the value times the modifier.
    float get() const { return m_hasMax ? m_value : m_value * m_modifier; }
    float getValue() const { return m_value; }
    const std::string& getName() const { return m_name; }

private:
    std::string m_name;
    std::string m_fullName;
    float m_value;
    float m_max;
    float m_cap;
    bool m_hasMax;
    bool m_isVisible;
    float m_modifier = 1.0f;
};

}  // namespace vd
