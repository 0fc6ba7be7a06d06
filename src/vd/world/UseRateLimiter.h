#pragma once

#include <cstdint>
#include <deque>
#include <map>

#include "vd/network/NetworkId.h"

namespace vd {

// Holds back a peer's item uses that come faster than their use times allow, measured
// over a window of input steps rather than use by use: clicks at a person's pace arrive
// unevenly and must all land, while a flood still uses no more than the window's worth of
// use time. Main thread only.
class UseRateLimiter {
public:
    // About one second of input steps.
    static constexpr std::uint32_t WINDOW_STEPS = 67;
    // Milliseconds of use time one window may hold.
    static constexpr std::int64_t BUDGET = 1000;

    // Whether the peer may use something at the step: the uses of the window before it
    // took less than the budget.
    bool allows(const NetworkId& peer, std::uint32_t step);
    // Counts a use of the given use time (milliseconds) at the step.
    void used(const NetworkId& peer, std::uint32_t step, std::int32_t time);

private:
    struct Use {
        std::uint32_t step;
        std::int32_t time;
    };
    // Drops the uses that left the window before the step, and a peer with none left.
    std::deque<Use>* window(const NetworkId& peer, std::uint32_t step);

    std::map<NetworkId, std::deque<Use>> m_uses;
};

}  // namespace vd
