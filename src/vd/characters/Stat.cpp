#include "vd/characters/Stat.h"

namespace vd {

Stat::Stat(const std::string& name, const std::string& fullName, float start, float cap, bool hasMax, bool isVisible)
    : m_name(name)
    , m_fullName(fullName)
    , m_value(start)
    , m_max(hasMax ? start : cap)
    , m_cap(cap)
    , m_hasMax(hasMax)
    , m_isVisible(isVisible)
{
}

}  // namespace vd
