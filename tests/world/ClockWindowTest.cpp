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
        EXPECT_EQ(window.place(c.elapsed + 10, c.elapsed, c.owed), ClockWindow::Place::Inside);
        EXPECT_EQ(window.clock(1000), c.clock);
    }
    // Behind, likewise: a thousand host steps of a guest 10 behind bring it one step back.
    ClockWindow window;
    window.start(0, 0);
    window.place(track - 10, track, 0);
    EXPECT_EQ(window.clock(1000), 999u);
}

// A link whose delay grew and shrinks again: the window, which followed the guest down,
// takes reports a lag ahead of where it stood, and comes back up at once as far as it stood,
// and no further.
TEST(ClockWindowTest, TheWindowComesBackUpAtOnceAsFarAsItStood)
{
    const std::uint32_t track = ClockWindow::TRACK_STEPS;
    ClockWindow window;
    window.start(0, 0);
    // Ten thousand host steps of a guest 30 behind: ten steps down.
    for (std::uint32_t host = track; host <= 10 * track; host += track) {
        window.place(host - 30, host, 0);
    }
    EXPECT_EQ(window.clock(0), static_cast<std::uint32_t>(-10));
    // Reports reach a lag ahead of where it stood, not of where it stands; none beyond.
    EXPECT_FALSE(window.isTooNew(10 * track + 1 + LAG, 10 * track + 1, 0));
    EXPECT_TRUE(window.isTooNew(10 * track + 1 + LAG + 1, 10 * track + 1, 0));
    // The delay shrinks: 20 ahead of the window, a host step later.
    window.place(10 * track + 1 + 10, 10 * track + 1, 0);
    EXPECT_EQ(window.clock(0), 0u);
    window.place(10 * track + 2 + 10, 10 * track + 2, 0);
    EXPECT_EQ(window.clock(0), 0u);
}

// Reports outside the window move nothing, however long the guest was silent before them:
// a report numbered far back after a long silence leaves the window where it was.
TEST(ClockWindowTest, AReportOutsideMovesNothingUntilASecondOfThem)
{
    ClockWindow window;
    window.start(0, 0);
    EXPECT_EQ(window.place(400000 - 500, 400000, 0), ClockWindow::Place::TooOld);
    EXPECT_EQ(window.clock(400000), 400000u);
    // Inside, it follows by the host steps since the last report inside.
    EXPECT_EQ(window.place(400010, 400000, 0), ClockWindow::Place::Inside);
    EXPECT_EQ(window.clock(400000), 400010u);
}

// A second of reports all outside the window, behind it or ahead, starts it again where the
// last one stands; one report inside, or a host step short of the second, does not.
TEST(ClockWindowTest, ASecondOfReportsOutsideStartsTheWindowAgainAtThem)
{
    constexpr std::uint32_t restart = ClockWindow::RESTART_STEPS;
    struct Case {
        std::string name;
        std::int32_t stand;
        std::uint32_t lasted;
        bool insideBetween;
        ClockWindow::Place last;
    };
    const Case cases[] = {
        {"behind for a second", -200, restart, false, ClockWindow::Place::Restarted},
        {"behind a step short of it", -200, restart - 1, false, ClockWindow::Place::TooOld},
        {"ahead for a second", 200, restart, false, ClockWindow::Place::Restarted},
        {"ahead a step short of it", 200, restart - 1, false, ClockWindow::Place::TooNew},
        {"behind, with one inside between", -200, restart, true, ClockWindow::Place::TooOld},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClockWindow window;
        window.start(1000, 1000);
        const auto at = [&](std::uint32_t host) { return host + static_cast<std::uint32_t>(c.stand); };
        for (std::uint32_t host = 1000; host < 1000 + c.lasted; ++host) {
            const bool inside = c.insideBetween && host == 1000 + c.lasted / 2;
            window.place(inside ? host : at(host), host, 0);
        }
        EXPECT_EQ(window.place(at(1000 + c.lasted), 1000 + c.lasted, 0), c.last);
        const bool restarted = c.last == ClockWindow::Place::Restarted;
        EXPECT_EQ(window.clock(2000), restarted ? at(2000) : 2000u);
    }
}

// A window started while the host owed steps (it stalled as the guest joined) is taken
// again at the first report once the host has caught up, at once, and only then.
TEST(ClockWindowTest, AWindowStartedWhileTheHostOwedIsTakenAgainOnceItCaughtUp)
{
    ClockWindow window;
    // The guest's clock ran on while the host stalled: 300 ahead of the host's step.
    window.start(1300, 1000, 60);
    EXPECT_EQ(window.place(1301, 1001, 50), ClockWindow::Place::Inside);
    EXPECT_EQ(window.clock(1001), 1301u);
    // Caught up: the guest stands 5 behind the host's step.
    EXPECT_EQ(window.place(1345, 1350, 0), ClockWindow::Place::Restarted);
    EXPECT_EQ(window.clock(1350), 1345u);
    EXPECT_EQ(window.place(1346, 1351, 0), ClockWindow::Place::Inside);
    // Started with the host steady, the same report is only too old.
    ClockWindow steady;
    steady.start(1300, 1000, 0);
    EXPECT_EQ(steady.place(1345, 1350, 0), ClockWindow::Place::TooOld);
}
