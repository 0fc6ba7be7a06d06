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

void ClockWindow::start(std::uint32_t guestStep, std::uint32_t hostStep, std::uint32_t owed)
{
    restart(standOf(guestStep, hostStep), hostStep);
    m_owing = owed != 0;
}

void ClockWindow::restart(double stand, std::uint32_t hostStep)
{
    m_offset = stand;
    m_most = stand;
    m_insideAt = hostStep;
    m_outside = false;
    m_owing = false;
}

ClockWindow::Place ClockWindow::place(std::uint32_t guestStep, std::uint32_t hostStep, std::uint32_t owed)
{
    const double stand = standOf(guestStep, hostStep);
    // The host's step said less than its clock when the window started: the first stand
    // measured with the host caught up is the guest's.
    if (m_owing && owed == 0) {
        restart(stand, hostStep);
        return Place::Restarted;
    }
    const bool old = isTooOld(guestStep, hostStep);
    if (old || isTooNew(guestStep, hostStep, owed)) {
        if (!m_outside) {
            m_outside = true;
            m_outsideSince = hostStep;
        }
        // A liar gains nothing by it: the window bounds what a run may cost, while the
        // body's time in the air and its ground are bounded where its copy moves.
        if (hostStep - m_outsideSince >= RESTART_STEPS) {
            restart(stand, hostStep);
            return Place::Restarted;
        }
        return old ? Place::TooOld : Place::TooNew;
    }
    m_outside = false;
    const std::uint32_t elapsed = hostStep - m_insideAt < 0x80000000u ? hostStep - m_insideAt : 0;
    m_insideAt = hostStep;
    if (owed != 0) {
        return Place::Inside;
    }
    const double most = static_cast<double>(elapsed) / static_cast<double>(TRACK_STEPS);
    const double up = std::max(most, m_most - m_offset);
    m_offset += std::clamp(stand - m_offset, -most, up);
    m_most = std::max(m_most, m_offset);
    return Place::Inside;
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
    // A link whose delay grew and shrinks again: the report comes back up as far as the window
    // stood before it followed the guest down, and the window with it.
    const auto most = static_cast<std::int32_t>(std::floor(std::max(m_offset, m_most)));
    return hostStep + static_cast<std::uint32_t>(most) + std::min(owed, MOST_OWED) + static_cast<std::uint32_t>(LAG_STEPS);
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
