#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/ClockedGame.h"
#include "vd/core/GameManager.h"
#include "vd/foundation/DataStream.h"
#include "vd/network/NetworkManager.h"
#include "vd/world/ClockWindow.h"
#include "vd/world/StateManager.h"

using vd::ClockWindow;
using vd::GameManager;
using vd::NetworkManager;
using vd::StateManager;

namespace {

constexpr std::int64_t STEP = StateManager::STEP_MICROSECONDS;
constexpr std::int64_t SECOND = 1000000;
constexpr std::int64_t MINUTE = 60 * SECOND;

// How the host and the links behave, by the microseconds since the start.
struct Scene {
    std::string name;
    std::int64_t length = MINUTE;
    // Microseconds between the host's frames, each running up to ten owed steps.
    std::int64_t hostFrame = STEP;
    std::function<bool(std::int64_t)> busy = [](std::int64_t) { return false; };
    std::function<std::int64_t(std::int64_t)> downlink = [](std::int64_t) { return SECOND / 20; };
    std::function<std::int64_t(std::int64_t)> uplink = [](std::int64_t) { return SECOND / 20; };
    // Microseconds between the guest's frames.
    std::int64_t guestFrame = STEP;
    // When given, the host's frames by the time, in place of hostFrame.
    std::function<std::int64_t(std::int64_t)> hostFrameAt = nullptr;
};

// What the host's window made of the guest's reports, and how the guest followed the states.
struct Outcome {
    int reports = 0;
    // Reports outside the window (a restart counted too), and the last one's time.
    int outside = 0;
    std::int64_t lastOutside = 0;
    int restarts = 0;
    // When the host last owed steps: it is steady since.
    std::int64_t steadySince = 0;
    // The guest's frames whose clock had passed every state it had.
    int extrapolated = 0;
    std::int64_t lastExtrapolated = 0;
    // The host's step less the guest's, at most, from a second after the start on.
    std::int64_t mostBehind = 0;
    // The stretches (first and last frame) in which the guest's clock stood more than the lag
    // from the host's step less the downlink's delay.
    std::vector<std::pair<std::int64_t, std::int64_t>> off;
    // The host's step less the downlink's delay less the guest's, at the end.
    std::int64_t lastBehind = 0;
};

// A guest's real clock against a host that steps and sends a state a step as the scene has
// it, and judges the guest's reports with the real window, at the host's step they arrive.
class ClockTogetherTest : public vd::test::ClockedGameTest {
protected:
    void SetUp() override
    {
        ClockedGameTest::SetUp();
        NetworkManager::setStandalone(false);
    }

    Outcome play(const Scene& scene)
    {
        Outcome out;
        state->reset(game);
        const std::int64_t start = clock;
        std::uint32_t hostStep = 1000;
        std::int64_t nextHostFrame = 0;
        std::int64_t nextGuestFrame = 0;
        std::multimap<std::int64_t, std::uint32_t> states;
        std::multimap<std::int64_t, std::uint32_t> reports;
        std::uint32_t delivered = 0;
        std::int64_t lastGuestFrame = -1;
        std::optional<ClockWindow> window;
        const auto owed = [&](std::int64_t at) {
            const auto wall = static_cast<std::uint32_t>(at / STEP) + 1000;
            return wall > hostStep ? wall - hostStep : 0u;
        };
        // A tick of a millisecond.
        for (std::int64_t at = 0; at < scene.length; at += 1000) {
            clock = start + at;
            if (at >= nextHostFrame && !scene.busy(at)) {
                nextHostFrame = at + (scene.hostFrameAt ? scene.hostFrameAt(at) : scene.hostFrame);
                // The reports that came meanwhile, at the frame's first step.
                while (!reports.empty() && reports.begin()->first <= at) {
                    const std::uint32_t step = reports.begin()->second;
                    reports.erase(reports.begin());
                    const std::uint32_t behind = std::min<std::uint32_t>(owed(at), ClockWindow::MOST_OWED);
                    ++out.reports;
                    if (!window) {
                        window.emplace();
                        window->start(step, hostStep, behind);
                        continue;
                    }
                    const ClockWindow::Place place = window->place(step, hostStep, behind);
                    if (place != ClockWindow::Place::Inside) {
                        ++out.outside;
                        out.lastOutside = at;
                        out.restarts += place == ClockWindow::Place::Restarted ? 1 : 0;
                    }
                }
                // A minute's steps owed at most, the rest dropped, as the host's clock does.
                const std::uint32_t dropped = owed(at) > StateManager::MAX_HOST_OWED_STEPS
                                                  ? owed(at) - StateManager::MAX_HOST_OWED_STEPS
                                                  : 0;
                hostStep += dropped;
                const std::uint32_t run = std::min<std::uint32_t>(owed(at), StateManager::MAX_STEPS_PER_UPDATE);
                for (std::uint32_t i = 0; i < run; ++i) {
                    states.emplace(at + scene.downlink(at), hostStep++);
                }
                if (owed(at) > 1) {
                    out.steadySince = at;
                }
            }
            if (scene.busy(at)) {
                out.steadySince = at;
            }
            // In order of steps, a state older than one delivered is dropped.
            while (!states.empty() && states.begin()->first <= at) {
                const std::uint32_t step = states.begin()->second;
                states.erase(states.begin());
                if (step > delivered) {
                    delivered = step;
                    vd::DataStream stream;
                    stream.writeUint32(step);
                    state->addState(step, stream, {});
                }
            }
            if (at >= nextGuestFrame) {
                nextGuestFrame = at + scene.guestFrame;
                const std::uint32_t reported = StateManager::getCurrent();
                state->update(game);
                if (reported == 0) {
                    continue;
                }
                reports.emplace(at + scene.uplink(at), reported);
                if (StateManager::getCurrent() > delivered) {
                    ++out.extrapolated;
                    out.lastExtrapolated = at;
                }
                if (at > SECOND) {
                    out.mostBehind = std::max(out.mostBehind, static_cast<std::int64_t>(hostStep) -
                                                                  static_cast<std::int64_t>(StateManager::getCurrent()));
                }
                out.lastBehind = static_cast<std::int64_t>(hostStep) - scene.downlink(at) / STEP -
                                 static_cast<std::int64_t>(StateManager::getCurrent());
                if (std::abs(out.lastBehind) > ClockWindow::LAG_STEPS) {
                    if (out.off.empty() || out.off.back().second != lastGuestFrame) {
                        out.off.emplace_back(at, at);
                    }
                    out.off.back().second = at;
                }
                lastGuestFrame = at;
            }
        }
        return out;
    }
};

bool within(std::int64_t at, std::int64_t from, std::int64_t to)
{
    return at >= from && at < to;
}

}  // namespace

// A host busy while the guest joins, whole seconds or in bursts: within a second of the host
// being steady again, every report of the guest falls inside the host's window.
TEST_F(ClockTogetherTest, AHostBusyAtTheJoinHasTheGuestInsideWithinASecondOfCatchingUp)
{
    const Scene scenes[] = {
        {.name = "stalled 5 s", .busy = [](std::int64_t at) { return within(at, SECOND / 2, SECOND / 2 + 5 * SECOND); }},
        {.name = "stalled 2 s", .busy = [](std::int64_t at) { return within(at, SECOND / 2, SECOND / 2 + 2 * SECOND); }},
        {.name = "stopped 0.3 s of every 0.35 s for 6 s",
         .busy = [](std::int64_t at) {
             return within(at, SECOND / 2, SECOND / 2 + 6 * SECOND) && (at - SECOND / 2) % 350000 < 300000;
         }},
        {.name = "stalled 5 s, caught up at 10 frames a second",
         .hostFrame = SECOND / 10,
         .busy = [](std::int64_t at) { return within(at, SECOND / 2, SECOND / 2 + 5 * SECOND); }},
    };
    for (const Scene& scene : scenes) {
        SCOPED_TRACE(scene.name);
        const Outcome out = play(scene);
        EXPECT_GT(out.reports, 3000);
        EXPECT_LE(out.lastOutside, out.steadySince + SECOND);
        EXPECT_LT(out.steadySince, 20 * SECOND);
    }
}

// A host slower than its clock (ten steps a frame at five frames a second) for ten minutes:
// the guest runs the host's steps as they come, every report inside the window.
TEST_F(ClockTogetherTest, AGuestKeepsToAHostSlowerThanItsClock)
{
    for (const std::int64_t frame : {SECOND / 5, SECOND * 10 / 52, SECOND / 6}) {
        SCOPED_TRACE(frame);
        const Outcome out = play({.name = "slow host", .length = 10 * MINUTE, .hostFrame = frame});
        EXPECT_GT(out.reports, 30000);
        EXPECT_EQ(out.outside, 0);
        EXPECT_LE(out.mostBehind, vd::ClockWindow::LAG_STEPS);
    }
}

// An uplink quick for a minute, slow for half an hour (its reports 103 host steps late), then
// quick again (10): none of its reports falls outside the window. Likewise a downlink.
TEST_F(ClockTogetherTest, ALinkSlowForHalfAnHourThenQuickLeavesNoReportOutside)
{
    const auto slowFor = [](std::int64_t slow, std::int64_t quick) {
        return [=](std::int64_t at) { return within(at, MINUTE, 31 * MINUTE) ? slow : quick; };
    };
    const Scene scenes[] = {
        {.name = "uplink", .length = 33 * MINUTE, .uplink = slowFor(103 * STEP, 10 * STEP)},
        {.name = "downlink", .length = 33 * MINUTE, .downlink = slowFor(103 * STEP, 10 * STEP)},
    };
    for (const Scene& scene : scenes) {
        SCOPED_TRACE(scene.name);
        const Outcome out = play(scene);
        EXPECT_EQ(out.outside, 0);
    }
}

// A downlink a second slower from one moment on: the guest moves its clock back within a few
// seconds, and extrapolates no longer; a link a second quicker costs nothing.
TEST_F(ClockTogetherTest, ADownlinkASecondSlowerHasTheGuestBackWithinAFewSeconds)
{
    const Scene slower{.name = "slower",
                       .length = 3 * MINUTE,
                       .downlink = [](std::int64_t at) { return at < MINUTE ? SECOND / 20 : SECOND + SECOND / 20; }};
    const Outcome out = play(slower);
    EXPECT_EQ(out.outside, 0);
    EXPECT_GT(out.lastExtrapolated, MINUTE);
    EXPECT_LT(out.lastExtrapolated, MINUTE + 6 * SECOND);
    EXPECT_LT(out.extrapolated, 6 * SECOND / STEP);
}

namespace {

// Whether every stretch the guest's clock stood off the host's ends within five seconds of the
// last moment the host changed its pace before it began (of the first, for one before them).
::testing::AssertionResult backWithinFiveSeconds(const Outcome& out, std::initializer_list<std::int64_t> changes)
{
    for (const auto& [from, to] : out.off) {
        std::int64_t change = *changes.begin();
        for (const std::int64_t at : changes) {
            change = at <= from ? at : change;
        }
        if (to >= change + 5 * SECOND) {
            return ::testing::AssertionFailure() << "off the host's clock from " << from << " to " << to << " us";
        }
    }
    return ::testing::AssertionSuccess();
}

}  // namespace

// The host stopped 0.3 s of every 0.35 s for 6 s, a frame every 50 ms between (it falls 13
// steps further behind its clock each time), as the guest joins or an hour into its session,
// then steady: within 5 s the guest's clock stands within the lag of the host's step less the
// link's delay, whatever the link's delay.
TEST_F(ClockTogetherTest, AGuestLeftBehindByAStoppingHostComesBackWithinFiveSeconds)
{
    constexpr std::int64_t HOUR = 60 * MINUTE;
    for (const std::int64_t stallAt : {std::int64_t{0}, HOUR}) {
        for (const std::int64_t link : {std::int64_t{0}, SECOND * 150 / 1000, SECOND * 300 / 1000}) {
            SCOPED_TRACE(testing::Message() << "stopping from " << stallAt << " us, link " << link << " us");
            const std::int64_t steady = stallAt + 6 * SECOND;
            const Outcome out = play({.name = "stopping",
                                      .length = steady + 20 * SECOND,
                                      .busy = [=](std::int64_t at) {
                                          return within(at, stallAt, steady) && (at - stallAt) % 350000 < 300000;
                                      },
                                      .downlink = [=](std::int64_t) { return link; },
                                      .uplink = [=](std::int64_t) { return link; },
                                      .hostFrameAt = [=](std::int64_t at) {
                                          return within(at, stallAt, steady) ? SECOND / 20 : STEP;
                                      }});
            // It was left behind, and came back.
            EXPECT_FALSE(out.off.empty());
            EXPECT_TRUE(backWithinFiveSeconds(out, {steady}));
            EXPECT_LE(std::abs(out.lastBehind), ClockWindow::LAG_STEPS);
        }
    }
}

// A host slower than its clock for a minute (52 steps a second), then quicker (95) until it
// caught up: within 5 s of each change the guest's clock stands within the lag of the host's
// step less the link's delay again.
TEST_F(ClockTogetherTest, AGuestFollowsAHostSlowerThenQuickerWithinFiveSecondsOfEachChange)
{
    // 880 steps behind after the slow minute, made up at 28.3 a second.
    const std::int64_t caughtUp = 2 * MINUTE + 31 * SECOND;
    const Outcome out = play({.name = "slower then quicker",
                              .length = 4 * MINUTE,
                              .hostFrameAt = [=](std::int64_t at) {
                                  if (within(at, MINUTE, 2 * MINUTE)) {
                                      return SECOND * 10 / 52;
                                  }
                                  return within(at, 2 * MINUTE, caughtUp) ? SECOND * 10 / 95 : STEP;
                              }});
    EXPECT_TRUE(backWithinFiveSeconds(out, {0, MINUTE, 2 * MINUTE, caughtUp}));
    EXPECT_LE(std::abs(out.lastBehind), ClockWindow::LAG_STEPS);
}
