#pragma once

#include <cstdint>

#include "vd/world/InputInbox.h"
#include "vd/world/PositionReconciler.h"
#include "vd/world/StateManager.h"

namespace vd::test {

// A judging clock that moves with the work a host does, never with the machine: each body step
// a reconciler ran (its judging under way included) and each message an inbox handed costs a
// fixed number of nanoseconds, settable as the test goes (a change prices the work after it).
// It reads in microseconds, as the judging clock does.
// While it lives it is every state manager's judging clock; then the clock is held at 0 again,
// as the test main holds it.
class WorkClock {
public:
    WorkClock(const PositionReconciler& positions, const InputInbox& inbox, std::int64_t bodyStep,
              std::int64_t message)
        : bodyStep(bodyStep), message(message), m_positions(positions), m_inbox(inbox)
    {
        m_bodySteps = positions.ran().bodySteps;
        m_handed = inbox.totals().handed;
        StateManager::setJudgingClock([this] { return now(); });
    }
    explicit WorkClock(const StateManager& state, std::int64_t bodyStep = 0, std::int64_t message = 0)
        : WorkClock(state.getPositions(), state.getInbox(), bodyStep, message)
    {
    }
    ~WorkClock() { StateManager::setJudgingClock([] { return std::int64_t{0}; }); }
    WorkClock(const WorkClock&) = delete;
    WorkClock& operator=(const WorkClock&) = delete;

    std::int64_t now()
    {
        const std::uint64_t bodySteps = m_positions.ran().bodySteps;
        const std::uint64_t handed = m_inbox.totals().handed;
        // Counts that went back (a reset) cost nothing.
        m_nanoseconds += bodyStep * static_cast<std::int64_t>(bodySteps > m_bodySteps ? bodySteps - m_bodySteps : 0) +
                         message * static_cast<std::int64_t>(handed > m_handed ? handed - m_handed : 0);
        m_bodySteps = bodySteps;
        m_handed = handed;
        return m_nanoseconds / 1000;
    }

    // Nanoseconds a body step and a message handed cost.
    std::int64_t bodyStep;
    std::int64_t message;

private:
    const PositionReconciler& m_positions;
    const InputInbox& m_inbox;
    std::uint64_t m_bodySteps = 0;
    std::uint64_t m_handed = 0;
    std::int64_t m_nanoseconds = 0;
};

}  // namespace vd::test
