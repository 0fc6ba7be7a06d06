#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "vd/world/ClockWindow.h"

using vd::ClockWindow;

namespace {

constexpr std::uint32_t LAG = ClockWindow::LAG_STEPS;
constexpr std::uint32_t BEHIND = ClockWindow::BEHIND_STEPS;

}  // namespace

// A guest 100 steps ahead of the host's numbering: its window is the lag ahead of that and
// two lags behind, each edge inside, the next step out; owed steps widen it ahead only as far
// as their bound.
TEST(ClockWindowTest, TheWindowsEdgesStandALagAheadAndTwoBehind)
{
    ClockWindow window;
    window.start(1100, 1000);
    EXPECT_EQ(window.clock(1000), 1100u);
    EXPECT_EQ(window.clock(1010), 1110u);
    struct Case {
        std::string name;
        std::uint32_t step;
        std::uint32_t owed;
        bool tooOld;
        bool tooNew;
    };
    const Case cases[] = {
        {"the clock itself", 1100, 0, false, false},
        {"the oldest", 1100 - BEHIND, 0, false, false},
        {"one older", 1100 - BEHIND - 1, 0, true, false},
        {"the newest", 1100 + LAG, 0, false, false},
        {"one newer", 1100 + LAG + 1, 0, false, true},
        {"one newer, a step owed", 1100 + LAG + 1, 1, false, false},
        {"the newest with every owed step counted", 1100 + 2 * LAG, 1000, false, false},
        {"beyond what owed steps may widen", 1100 + 2 * LAG + 1, 1000, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(window.isTooOld(c.step, 1000), c.tooOld);
        EXPECT_EQ(window.isTooNew(c.step, 1000, c.owed), c.tooNew);
    }
    // The numbers wrap: a window across zero is as wide.
    ClockWindow wrapped;
    wrapped.start(5, 0);
    EXPECT_FALSE(wrapped.isTooOld(5 - BEHIND, 0));
    EXPECT_TRUE(wrapped.isTooOld(5 - BEHIND - 1, 0));
}

// The window follows where the guest's clock stands by a step per TRACK_STEPS host steps at
// most, and not at all while the host owes steps.
TEST(ClockWindowTest, TheWindowFollowsTheGuestsClockSlowly)
{
    const std::uint32_t track = ClockWindow::TRACK_STEPS;
    struct Case {
        std::string name;
        std::uint32_t elapsed;
        std::uint32_t owed;
        std::uint32_t clock;
    };
    const Case cases[] = {
        {"a step's worth of host steps", track, 0, 1001},
        {"one host step short of it", track - 1, 0, 1000},
        {"while the host owes a step", track, 1, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClockWindow window;
        window.start(0, 0);
        // The guest's clock ten steps ahead of where it stood.
        window.follow(c.elapsed + 10, c.elapsed, c.elapsed, c.owed);
        EXPECT_EQ(window.clock(1000), c.clock);
    }
    // Behind, likewise: a thousand host steps of a guest 10 behind bring it one step back.
    ClockWindow window;
    window.start(0, 0);
    window.follow(track - 10, track, track, 0);
    EXPECT_EQ(window.clock(1000), 999u);
}
