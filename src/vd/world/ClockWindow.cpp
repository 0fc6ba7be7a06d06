#include "vd/world/ClockWindow.h"

#include <algorithm>
#include <cmath>

namespace vd {

namespace {

double standOf(std::uint32_t guestStep, std::uint32_t hostStep)
{
    return static_cast<double>(static_cast<std::int32_t>(guestStep - hostStep));
}

}  // namespace

void ClockWindow::start(std::uint32_t guestStep, std::uint32_t hostStep)
{
    m_offset = standOf(guestStep, hostStep);
}

void ClockWindow::follow(std::uint32_t guestStep, std::uint32_t hostStep, std::uint32_t elapsed, std::uint32_t owed)
{
    if (owed != 0) {
        return;
    }
    const double most = static_cast<double>(elapsed) / static_cast<double>(TRACK_STEPS);
    m_offset += std::clamp(standOf(guestStep, hostStep) - m_offset, -most, most);
}

std::uint32_t ClockWindow::clock(std::uint32_t hostStep) const
{
    return hostStep + static_cast<std::uint32_t>(static_cast<std::int32_t>(std::floor(m_offset)));
}

std::uint32_t ClockWindow::earliest(std::uint32_t hostStep) const
{
    return clock(hostStep) - static_cast<std::uint32_t>(BEHIND_STEPS);
}

std::uint32_t ClockWindow::latest(std::uint32_t hostStep, std::uint32_t owed) const
{
    return clock(hostStep) + std::min(owed, MOST_OWED) + static_cast<std::uint32_t>(LAG_STEPS);
}

bool ClockWindow::isTooOld(std::uint32_t step, std::uint32_t hostStep) const
{
    return before(step, earliest(hostStep));
}

bool ClockWindow::isTooNew(std::uint32_t step, std::uint32_t hostStep, std::uint32_t owed) const
{
    return before(latest(hostStep, owed), step);
}

}  // namespace vd
