#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/python.hpp>
#include <log4cplus/loglevel.h>

#include "entity/ModsTree.h"
#include "support/Components.h"
#include "support/ClockedGame.h"
#include "support/CorePackage.h"
#include "support/LogCapture.h"
#include "support/Loopback.h"
#include "support/Python.h"
#include "support/ScopedGame.h"
#include "support/WorkClock.h"
#include "vd/characters/Player.h"
#include "vd/core/GameManager.h"
#include "vd/core/Subsystem.h"
#include "vd/entity/Content.h"
#include "vd/entity/Entity.h"
#include "vd/entity/EntityManager.h"
#include "vd/entity/EventComponent.h"
#include "vd/network/Client.h"
#include "vd/network/Message.h"
#include "vd/network/NetworkManager.h"
#include "vd/network/Server.h"
#include "vd/network/Transport.h"
#include "vd/physics/Collision.h"
#include "vd/physics/PhysicsComponent.h"
#include "vd/render/RenderComponent.h"
#include "vd/terrain/LayerManager.h"
#include "vd/terrain/LayerType.h"
#include "vd/terrain/TileLayer.h"
#include "vd/terrain/TilePosition.h"
#include "vd/world/ClockWindow.h"
#include "vd/world/InputInbox.h"
#include "vd/world/Realm.h"
#include "vd/world/StateCommunication.h"
#include "vd/world/StateManager.h"
#include "vd/world/World.h"

namespace bp = boost::python;
using vd::GameManager;
using vd::NetworkId;
using vd::NetworkManager;
using vd::StateManager;

namespace {

// Stands in for the animation system: counts the steps by its updates.
class StepSubsystem : public vd::Subsystem {
public:
    void update(std::uint32_t frameTime) override { updates.push_back(frameTime); }

    std::vector<std::uint32_t> updates;
};

// A script input system as a package would register it, recording every call.
const char* const INPUT_SYSTEM = R"(
class State:
    def __init__(self, value):
        self.value = value
    def write(self, stream):
        stream.writeUint16(self.value)

class Input:
    def __init__(self):
        self.calls = []
        self.next = 0
        self.failing = None
    def _call(self, name, *args):
        self.calls.append((name,) + args)
        if self.failing == name:
            raise ValueError(name + " failed")
    def updateReal(self, frameTime):
        self._call("updateReal", frameTime)
    def getState(self):
        self._call("getState")
        self.next += 1
        return State(self.next)
    def handle(self, step, id, state, time):
        self._call("handle", step, id, getattr(state, "value", state), time)
    def reset(self):
        self._call("reset")

input = Input()
)";

class StateManagerTest : public vd::test::ClockedGameTest {
protected:
    void SetUp() override
    {
        ClockedGameTest::SetUp();
        steps = boost::make_shared<StepSubsystem>();
        game->registerSubsystem(steps, "animation");
    }

    // Registers the recording input system; a window-less process never gathers input.
    bp::object useInput()
    {
        NetworkManager::setStandalone(false);
        bp::object input = vd::test::runScript(INPUT_SYSTEM)["input"];
        game->registerSystem("input", input);
        return input;
    }

    static std::vector<std::string> callNames(const bp::object& input)
    {
        std::vector<std::string> names;
        bp::list calls(input.attr("calls"));
        for (bp::ssize_t i = 0; i < bp::len(calls); ++i) {
            names.push_back(bp::extract<std::string>(calls[i][0]));
        }
        return names;
    }

    void addStates(std::initializer_list<std::uint32_t> stepNumbers)
    {
        for (std::uint32_t step : stepNumbers) {
            vd::DataStream stream;
            stream.writeUint32(step);
            state->addState(step, stream, {});
        }
    }

    // A guest's clock started at step 10 from the host's first two states.
    void startGuest()
    {
        state->reset(game);
        NetworkManager::setStandalone(false);
        addStates({10, 11});
        state->update(game);
        ASSERT_EQ(StateManager::getCurrent(), 10u);
    }

    // A frame of a guest running a step a frame. With a lead, the host's state that far ahead
    // of the guest's clock arrives first, unless the link already brought a newer one.
    void guestFrame(std::optional<std::int32_t> lead)
    {
        advance(StateManager::STEP_MICROSECONDS);
        if (lead) {
            const std::uint32_t step = StateManager::getCurrent() + 1 + static_cast<std::uint32_t>(*lead);
            if (!state->hasState(step)) {
                addStates({step});
            }
        }
        state->update(game);
    }

    boost::shared_ptr<StepSubsystem> steps;
};

}  // namespace

TEST_F(StateManagerTest, RealTimeBecomesStepsOfFifteenMilliseconds)
{
    struct Case {
        std::int64_t elapsed;
        std::size_t steps;
        std::uint32_t left;
    };
    const Case cases[] = {
        {14999, 0, 14999},
        {15000, 1, 0},
        {44999, 2, 14999},
        {150000, 10, 0},
        {400000, 10, 250000},
    };
    game->getNetworkManager()->setupPassthrough();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.elapsed);
        state->reset(game);
        steps->updates.clear();
        advance(c.elapsed);
        state->update(game);
        EXPECT_EQ(steps->updates.size(), c.steps);
        EXPECT_EQ(state->getAccumulator(), c.left);
        EXPECT_EQ(StateManager::getCurrent(), c.steps);
    }
    // Every step advances the animation by one step length.
    EXPECT_EQ(steps->updates, std::vector<std::uint32_t>(10, 15));
}

TEST_F(StateManagerTest, AStallIsWorkedOffTenStepsAtATime)
{
    game->getNetworkManager()->setupPassthrough();
    advance(400000);
    std::vector<std::size_t> perUpdate;
    std::vector<std::uint32_t> left;
    for (int i = 0; i < 4; ++i) {
        const std::size_t before = steps->updates.size();
        state->update(game);
        perUpdate.push_back(steps->updates.size() - before);
        left.push_back(state->getAccumulator());
    }
    EXPECT_EQ(perUpdate, (std::vector<std::size_t>{10, 10, 6, 0}));
    EXPECT_EQ(left, (std::vector<std::uint32_t>{250000, 100000, 10000, 10000}));
    EXPECT_EQ(StateManager::getCurrent(), 26u);
}

// A host that cannot keep up owes at most a minute's steps: the rest are dropped, so that its
// catching up ends and never runs on for as long as it stood.
TEST_F(StateManagerTest, AStalledHostOwesAtMostAMinuteOfSteps)
{
    constexpr std::int64_t step = StateManager::STEP_MICROSECONDS;
    constexpr std::int64_t bound = StateManager::MAX_HOST_OWED_STEPS;
    struct Case {
        const char* name;
        std::int64_t stall;
        std::size_t run;
    };
    const Case cases[] = {
        {"the bound", bound * step, bound},
        {"a step past it", (bound + 1) * step, bound},
        {"ten minutes", 600000000, bound},
    };
    game->getNetworkManager()->setupPassthrough();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state->reset(game);
        steps->updates.clear();
        advance(c.stall);
        state->update(game);
        EXPECT_LE(state->getAccumulator() / StateManager::STEP_MICROSECONDS,
                  StateManager::MAX_HOST_OWED_STEPS - StateManager::MAX_STEPS_PER_UPDATE);
        // The frames after it run what is owed, ten a frame, and then no more.
        for (std::int64_t frame = 0; frame < bound / StateManager::MAX_STEPS_PER_UPDATE + 5; ++frame) {
            state->update(game);
        }
        EXPECT_EQ(steps->updates.size(), c.run);
        EXPECT_EQ(state->getAccumulator(), 0u);
    }
}

TEST_F(StateManagerTest, HostGathersAndHandsOverItsOwnInputEveryStep)
{
    bp::object input = useInput();
    game->getNetworkManager()->setupPassthrough();
    const NetworkId own = game->getNetworkManager()->getId();

    advance(31400);
    state->update(game);
    EXPECT_EQ(callNames(input), (std::vector<std::string>{"updateReal", "getState", "handle", "handle"}));
    bp::list calls(input.attr("calls"));
    EXPECT_EQ(bp::extract<int>(calls[0][1])(), 31);
    // Both steps get the state recorded at step 0, with the own id and the step length.
    for (int i : {2, 3}) {
        EXPECT_EQ(bp::extract<std::uint32_t>(calls[i][1])(), static_cast<std::uint32_t>(i - 2));
        EXPECT_EQ(bp::extract<NetworkId>(calls[i][2])(), own);
        EXPECT_EQ(bp::extract<int>(calls[i][3])(), 1);
        EXPECT_EQ(bp::extract<int>(calls[i][4])(), 15);
    }
    ASSERT_EQ(state->getInputs().count(own), 1u);
    EXPECT_EQ(state->getInputs().at(own).size(), 1u);
    EXPECT_EQ(state->getInputs().at(own).oldestStep(), 0u);

    // The frame time is whole milliseconds since the previous reading.
    advance(1000);
    state->update(game);
    calls = bp::list(input.attr("calls"));
    EXPECT_EQ(bp::extract<int>(calls[4][1])(), 1);
}

TEST_F(StateManagerTest, ScriptErrorsInTheInputSystemAreLoggedAndStepsGoOn)
{
    bp::object input = useInput();
    game->getNetworkManager()->setupPassthrough();
    for (const char* failing : {"updateReal", "getState", "handle"}) {
        SCOPED_TRACE(failing);
        input.attr("failing") = failing;
        vd::test::LogCapture log;
        const std::uint32_t before = StateManager::getCurrent();
        advance(15000);
        state->update(game);
        EXPECT_EQ(StateManager::getCurrent(), before + 1);
        EXPECT_EQ(log.find("Error while updating player input").size(), 1u);
    }
}

TEST_F(StateManagerTest, AClientWaitsForTwoStatesDoingNothing)
{
    bp::object input = useInput();
    addStates({7});
    advance(100000);
    state->update(game);
    EXPECT_TRUE(callNames(input).empty());
    EXPECT_TRUE(steps->updates.empty());
    EXPECT_EQ(StateManager::getCurrent(), 0u);
}

TEST_F(StateManagerTest, ResetForgetsInputsAndStatesAndResetsTheInputSystem)
{
    bp::object input = useInput();
    game->getNetworkManager()->setupPassthrough();
    advance(45000);
    state->update(game);
    addStates({5, 6});
    ASSERT_EQ(StateManager::getCurrent(), 3u);
    ASSERT_FALSE(state->getInputs().empty());

    state->reset(game);
    EXPECT_EQ(StateManager::getCurrent(), 0u);
    EXPECT_EQ(state->getAccumulator(), 0u);
    EXPECT_TRUE(state->getInputs().empty());
    // A new session's first segments are not taken for old ones.
    EXPECT_TRUE(state->getReceived().empty());
    EXPECT_FALSE(state->hasState(1));
    EXPECT_EQ(state->getLastApplied().step, 0u);
    EXPECT_EQ(callNames(input).back(), "reset");

    // The clock restarts: time before the reset is not counted.
    state->update(game);
    EXPECT_EQ(StateManager::getCurrent(), 0u);
}

TEST_F(StateManagerTest, ResetSurvivesAFailingOrMissingInputSystem)
{
    bp::object input = useInput();
    input.attr("failing") = "reset";
    {
        vd::test::LogCapture log;
        vd::test::StepCounter::set(9);
        state->reset(game);
        EXPECT_EQ(StateManager::getCurrent(), 0u);
        EXPECT_EQ(log.find("Error while reseting input system").size(), 1u);
    }
    // Without an input system nothing is registered in its name.
    game->unregisterSystem("input");
    vd::test::LogCapture log;
    state->reset(game);
    EXPECT_FALSE(game->hasSystem("input"));
    game->getNetworkManager()->setupPassthrough();
    advance(15000);
    state->update(game);
    EXPECT_TRUE(log.find("Error").empty());
}

TEST_F(StateManagerTest, ReceivedStatesAreBoundedAndOrdered)
{
    EXPECT_FALSE(state->hasState(0));
    addStates({3, 5});
    EXPECT_TRUE(state->hasState(0));
    EXPECT_TRUE(state->hasState(4));
    EXPECT_TRUE(state->hasState(5));
    EXPECT_FALSE(state->hasState(6));

    for (std::uint32_t step = 6; step < 105; ++step) {
        addStates({step});
    }
    ASSERT_EQ(state->getReceived().size(), 100u);
    EXPECT_EQ(state->getReceived().front().step, 5u);
    EXPECT_EQ(state->getReceived().back().step, 104u);
}

// A guest's clock that runs fast or slow against the host's keeps to it: the host's states
// come as far ahead of the guest's step at the end as at the start, and the reports it
// numbers by its clock stay within the host's lag of the host's.
TEST_F(StateManagerTest, AGuestsClockKeepsToTheHostsWhicheverWayItDrifts)
{
    for (const double ppm : {500.0, -500.0}) {
        SCOPED_TRACE(ppm);
        state->reset(game);
        NetworkManager::setStandalone(false);
        double hostTime = 0.0;
        std::uint32_t hostStep = 10;
        std::optional<std::int64_t> startLead;
        std::int64_t lead = 0;
        // Twenty minutes of frames of a step each, the host's states arriving at once.
        for (int frame = 0; frame < 80000; ++frame) {
            advance(15000);
            hostTime += 15000.0 * (1.0 + ppm * 1e-6);
            while (static_cast<double>(hostStep - 10) * 15000.0 <= hostTime) {
                addStates({hostStep++});
            }
            state->update(game);
            if (StateManager::getCurrent() != 0) {
                lead = static_cast<std::int64_t>(hostStep - 1) - static_cast<std::int64_t>(StateManager::getCurrent());
                if (!startLead && frame > 1000) {
                    startLead = lead;
                }
            }
        }
        ASSERT_TRUE(startLead);
        EXPECT_LE(std::abs(lead - *startLead), StateManager::PACE_SLACK + 1);
        // Forty steps' drift made up, a step at a time.
        EXPECT_NEAR(static_cast<double>(state->getPaceNudged()), ppm * 1e-6 * 80000.0, 3.0);
    }
}

// The host's states come a few steps sooner or later from one frame on: the guest's clock
// moves only past the slack, or past the link's jitter where that is more; forward as far as
// the quickest state came sooner past it, back as far as it came later, at once.
TEST_F(StateManagerTest, AGuestsClockIsNudgedOnlyWhenTheStatesLeadMovedPastTheSlack)
{
    constexpr std::int32_t slack = StateManager::PACE_SLACK;
    constexpr std::int32_t jittery = 2 * slack + 2;
    struct Case {
        std::int32_t jitter;
        std::int32_t moved;
        std::int64_t nudged;
    };
    const Case cases[] = {{0, slack, 0},         {0, slack + 1, 1},         {0, -slack, 0},
                          {0, -(slack + 1), -(slack + 1)},                  {jittery, jittery, 0},
                          {jittery, jittery + 1, 1}, {jittery, -(slack + 1), -(slack + 1)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "jitter " << c.jitter << ", moved " << c.moved);
        startGuest();
        // The host's step of each frame; its state arrives `delay` frames later, or `jitter`
        // more every other half window, then `moved` frames sooner. A state older than one
        // delivered is dropped. The host stands as far ahead as the delay, so the quickest
        // states come the kept lead ahead of the guest's clock.
        std::map<int, std::uint32_t> arriving;
        std::uint32_t delivered = 11;
        const int start = 2 * slack + 2 + c.jitter;
        constexpr int half = static_cast<int>(StateManager::PACE_WINDOW / 2);
        const int frames = static_cast<int>((StateManager::PACE_WINDOWS + 2) * StateManager::PACE_WINDOW);
        for (int frame = 0; frame < frames; ++frame) {
            const int delay = (frame < static_cast<int>(StateManager::PACE_WINDOW) + 10 ? start : start - c.moved) +
                              (frame / half % 2 == 1 ? c.jitter : 0);
            const int sent = frame + start + StateManager::PACE_LEAD - 1;
            arriving.emplace(frame + delay, 12 + static_cast<std::uint32_t>(sent));
            advance(StateManager::STEP_MICROSECONDS);
            for (auto it = arriving.begin(); it != arriving.end() && it->first <= frame; it = arriving.erase(it)) {
                if (it->second > delivered) {
                    delivered = it->second;
                    addStates({delivered});
                }
            }
            state->update(game);
        }
        EXPECT_EQ(state->getPaceNudged(), c.nudged);
        EXPECT_EQ(state->getPaceAhead(), 0u);
    }
}

// A guest behind the host's states makes it up by a step more after each of its own, no more:
// an update of three steps runs six while as many are left to make up, and five with two left.
TEST_F(StateManagerTest, AGuestsClockMovesForwardAStepMoreAStepAtMost)
{
    constexpr std::uint32_t behind = 40;
    constexpr std::int32_t lead = StateManager::PACE_LEAD;
    struct Case {
        std::uint32_t left;
        std::size_t run;
    };
    for (const Case c : {Case{behind / 2, 6}, Case{2, 5}}) {
        SCOPED_TRACE(c.left);
        startGuest();
        for (std::uint32_t frame = 0; frame <= StateManager::PACE_WINDOW; ++frame) {
            guestFrame(lead);
        }
        for (int frame = 0; frame < 1000 && state->getPaceAhead() == 0; ++frame) {
            guestFrame(lead + StateManager::PACE_SLACK + static_cast<std::int32_t>(behind));
        }
        ASSERT_EQ(state->getPaceNudged(), behind);
        // Then a step each frame, the states silent: each runs a step more.
        while (state->getPaceAhead() > c.left) {
            const std::uint32_t ahead = state->getPaceAhead();
            steps->updates.clear();
            guestFrame(std::nullopt);
            ASSERT_EQ(steps->updates.size(), 2u);
            ASSERT_EQ(state->getPaceAhead(), ahead - 1);
        }
        steps->updates.clear();
        advance(3 * StateManager::STEP_MICROSECONDS);
        state->update(game);
        EXPECT_EQ(steps->updates.size(), c.run);
        EXPECT_EQ(state->getPaceAhead(), c.left - (c.run - 3));
    }
}

// A guest whose link is slow for its first minutes (as behind a world download), then quick,
// then slow again, holding what it carries for a second now and then, follows the link's delay
// as it is: within seconds of the link quickening its clock stands where the quick link's
// states come just in time. Its reports leave the host's window only then, for the second the
// window takes to start again where they stand; never as it moves back, nor for a hold.
TEST_F(StateManagerTest, AGuestWhoseLinkSlowsAndQuickensStaysInTheHostsWindow)
{
    using vd::PositionReconciler;
    constexpr std::int64_t stepTime = StateManager::STEP_MICROSECONDS;
    constexpr std::int64_t second = 1000000;
    constexpr std::int64_t minute = 60 * second;
    const std::int64_t start = clock;
    const auto downlink = [&](std::int64_t sent) {
        const std::int64_t at = sent - start;
        return at < 5 * minute || at >= 20 * minute ? 2 * second : second / 10;
    };
    const std::int64_t holds[] = {3 * minute, 12 * minute, 25 * minute};
    const std::int64_t uplink = second / 10;
    const auto hostStep = [&](std::int64_t at) { return static_cast<std::uint32_t>((at - start) / stepTime) + 1000; };

    state->reset(game);
    NetworkManager::setStandalone(false);
    // The host's states on the way, by step: when each arrives.
    std::map<std::uint32_t, std::int64_t> inFlight;
    std::uint32_t sent = hostStep(start);
    std::uint32_t delivered = 0;
    // The host's window on the guest's clock, as it judges reports.
    std::optional<vd::ClockWindow> window;
    int refused = 0;
    int reports = 0;
    std::int64_t lastRefused = 0;
    std::optional<std::int64_t> behindQuick;
    for (std::int64_t frame = 0; frame < 30 * minute / stepTime; ++frame) {
        advance(stepTime);
        for (; sent <= hostStep(clock); ++sent) {
            const std::int64_t at = start + static_cast<std::int64_t>(sent - 1000) * stepTime;
            std::int64_t arrives = at + downlink(at);
            for (const std::int64_t hold : holds) {
                if (arrives >= start + hold && arrives < start + hold + second) {
                    arrives = start + hold + second;
                }
            }
            inFlight.emplace(sent, arrives);
        }
        // In order of steps, a state older than one delivered is dropped.
        for (auto it = inFlight.begin(); it != inFlight.end();) {
            if (it->second > clock) {
                ++it;
                continue;
            }
            if (it->first > delivered) {
                delivered = it->first;
                addStates({delivered});
            }
            it = inFlight.erase(it);
        }
        const std::uint32_t reported = StateManager::getCurrent();
        state->update(game);
        if (reported == 0) {
            continue;
        }
        ++reports;
        const std::uint32_t arrival = hostStep(clock + uplink);
        if (!window) {
            window.emplace();
            window->start(reported, arrival);
        } else if (window->place(reported, arrival, 0) != vd::ClockWindow::Place::Inside) {
            ++refused;
            lastRefused = clock - start;
        }
        // Ten seconds into the quick link: the host's step less the guest's.
        if (!behindQuick && clock - start >= 5 * minute + 10 * second) {
            behindQuick = static_cast<std::int64_t>(hostStep(clock)) - static_cast<std::int64_t>(reported);
        }
    }
    EXPECT_GT(reports, 100000);
    // The quick link's delay, the lead kept and its slack, and the frame the report waited for.
    ASSERT_TRUE(behindQuick);
    const std::int64_t quick = (second / 10 + stepTime - 1) / stepTime;
    EXPECT_LE(*behindQuick, quick + StateManager::PACE_LEAD + StateManager::PACE_SLACK + 1);
    EXPECT_LE(refused, static_cast<int>(vd::ClockWindow::RESTART_STEPS) + 1);
    EXPECT_GE(lastRefused, 5 * minute);
    EXPECT_LT(lastRefused, 5 * minute + 5 * second);
}

// A move of the guest's clock further than the host's lag is told at INFO, with how far; one
// of the lag is not.
TEST_F(StateManagerTest, AGuestsClockMovedFurtherThanTheLagIsLogged)
{
    constexpr std::int32_t lag = vd::ClockWindow::LAG_STEPS;
    constexpr std::int32_t lead = StateManager::PACE_LEAD;
    for (const std::int32_t back : {lag, lag + 1}) {
        SCOPED_TRACE(back);
        startGuest();
        vd::test::LogCapture log;
        for (std::uint32_t frame = 0; frame <= StateManager::PACE_WINDOW; ++frame) {
            guestFrame(lead);
        }
        // The link holds its states, then brings them that much later for a window.
        for (std::int32_t frame = 0; frame < back + 5; ++frame) {
            guestFrame(std::nullopt);
        }
        for (std::uint32_t frame = 0; frame <= StateManager::PACE_WINDOW + 10; ++frame) {
            guestFrame(lead - back);
        }
        ASSERT_EQ(state->getPaceNudged(), -back);
        const std::vector<vd::test::LogRecord> told = log.find("Moving the clock");
        if (back > lag) {
            ASSERT_EQ(told.size(), 1u);
            EXPECT_EQ(told[0].level, log4cplus::INFO_LOG_LEVEL);
            EXPECT_NE(told[0].message.find(std::to_string(back) + " steps back"), std::string::npos) << told[0].message;
        } else {
            EXPECT_TRUE(told.empty());
        }
    }
}

TEST_F(StateManagerTest, AGuestSkipsWhatItOwesPastTheBoundButOneUpdatesSteps)
{
    constexpr std::uint32_t bound = StateManager::MAX_BEHIND_STEPS;
    constexpr std::uint32_t perUpdate = StateManager::MAX_STEPS_PER_UPDATE;
    struct Case {
        std::uint32_t owed;
        std::uint32_t walked;
        std::uint32_t left;
    };
    const Case cases[] = {{bound, perUpdate, bound - perUpdate}, {bound + 1, bound + 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.owed);
        startGuest();
        steps->updates.clear();
        advance(static_cast<std::int64_t>(c.owed) * StateManager::STEP_MICROSECONDS);
        state->update(game);
        EXPECT_EQ(StateManager::getCurrent(), 10 + c.walked);
        EXPECT_EQ(state->getAccumulator(), c.left * StateManager::STEP_MICROSECONDS);
        // Only the steps run move the world.
        EXPECT_EQ(steps->updates.size(), perUpdate);
    }
}

// A guest held to five frames a second runs ten steps a frame of the thirteen its clock
// comes on; it skips what it owes past two updates' steps, so it stays within those and a
// frame of the host's states however long it runs.
TEST_F(StateManagerTest, AGuestTooSlowToRunEveryStepKeepsToTheHostsStates)
{
    constexpr std::int64_t stepTime = StateManager::STEP_MICROSECONDS;
    constexpr std::int64_t frameTime = 200000;
    const std::int64_t start = clock;
    const auto hostStep = [&](std::int64_t at) { return static_cast<std::uint32_t>((at - start) / stepTime) + 1000; };
    state->reset(game);
    NetworkManager::setStandalone(false);
    std::uint32_t sent = hostStep(start);
    std::uint32_t behind = 0;
    // Ten minutes; the host's states take a tenth of a second.
    for (int frame = 0; frame < 3000; ++frame) {
        advance(frameTime);
        for (; sent <= hostStep(clock - 100000); ++sent) {
            addStates({sent});
        }
        state->update(game);
        if (StateManager::getCurrent() != 0) {
            behind = std::max(behind, StateManager::stepsSince(StateManager::getCurrent(), sent - 1));
        }
    }
    ASSERT_NE(StateManager::getCurrent(), 0u);
    // Owed steps, and the states of the frame and of the client start ahead of its clock.
    EXPECT_LE(behind, StateManager::MAX_BEHIND_STEPS + frameTime / stepTime + 2);
    // It did fall behind as far as the bound lets it before skipping.
    EXPECT_GE(behind, StateManager::MAX_BEHIND_STEPS - StateManager::MAX_STEPS_PER_UPDATE - 1);
}

TEST_F(StateManagerTest, InputHistoriesKeepSixtyFourEntriesPerPlayer)
{
    const NetworkId player(42);
    for (std::uint32_t step = 0; step < 65; ++step) {
        state->setInputState(player, step, bp::object(step));
    }
    const auto& history = state->getInputs().at(player);
    EXPECT_EQ(history.size(), 64u);
    EXPECT_EQ(history.oldestStep(), 1u);
    EXPECT_EQ(bp::extract<int>(history.get(100))(), 64);

    state->removePlayer(player);
    EXPECT_EQ(state->getInputs().count(player), 0u);
    state->removePlayer(player);
}

// ---- in a loaded world ----

namespace {

// The replication's reader, noting which states are applied.
class RecordingReplication : public vd::StateCommunication {
public:
    using StateCommunication::StateCommunication;
    void readStates(std::uint32_t step, vd::DataStream& stream) override
    {
        steps.push_back(step);
        streamSteps.push_back(stream.readUint32());
    }

    std::vector<std::uint32_t> steps;
    // What each applied stream held at its start: a rewound stream repeats its step.
    std::vector<std::uint32_t> streamSteps;
};

const char* const PHYSICS_LISTENER = R"(
steps = []
def listener(entities, time):
    steps.append((sorted(e.id for e in entities), time))
)";

class StateManagerWorldTest : public StateManagerTest {
protected:
    void SetUp() override
    {
        StateManagerTest::SetUp();
        world = vd::World::make(game, 1, "StepWorld");
        // The world's registration emptied the registries.
        game->registerSubsystem(steps, "animation");
        realm = vd::Realm::create(game, 1, "StepWorld", vd::RealmSize(vd::PixelVector(8192, 2048)), world->time, 100);
        world->addRealm(realm);
        world->setLoaded(true);
        replication = boost::make_shared<RecordingReplication>(game);
        world->setStateCommunication(replication);
        mods.content("things/thing.ce", "thing");
        content = boost::make_shared<vd::Content>(5, "things", "mods/things/thing.ce");

        player = boost::make_shared<vd::Player>();
        player->entity = body(1, vd::Vector(100.0f, 100.0f));
        world->player = player;
        world->players.push_back(player);

        bp::dict ns = vd::test::runScript(PHYSICS_LISTENER);
        physicsSteps = ns["steps"];
        (*game->getEvents())["perform_physics"].listen(ns["listener"]);
    }

    void TearDown() override
    {
        (*game->getEvents())["perform_physics"].clear();
        vd::World::reset();
        game->getEntityManager()->reset();
        StateManagerTest::TearDown();
    }

    // An entity of the realm with a render component, and a physics component when asked.
    boost::shared_ptr<vd::Entity> body(std::uint32_t id, vd::Vector position, bool physics = true)
    {
        auto entity = game->getEntityManager()->buildEntity(id, content, bp::list());
        entity->addRender(boost::make_shared<vd::RenderComponent>());
        if (physics) {
            // A weightless 16-pixel body: it stays where the test puts it.
            vd::PhysicsDefinition definition;
            definition.body = vd::Rect(0.0f, 0.0f, 16.0f, 16.0f);
            definition.gravity = vd::Vector();
            entity->add(boost::make_shared<vd::PhysicsComponent>(definition, entity->getRender()));
        }
        realm->add(entity);
        entity->setPosition(position);
        return entity;
    }

    void addState(std::uint32_t step, const vd::util::Map<std::uint32_t, vd::PredictionData>& predictions)
    {
        vd::DataStream stream;
        stream.writeUint32(step);
        state->addState(step, stream, predictions);
    }

    // The entity ids of each physics step since the last call, and its length.
    std::vector<std::pair<std::vector<std::uint32_t>, int>> takePhysicsSteps()
    {
        std::vector<std::pair<std::vector<std::uint32_t>, int>> taken;
        for (bp::ssize_t i = 0; i < bp::len(physicsSteps); ++i) {
            bp::list ids(physicsSteps[i][0]);
            std::vector<std::uint32_t> entities;
            for (bp::ssize_t j = 0; j < bp::len(ids); ++j) {
                entities.push_back(bp::extract<std::uint32_t>(ids[j]));
            }
            taken.emplace_back(entities, bp::extract<int>(physicsSteps[i][1]));
        }
        physicsSteps.attr("clear")();
        return taken;
    }

    // A guest's player of the id, its body the entity 2.
    boost::shared_ptr<vd::Player> addGuest(const NetworkId& id, const vd::Vector& at)
    {
        auto guest = boost::make_shared<vd::Player>();
        guest->networkId = id;
        guest->entity = body(2, at);
        world->players.push_back(guest);
        return guest;
    }

    void stepOnce()
    {
        advance(15000);
        state->update(game);
    }

    vd::test::ModsTree mods;
    boost::shared_ptr<vd::World> world;
    boost::shared_ptr<vd::Realm> realm;
    boost::shared_ptr<RecordingReplication> replication;
    boost::shared_ptr<vd::Content> content;
    boost::shared_ptr<vd::Player> player;
    bp::object physicsSteps;
};

using Steps = std::vector<std::pair<std::vector<std::uint32_t>, int>>;

}  // namespace

TEST_F(StateManagerWorldTest, TheHostStepsEveryBodyOfItsRealm)
{
    game->getNetworkManager()->setupPassthrough();
    body(300, vd::Vector(7000.0f, 100.0f));
    body(301, vd::Vector(200.0f, 100.0f), false);
    advance(30000);
    state->update(game);
    EXPECT_EQ(takePhysicsSteps(), (Steps{{{1, 300}, 15}, {{1, 300}, 15}}));
    EXPECT_TRUE(replication->steps.empty());

    // Before the world has loaded nothing of it steps.
    world->setLoaded(false);
    stepOnce();
    EXPECT_TRUE(takePhysicsSteps().empty());
    EXPECT_EQ(steps->updates.size(), 3u);
}

TEST_F(StateManagerWorldTest, ClientStartAppliesAllButTheNewestAndFollowsOneStateBehind)
{
    for (std::uint32_t step = 10; step <= 14; ++step) {
        addState(step, {});
    }
    vd::test::LogCapture log;
    advance(100000);
    state->update(game);
    EXPECT_EQ(replication->steps, (std::vector<std::uint32_t>{10, 11, 12, 13}));
    ASSERT_EQ(state->getReceived().size(), 1u);
    EXPECT_EQ(state->getReceived().front().step, 14u);
    EXPECT_EQ(state->getLastApplied().step, 13u);
    EXPECT_EQ(StateManager::getCurrent(), 13u);
    EXPECT_EQ(state->getAccumulator(), 0u);
    ASSERT_EQ(log.find("Initialized StateManager to state=").size(), 1u);
    EXPECT_EQ(log.find("Initialized StateManager to state=")[0].message, "Initialized StateManager to state=13");
    EXPECT_TRUE(steps->updates.empty());

    // Step 13 applies nothing again and interpolates towards 14.
    stepOnce();
    EXPECT_EQ(replication->steps, (std::vector<std::uint32_t>{10, 11, 12, 13}));
    EXPECT_EQ(replication->streamSteps.back(), 13u);
    EXPECT_EQ(state->getLastApplied().step, 13u);
    EXPECT_TRUE(log.find("Extrapolating!").empty());
    // A client steps only its own body.
    EXPECT_EQ(takePhysicsSteps(), (Steps{{{1}, 15}}));

    // Step 14 catches up and extrapolates around the player, logged once per stretch.
    // Beyond the cells within 2000 pixels of the player, and near it across the seam; the
    // player's own body had its step already.
    body(300, vd::Vector(4000.0f, 100.0f));
    body(301, vd::Vector(8000.0f, 300.0f));
    stepOnce();
    stepOnce();
    stepOnce();
    EXPECT_EQ(replication->steps.back(), 14u);
    EXPECT_EQ(log.find("Extrapolating!").size(), 1u);
    EXPECT_EQ(takePhysicsSteps(), (Steps{{{1}, 15}, {{301}, 15}, {{1}, 15}, {{301}, 15}, {{1}, 15}, {{301}, 15}}));

    // A newer state ends the stretch; the next one is logged again.
    addState(18, {});
    stepOnce();
    EXPECT_EQ(log.find("Extrapolating!").size(), 1u);
    advance(30000);
    state->update(game);
    EXPECT_EQ(replication->steps.back(), 18u);
    EXPECT_EQ(log.find("Extrapolating!").size(), 2u);
}

// A client far behind its host holds at most MAX_RECEIVED_STATES states; past that the
// oldest is applied early, never dropped: the host sends no state twice.
TEST_F(StateManagerWorldTest, AClientFarBehindAppliesItsOldestStatesEarlyInsteadOfDroppingThem)
{
    addState(10, {});
    addState(11, {});
    advance(100000);
    state->update(game);
    ASSERT_EQ(StateManager::getCurrent(), 10u);
    const std::uint32_t beyond = 5;
    const std::uint32_t last = 11 + static_cast<std::uint32_t>(StateManager::MAX_RECEIVED_STATES) + beyond;
    for (std::uint32_t step = 12; step <= last; ++step) {
        addState(step, {});
    }
    EXPECT_EQ(state->getReceived().size(), StateManager::MAX_RECEIVED_STATES);
    EXPECT_EQ(state->getLastApplied().step, 11 + beyond);
    EXPECT_EQ(StateManager::getCurrent(), 10u);
    for (int update = 0; update < 20; ++update) {
        advance(150000);
        state->update(game);
    }
    std::vector<std::uint32_t> expected;
    for (std::uint32_t step = 10; step <= last; ++step) {
        expected.push_back(step);
    }
    EXPECT_EQ(replication->steps, expected);
}

TEST_F(StateManagerWorldTest, InterpolationMovesTheHostsEntitiesBetweenTwoStates)
{
    auto remote = body(300, vd::Vector(0.0f, 0.0f));
    auto still = body(301, vd::Vector(5.0f, 5.0f), false);
    auto vanished = body(302, vd::Vector(9.0f, 9.0f));
    using Predictions = vd::util::Map<std::uint32_t, vd::PredictionData>;
    Predictions last{{1, {{0.0f, 0.0f}, {}, false}},
                     {300, {{100.0f, 40.0f}, {1.0f, 1.0f}, false}},
                     {301, {{10.0f, 10.0f}, {}, false}},
                     {302, {{9.0f, 9.0f}, {}, false}},
                     {303, {{1.0f, 1.0f}, {}, false}}};
    Predictions next{{1, {{500.0f, 500.0f}, {}, true}},
                     {300, {{200.0f, 80.0f}, {4.0f, -2.0f}, true}},
                     {301, {{30.0f, 30.0f}, {}, true}},
                     {303, {{2.0f, 2.0f}, {}, true}}};
    addState(20, last);
    addState(24, next);
    advance(1000);
    state->update(game);
    ASSERT_EQ(StateManager::getCurrent(), 20u);

    // Steps 20, 21 and 22: at 22 the entities are half-way.
    advance(45000);
    state->update(game);
    EXPECT_EQ(remote->getPosition(), vd::Vector(150.0f, 60.0f));
    EXPECT_TRUE(remote->getRender()->getFlipX());
    EXPECT_EQ(remote->getComponent<vd::PhysicsComponent>()->getVelocity(), vd::Vector(4.0f, -2.0f));
    EXPECT_EQ(still->getPosition(), vd::Vector(20.0f, 20.0f));
    // Not in the next state: left alone.
    EXPECT_EQ(vanished->getPosition(), vd::Vector(9.0f, 9.0f));
    // The local player's entity is its own.
    EXPECT_EQ(player->entity->getPosition(), vd::Vector(100.0f, 100.0f));
    EXPECT_FALSE(player->entity->getRender()->getFlipX());
}

TEST_F(StateManagerWorldTest, TheHostHandsRemoteInputToTheScriptAtOnceHoweverLate)
{
    bp::object input = useInput();
    game->getNetworkManager()->setupPassthrough();
    const NetworkId own = game->getNetworkManager()->getId();
    const NetworkId remote(77);
    auto guest = boost::make_shared<vd::Player>();
    guest->networkId = remote;
    world->players.push_back(guest);
    vd::test::StepCounter::set(100);

    struct Case {
        const char* name;
        NetworkId id;
        std::uint32_t step;
        bool handled;
    };
    const Case cases[] = {
        {"own input", own, 100, false},
        {"current step", remote, 100, true},
        {"64 steps old", remote, 36, true},
        {"65 steps old", remote, 35, true},
        {"100 steps old", remote, 0, true},
        {"a later step", remote, 101, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state->removePlayer(c.id);
        input.attr("calls").attr("clear")();
        state->setInputState(c.id, c.step, bp::object(c.step));
        ASSERT_EQ(state->getInputs().count(c.id), 1u);
        EXPECT_EQ(state->getInputs().at(c.id).size(), 1u);
        bp::list calls(input.attr("calls"));
        ASSERT_EQ(bp::len(calls), c.handled ? 1 : 0);
        if (c.handled) {
            // At the host's current step, with the newest state at or before it.
            EXPECT_EQ(bp::extract<std::uint32_t>(calls[0][1])(), 100u);
            EXPECT_EQ(bp::extract<NetworkId>(calls[0][2])(), remote);
            EXPECT_EQ(bp::extract<std::uint32_t>(calls[0][3])(), c.step);
            EXPECT_EQ(bp::extract<int>(calls[0][4])(), 15);
        }
    }
}

TEST_F(StateManagerWorldTest, InputForAPlayerNotInTheWorldIsRefusedWithOneRecord)
{
    bp::object input = useInput();
    game->getNetworkManager()->setupPassthrough();
    vd::test::StepCounter::set(100);
    const NetworkId stranger(99);
    for (bool withWorld : {true, false}) {
        SCOPED_TRACE(withWorld);
        if (!withWorld) {
            vd::World::reset();
        }
        vd::test::LogCapture log;
        EXPECT_NO_THROW(state->setInputState(stranger, 100, bp::object(1)));
        EXPECT_EQ(state->getInputs().count(stranger), 0u);
        EXPECT_EQ(bp::len(input.attr("calls")), 0);
        ASSERT_EQ(log.records().size(), 1u);
        EXPECT_EQ(log.records()[0].message, "Player does not exist: " + stranger.toString());
    }
}

TEST_F(StateManagerWorldTest, AClientSendsItsInputWithItsPositionToTheHost)
{
    vd::Transport::setListenAddress("127.0.0.1");
    auto host = std::make_shared<vd::Server>(0, "", false);
    struct Input {
        NetworkId sender;
        std::uint32_t step;
        std::uint16_t value;
        vd::Vector position;
        bool readToTheEnd;
    };
    std::vector<Input> received;
    // What a host's handler reads: the step, the state's own form, then the position.
    host->registerHandler(vd::PLAYER_INPUT, [&](const NetworkId& from, vd::DataStream& stream) {
        Input got{from, stream.readUint32(), stream.readUint16(), stream.readVector(), false};
        got.readToTheEnd = stream.good() && stream.readPosition() == stream.size();
        received.push_back(got);
    });
    auto network = game->getNetworkManager();
    network->setupClient("127.0.0.1", host->getPort(), "");
    auto pump = [&] {
        network->update(0);
        host->receive();
    };
    ASSERT_TRUE(vd::test::pumpUntil(pump, [&] { return network->getClient()->isConnected(); }));

    bp::object input = useInput();
    player->networkId = network->getId();
    player->entity->setPosition(vd::Vector(12.0f, -3.0f));
    vd::test::StepCounter::set(7);
    // A frame without a step still sends.
    advance(1000);
    state->update(game);
    ASSERT_TRUE(vd::test::pumpUntil(pump, [&] { return received.size() == 1; }));
    EXPECT_EQ(received[0].sender, network->getId());
    EXPECT_EQ(received[0].step, 7u);
    EXPECT_EQ(received[0].value, 1u);
    EXPECT_EQ(received[0].position, vd::Vector(12.0f, -3.0f));
    EXPECT_TRUE(received[0].readToTheEnd);
    EXPECT_EQ(state->getInputs().at(network->getId()).size(), 1u);
    network->reset();
}

namespace {

// An input system that walks the guest's body: a true state walks it right, a false one
// stops it. Its own keys are `keys`.
const char* const WALKING_INPUT = R"(
from vardo.util import Vector

class Walk:
    body = None
    guest = None
    keys = False
    def updateReal(self, frameTime):
        pass
    def getState(self):
        return self.keys
    def handle(self, step, id, state, time):
        if id == self.guest and state is not None:
            self.body.setVelocity(Vector(2.0 if state else 0.0, 0.0))

walk = Walk()
)";

}  // namespace

TEST_F(StateManagerWorldTest, AGuestsStopHeldBackAHundredStepsIsStillApplied)
{
    NetworkManager::setStandalone(false);
    bp::object walk = vd::test::runScript(WALKING_INPUT)["walk"];
    game->registerSystem("input", walk);
    game->getNetworkManager()->setupPassthrough();
    auto guest = boost::make_shared<vd::Player>();
    guest->networkId = NetworkId(77);
    guest->entity = body(2, vd::Vector(400.0f, 100.0f));
    world->players.push_back(guest);
    auto physics = guest->entity->getComponent<vd::PhysicsComponent>();
    walk.attr("body") = bp::object(physics);
    walk.attr("guest") = bp::object(guest->networkId);

    vd::test::StepCounter::set(150);
    state->setInputState(guest->networkId, 150, bp::object(true));
    ASSERT_EQ(physics->getVelocity(), vd::Vector(2.0f, 0.0f));

    // The guest's stop comes a hundred steps after the step it was made at.
    vd::test::StepCounter::set(251);
    state->setInputState(guest->networkId, 151, bp::object(false));
    EXPECT_EQ(physics->getVelocity(), vd::Vector(0.0f, 0.0f));
    const vd::Vector stopped = guest->entity->getPosition();
    for (int i = 0; i < 5; ++i) {
        stepOnce();
    }
    EXPECT_EQ(guest->entity->getPosition(), stopped);
}

// The steps a slow guest skips are its own body's as much as the steps it runs: the host
// runs them under the keys it heard last, and an answer to any of them runs on from there.
TEST_F(StateManagerWorldTest, AGuestSkippingStepsWalksItsOwnBodyThroughThem)
{
    NetworkManager::setStandalone(false);
    bp::object walk = vd::test::runScript(WALKING_INPUT)["walk"];
    game->registerSystem("input", walk);
    const NetworkId own = game->getNetworkManager()->getId();
    player->networkId = own;
    walk.attr("body") = bp::object(player->entity->getComponent<vd::PhysicsComponent>());
    walk.attr("guest") = bp::object(own);
    walk.attr("keys") = true;
    addState(10, {});
    addState(11, {});
    advance(1000);
    state->update(game);
    ASSERT_EQ(StateManager::getCurrent(), 10u);
    stepOnce();
    const float from = player->entity->getPosition().x;
    stepOnce();
    const float stride = player->entity->getPosition().x - from;
    ASSERT_GT(stride, 0.0f);

    // A frame two seconds long: the clock owes far more than a second's steps.
    const std::uint32_t before = StateManager::getCurrent();
    advance(2000000);
    state->update(game);
    const std::uint32_t walked = StateManager::getCurrent() - before;
    EXPECT_GE(walked, 2000000 / StateManager::STEP_MICROSECONDS - 1);
    EXPECT_LT(state->getAccumulator(), StateManager::STEP_MICROSECONDS);
    EXPECT_FLOAT_EQ(player->entity->getPosition().x, from + stride * static_cast<float>(walked + 1));

    // The host had the body at a skipped step elsewhere: the guest runs on from there.
    const std::uint32_t skipped = before + 5;
    vd::BodyState had;
    had.position = vd::Vector(300.0f, 100.0f);
    had.velocity = vd::Vector(2.0f, 0.0f);
    state->correctState(skipped, had);
    EXPECT_FLOAT_EQ(player->entity->getPosition().x,
                    300.0f + stride * static_cast<float>(StateManager::getCurrent() - skipped));
}

namespace {

// The walking input system telling the speeds its keys give, as the engine's own does.
const char* const DRIVEN_INPUT = R"(
class Driven(Walk):
    def drive(self, keys):
        return (2.0 if keys else 0.0, 0.0)

driven = Driven()
)";

}  // namespace

// A guest behind the host's states moves its clock forward only through steps in which its
// own body stands still, on the ground under idle keys: steps that move nothing, here or in
// the host's run of them. Walking, or in the air, it waits.
TEST_F(StateManagerWorldTest, AGuestsClockMovesForwardOnlyWhileItsBodyStandsStill)
{
    struct Case {
        const char* name;
        bool keys;
        std::uint32_t touching;
        bool forward;
    };
    const Case cases[] = {{"standing", false, vd::collision::BOTTOM, true},
                          {"walking", true, vd::collision::BOTTOM, false},
                          {"in the air", false, vd::collision::NONE, false}};
    NetworkManager::setStandalone(false);
    bp::object walk = vd::test::runScript(std::string(WALKING_INPUT) + DRIVEN_INPUT)["driven"];
    const NetworkId own = game->getNetworkManager()->getId();
    player->networkId = own;
    auto physics = player->entity->getComponent<vd::PhysicsComponent>();
    walk.attr("body") = bp::object(physics);
    walk.attr("guest") = bp::object(own);
    constexpr std::int32_t behind = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state->reset(game);
        game->registerSystem("input", walk);
        walk.attr("keys") = c.keys;
        addState(10, {});
        addState(11, {});
        advance(1000);
        state->update(game);
        ASSERT_EQ(StateManager::getCurrent(), 10u);
        physics->setTouching(c.touching);
        // The host's states come the kept lead ahead of its clock for a window, then further.
        for (std::uint32_t frame = 0; frame < 3 * StateManager::PACE_WINDOW && state->getPaceNudged() == 0; ++frame) {
            advance(StateManager::STEP_MICROSECONDS);
            const std::int32_t further = frame > StateManager::PACE_WINDOW ? StateManager::PACE_SLACK + behind : 0;
            const std::int32_t lead = StateManager::PACE_LEAD + further;
            addState(StateManager::getCurrent() + 1 + static_cast<std::uint32_t>(lead), {});
            state->update(game);
        }
        ASSERT_EQ(state->getPaceNudged(), behind);
        const std::uint32_t ahead = state->getPaceAhead();
        const vd::Vector at = player->entity->getPosition();
        steps->updates.clear();
        for (int frame = 0; frame < 20; ++frame) {
            stepOnce();
        }
        EXPECT_EQ(steps->updates.size(), c.forward ? 40u : 20u);
        EXPECT_EQ(state->getPaceAhead(), c.forward ? ahead - 20 : ahead);
        if (c.forward) {
            EXPECT_EQ(player->entity->getPosition(), at);
        }
    }
}

TEST_F(StateManagerWorldTest, AStoppedHostBodyStopsOnTheGuestWithinOneStep)
{
    auto walker = body(300, vd::Vector(1000.0f, 100.0f));
    using Predictions = vd::util::Map<std::uint32_t, vd::PredictionData>;
    addState(20, Predictions{{300, {{1000.0f, 100.0f}, {2.0f, 0.0f}, false}}});
    addState(21, Predictions{{300, {{1002.0f, 100.0f}, {2.0f, 0.0f}, false}}});
    advance(1000);
    state->update(game);
    ASSERT_EQ(StateManager::getCurrent(), 20u);
    // Steps 20 and 21, then the guest runs ahead of the host's states: it walks the body on.
    for (int i = 0; i < 4; ++i) {
        stepOnce();
    }
    ASSERT_GT(walker->getPosition().x, 1002.0f);

    // The host's body stopped at step 24; the state telling it comes in time for that step.
    addState(24, Predictions{{300, {{1008.0f, 100.0f}, {0.0f, 0.0f}, false}}});
    stepOnce();
    EXPECT_EQ(walker->getPosition(), vd::Vector(1008.0f, 100.0f));
    EXPECT_EQ(walker->getComponent<vd::PhysicsComponent>()->getVelocity(), vd::Vector(0.0f, 0.0f));
    for (int i = 0; i < 5; ++i) {
        stepOnce();
    }
    EXPECT_EQ(walker->getPosition(), vd::Vector(1008.0f, 100.0f));
}

// A position the guest's body could not have reached is not taken: the host keeps its own
// and tells the guest where that is, with the step of the report.
TEST_F(StateManagerWorldTest, TheHostAnswersAnUnreachableReportWithItsOwnPosition)
{
    vd::Transport::setListenAddress("127.0.0.1");
    auto network = game->getNetworkManager();
    ASSERT_TRUE(network->setupServer(0, ""));
    auto guestClient = std::make_shared<vd::Client>("127.0.0.1", network->getServer()->getPort(), "", false);
    struct Answer {
        std::uint32_t step;
        vd::Vector position;
    };
    std::vector<Answer> answers;
    guestClient->registerHandler(vd::PLAYER_POSITION, [&](const NetworkId&, vd::DataStream& stream) {
        Answer got{stream.readUint32(), stream.readVector()};
        answers.push_back(got);
    });
    auto pump = [&] {
        network->update(0);
        guestClient->receive();
    };
    ASSERT_TRUE(vd::test::pumpUntil(pump, [&] { return guestClient->isConnected(); }));
    auto guest = boost::make_shared<vd::Player>();
    guest->networkId = guestClient->getId();
    guest->entity = body(2, vd::Vector(400.0f, 100.0f));
    world->players.push_back(guest);

    // Where the host has it: taken.
    vd::GameManager::setStep(100);
    state->reportPosition(guest->networkId, 100, vd::Vector(400.0f, 100.0f));
    // Fifty tiles away, for as long as the host is patient and a step more: the host keeps
    // its own run, and tells the guest once.
    const std::uint32_t answered = 101 + vd::PositionReconciler::PATIENCE_STEPS;
    for (std::uint32_t step = 101; step <= answered; ++step) {
        vd::GameManager::setStep(step);
        state->reportPosition(guest->networkId, step, vd::Vector(1200.0f, 100.0f));
    }
    const vd::Vector kept = guest->entity->getPosition();
    EXPECT_EQ(kept.x, 400.0f);
    ASSERT_TRUE(vd::test::pumpUntil(pump, [&] { return !answers.empty(); }));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].step, answered);
    EXPECT_EQ(answers[0].position, kept);
    guestClient.reset();
    network->reset();
}

// Host: a guest sends a thousand inputs in each of five host steps, another guest one a
// step. The flooder's handler calls are what its wallet holds at first, a share, then what it
// earns a step, always among the newest it sent; the honest guest's every input is handled at
// the step it arrived at.
TEST_F(StateManagerWorldTest, AFloodOfInputReachesTheHandlerOnlyAsItsShareAllows)
{
    auto network = game->getNetworkManager();
    network->setupPassthrough();
    std::shared_ptr<vd::Server> server = network->getServer();
    struct Call {
        NetworkId sender;
        std::uint32_t number;
        std::uint32_t step;
        std::optional<std::uint32_t> arrivedAt;
    };
    std::vector<Call> calls;
    server->registerHandler(vd::PLAYER_INPUT, [&](const NetworkId& from, vd::DataStream& stream) {
        calls.push_back({from, stream.readUint32(), StateManager::getCurrent(), state->getArrivedAt()});
    });
    const NetworkId flooder(77), honest(78);
    for (const NetworkId& id : {flooder, honest}) {
        auto guest = boost::make_shared<vd::Player>();
        guest->networkId = id;
        world->players.push_back(guest);
    }
    auto send = [&](const NetworkId& from, std::uint32_t number) {
        vd::DataStream message(static_cast<std::uint8_t>(vd::PLAYER_INPUT));
        message.writeUint32(number);
        message.readUint8();
        server->handlePacket(from, vd::PLAYER_INPUT, message);
    };
    // The host's first step takes hold of the server's PLAYER_INPUT.
    stepOnce();
    ASSERT_TRUE(calls.empty());

    constexpr std::uint32_t FLOOD = 1000;
    constexpr std::uint32_t FLOODED_STEPS = 5;
    const std::size_t cost = vd::InputInbox::MESSAGE_COST;
    // Two guests: each earns the whole rate.
    const std::size_t earned = vd::EffortBudget::EFFORT_RATE / cost;
    // Long enough for the flooder's last held inputs to be paid for.
    const auto STEPS = static_cast<std::uint32_t>(FLOODED_STEPS + vd::InputInbox::MAX_HELD / earned + 1);
    std::uint32_t sent = 0;
    for (std::uint32_t i = 0; i < STEPS; ++i) {
        SCOPED_TRACE(i);
        const std::uint32_t step = StateManager::getCurrent();
        if (i < FLOODED_STEPS) {
            for (std::uint32_t n = 0; n < FLOOD; ++n) {
                send(flooder, sent++);
            }
        }
        send(honest, step);
        calls.clear();
        stepOnce();
        std::size_t flooded = 0;
        std::size_t honestCalls = 0;
        for (const Call& call : calls) {
            EXPECT_EQ(call.step, step);
            if (call.sender == honest) {
                ++honestCalls;
                EXPECT_EQ(call.number, step);
                EXPECT_EQ(call.arrivedAt, step);
            } else {
                ++flooded;
                EXPECT_GE(call.number + vd::InputInbox::MAX_HELD, sent) << "not among the newest sent";
            }
        }
        EXPECT_EQ(honestCalls, 1u);
        // A share at first, then what it earns a step, until none is left waiting.
        EXPECT_LE(flooded, earned);
        if (i < FLOODED_STEPS) {
            EXPECT_EQ(flooded, earned);
        }
    }
    const vd::InputInbox::Counts counts = state->getInbox().counts(flooder);
    EXPECT_EQ(counts.held, FLOOD * FLOODED_STEPS);
    // At each flooded step but the last what it earned, the rest dropped; then all it held
    // of the last flood.
    EXPECT_EQ(counts.handed, vd::InputInbox::MAX_HELD + (FLOODED_STEPS - 1) * earned);
    EXPECT_EQ(state->getInbox().waiting(flooder), 0u);
    EXPECT_EQ(counts.handed + counts.dropped, counts.held);
    EXPECT_EQ(state->getInbox().counts(honest), (vd::InputInbox::Counts{STEPS, STEPS, 0}));
    EXPECT_EQ(state->getArrivedAt(), std::nullopt);

    // A guest that leaves takes what it had waiting with it.
    send(flooder, sent++);
    state->removePlayer(flooder);
    EXPECT_EQ(state->getInbox().waiting(flooder), 0u);
    calls.clear();
    stepOnce();
    EXPECT_TRUE(calls.empty());
}

namespace {

// The core package's input system, its `handle` calls for one player counted.
const char* const COUNTED_CORE_INPUT = R"(
import core.input

class Counted:
    def __init__(self):
        self.inner = core.input.PlayerInput()
        self.guest = None
        self.handled = 0
    def updateReal(self, frameTime):
        self.inner.updateReal(frameTime)
    def getState(self):
        return self.inner.getState()
    def handle(self, step, id, state, time):
        if id == self.guest:
            self.handled += 1
        self.inner.handle(step, id, state, time)
    def getChoices(self):
        return self.inner.getChoices()
    def drive(self, state):
        return self.inner.drive(state)
    def reset(self):
        self.inner.reset()

counted = Counted()
)";

// A host of the core package's input system, its calls counted, whose handler takes every
// PLAYER_INPUT the server hands on.
bp::object hostCoreInput(const boost::shared_ptr<GameManager>& game, const boost::filesystem::path& mods)
{
    vd::test::linkCorePackage(mods);
    bp::object input = vd::test::runScript(COUNTED_CORE_INPUT)["counted"];
    game->registerSystem("input", input);
    auto network = game->getNetworkManager();
    network->setupPassthrough();
    bp::object handler = bp::import("core.input").attr("handle_player_input");
    network->getServer()->registerHandler(vd::PLAYER_INPUT, [handler](const NetworkId& from, vd::DataStream& stream) {
        handler(from, bp::ptr(&stream));
    });
    return input;
}

// The guest's PLAYER_INPUT of the step, the core's keys walking right, arriving at the server.
void walkRight(vd::Server& server, const NetworkId& id, std::uint32_t step, const vd::Vector& at)
{
    vd::DataStream message(static_cast<std::uint8_t>(vd::PLAYER_INPUT));
    message.writeUint32(step);
    message.writeUint8(2);
    message.writeVector(at);
    message.readUint8();
    server.handlePacket(id, vd::PLAYER_INPUT, message);
}

}  // namespace

// Host: a guest's reports out of reach, each claiming ten steps, judged through the core
// package's input system and its handler. The input system tells the speeds of keys, so its
// trials call no script: its `handle` runs for that guest once for each PLAYER_INPUT handed on.
TEST_F(StateManagerWorldTest, TheCoreInputSystemsTrialsMakeNoScriptCalls)
{
    bp::object input = hostCoreInput(game, mods.path() / "mods");
    std::shared_ptr<vd::Server> server = game->getNetworkManager()->getServer();
    const NetworkId id(77);
    const boost::shared_ptr<vd::Player> guest = addGuest(id, vd::Vector(400.0f, 100.0f));
    input.attr("guest") = bp::object(id);
    const auto send = [&](std::uint32_t step, const vd::Vector& at) { walkRight(*server, id, step, at); };
    // The host's first step takes hold of the server's PLAYER_INPUT.
    stepOnce();
    const vd::Vector from = guest->entity->getPosition();
    constexpr int REPORTS = 20;
    for (int i = 0; i < REPORTS; ++i) {
        send(StateManager::getCurrent(), from + vd::Vector(400.0f + static_cast<float>(i), 0.0f));
        for (int s = 0; s < 10; ++s) {
            stepOnce();
        }
    }
    ASSERT_EQ(state->getInbox().counts(id).handed, static_cast<std::uint64_t>(REPORTS));
    const vd::PositionReconciler::Usage usage = state->getPositions().usage(id);
    // Each report after the first tried a change of keys at each of its ten steps, at least.
    EXPECT_GE(usage.bodySteps, (REPORTS - 1) * 55u);
    EXPECT_EQ(usage.scriptCalls, 0u);
    EXPECT_EQ(bp::extract<int>(input.attr("handled"))(), REPORTS);
}

namespace {

// PLAYER_INPUT as the tests send it: the step, then a number standing for the keys.
void sendInput(vd::Server& server, const NetworkId& from, std::uint32_t step, std::uint32_t keys)
{
    vd::DataStream message(static_cast<std::uint8_t>(vd::PLAYER_INPUT));
    message.writeUint32(step);
    message.writeUint32(keys);
    message.readUint8();
    server.handlePacket(from, vd::PLAYER_INPUT, message);
}

}  // namespace

// A thousand peers with no player, a hundred a step, each sending three inputs: none reaches
// the handler, none gets a wallet or a place to wait, and the walker's share stays its own.
TEST_F(StateManagerWorldTest, PeersWithNoPlayerLeaveNoWalletAndChangeNoShare)
{
    auto network = game->getNetworkManager();
    network->setupPassthrough();
    std::shared_ptr<vd::Server> server = network->getServer();
    std::map<NetworkId, std::uint32_t> calls;
    server->registerHandler(vd::PLAYER_INPUT, [&](const NetworkId& from, vd::DataStream&) { ++calls[from]; });
    const NetworkId walker(78);
    auto guest = boost::make_shared<vd::Player>();
    guest->networkId = walker;
    world->players.push_back(guest);
    stepOnce();
    const vd::PositionReconciler& positions = state->getPositions();
    constexpr std::uint32_t ALONE = 10;
    constexpr std::uint32_t PEERS = 1000;
    constexpr std::uint32_t PER_STEP = 100;
    std::uint32_t sent = 0;
    for (std::uint32_t i = 0; i < ALONE; ++i, ++sent) {
        sendInput(*server, walker, StateManager::getCurrent(), sent);
        stepOnce();
    }
    ASSERT_EQ(positions.wallets(), 1u);
    const std::size_t share = positions.share();
    vd::test::LogCapture log;
    for (std::uint32_t peer = 0; peer < PEERS; ++peer) {
        const std::uint32_t step = StateManager::getCurrent();
        for (std::uint32_t n = 0; n < 3; ++n) {
            sendInput(*server, NetworkId(10000 + peer), step, n);
        }
        if (peer % PER_STEP == PER_STEP - 1) {
            sendInput(*server, walker, step, sent++);
            // Not even a place to wait until the step drops them.
            EXPECT_EQ(state->getInbox().guests(), std::vector<NetworkId>{walker});
            stepOnce();
        }
    }
    for (std::uint32_t i = 0; i < ALONE; ++i, ++sent) {
        sendInput(*server, walker, StateManager::getCurrent(), sent);
        stepOnce();
    }
    EXPECT_EQ(positions.wallets(), 1u);
    EXPECT_EQ(positions.share(), share);
    EXPECT_EQ(state->getInbox().guests(), std::vector<NetworkId>{walker});
    EXPECT_EQ(state->getInbox().counts(walker), (vd::InputInbox::Counts{sent, sent, 0, 0}));
    EXPECT_EQ(calls, (std::map<NetworkId, std::uint32_t>{{walker, sent}}));
    EXPECT_EQ(state->getInbox().totals().dropped, 3u * PEERS);
    // Said once as they began, and not again within the second they took.
    EXPECT_EQ(log.find("peers with no player").size(), 1u);
}

// Host: a guest whose link lets its frames go as they are made, at 30 to 240 a second, among
// 254 guests sending one input a step (each a share that pays two messages): every step's last
// frame, whose keys ran the step, is handed within two host steps of its arrival, none
// dropped. The guest's clock is half a step off the host's, so a step's frames arrive over
// two host steps.
TEST_F(StateManagerWorldTest, AGuestAtAnyFrameRateIsHandedEachStepsKeysAtAFullHost)
{
    auto network = game->getNetworkManager();
    network->setupPassthrough();
    std::shared_ptr<vd::Server> server = network->getServer();
    // A guest of its own for each frame rate: a reserve filled at one rate pays nothing at the next.
    NetworkId fast(5000);
    struct Handed {
        std::uint32_t keys = 0;
        std::uint32_t hostStep = 0;
    };
    // The fast guest's keys handed for each of its steps, the last handed of each.
    std::map<std::uint32_t, Handed> handed;
    server->registerHandler(vd::PLAYER_INPUT, [&](const NetworkId& from, vd::DataStream& stream) {
        const std::uint32_t step = stream.readUint32();
        const std::uint32_t keys = stream.readUint32();
        if (from == fast) {
            handed[step] = Handed{keys, StateManager::getCurrent()};
        }
    });
    std::vector<NetworkId> others;
    for (std::uint32_t i = 0; i < 254; ++i) {
        others.emplace_back(6000 + i);
    }
    for (const NetworkId& id : others) {
        auto guest = boost::make_shared<vd::Player>();
        guest->networkId = id;
        world->players.push_back(guest);
    }
    stepOnce();
    constexpr std::uint32_t STEPS = 300;
    constexpr std::int64_t STEP = StateManager::STEP_MICROSECONDS;
    for (const std::int64_t fps : {30, 67, 144, 240}) {
        SCOPED_TRACE(fps);
        fast = NetworkId(5000 + static_cast<std::uint64_t>(fps));
        auto guest = boost::make_shared<vd::Player>();
        guest->networkId = fast;
        world->players.push_back(guest);
        handed.clear();
        // Each step's last frame: its keys (the frame's number) and the host step it arrived at.
        std::map<std::uint32_t, Handed> last;
        std::int64_t frame = 0;
        const std::uint32_t first = StateManager::getCurrent();
        for (std::uint32_t i = 0; i < STEPS; ++i) {
            const std::uint32_t hostStep = StateManager::getCurrent();
            // Frames arrive half a step after they are made, the guest's steps numbered as the host's.
            for (;; ++frame) {
                const std::int64_t made = frame * 1000000 / fps;
                const auto arrival = first + static_cast<std::uint32_t>((made + STEP / 2) / STEP);
                if (arrival > hostStep) {
                    break;
                }
                const auto step = first + static_cast<std::uint32_t>(made / STEP);
                sendInput(*server, fast, step, static_cast<std::uint32_t>(frame));
                last[step] = Handed{static_cast<std::uint32_t>(frame), hostStep};
            }
            for (const NetworkId& id : others) {
                sendInput(*server, id, hostStep, i);
            }
            stepOnce();
        }
        // The steps whose frames all arrived.
        for (const auto& [step, sent] : last) {
            if (sent.hostStep + 2 >= StateManager::getCurrent()) {
                continue;
            }
            SCOPED_TRACE(step);
            auto found = handed.find(step);
            ASSERT_NE(found, handed.end());
            EXPECT_EQ(found->second.keys, sent.keys);
            EXPECT_LE(found->second.hostStep, sent.hostStep + 2);
        }
        EXPECT_EQ(state->getInbox().counts(fast).dropped, 0u);
        EXPECT_EQ(fps > 67, state->getInbox().counts(fast).replaced > 0);
        world->players.pop_back();
        state->removePlayer(fast);
    }
    EXPECT_EQ(state->getInbox().totals().dropped, 0u);
}

// Host: a full host of guests whose links let their frames go as they are made, at 144 and 240
// a second, half a step after: each host step brings each guest's frames of two of its steps,
// two messages, each judged through the core package's input system: two messages' cost and
// a step's run. A guest's share pays them, so none waits for a later host step and none is
// dropped; a share a body step smaller falls behind.
TEST_F(StateManagerWorldTest, AFullHostOfGuestsAtAHighFrameRateIsPaidItsMessagesAndRuns)
{
    hostCoreInput(game, mods.path() / "mods");
    std::shared_ptr<vd::Server> server = game->getNetworkManager()->getServer();
    constexpr std::uint32_t GUESTS = 255;
    constexpr std::uint32_t STEPS = 300;
    constexpr std::int64_t STEP = StateManager::STEP_MICROSECONDS;
    stepOnce();
    for (const std::int64_t fps : {144, 240}) {
        SCOPED_TRACE(fps);
        // Guests of their own for each frame rate, standing apart.
        std::vector<NetworkId> ids;
        for (std::uint32_t i = 0; i < GUESTS; ++i) {
            auto guest = boost::make_shared<vd::Player>();
            guest->networkId = NetworkId(static_cast<std::uint64_t>(fps) * 1000 + i);
            guest->entity = body(static_cast<std::uint32_t>(fps) * 1000 + i,
                                 vd::Vector(32.0f * static_cast<float>(i), 100.0f));
            world->players.push_back(guest);
            ids.push_back(guest->networkId);
        }
        std::size_t mostWaiting = 0;
        std::int64_t frame = 0;
        const std::uint32_t first = StateManager::getCurrent();
        for (std::uint32_t i = 0; i < STEPS; ++i) {
            const std::uint32_t hostStep = StateManager::getCurrent();
            // Frames arrive half a step after they are made, the guests' steps numbered as the host's.
            const std::int64_t from = frame;
            for (;; ++frame) {
                const std::int64_t made = frame * 1000000 / fps;
                if (first + static_cast<std::uint32_t>((made + STEP / 2) / STEP) > hostStep) {
                    break;
                }
            }
            for (std::uint32_t g = 0; g < GUESTS; ++g) {
                for (std::int64_t f = from; f < frame; ++f) {
                    vd::DataStream message(static_cast<std::uint8_t>(vd::PLAYER_INPUT));
                    message.writeUint32(first + static_cast<std::uint32_t>(f * 1000000 / fps / STEP));
                    message.writeUint8(0);
                    message.writeVector(vd::Vector(32.0f * static_cast<float>(g), 100.0f));
                    message.readUint8();
                    server->handlePacket(ids[g], vd::PLAYER_INPUT, message);
                }
            }
            stepOnce();
            for (const NetworkId& id : ids) {
                mostWaiting = std::max(mostWaiting, state->getInbox().waiting(id));
            }
        }
        EXPECT_EQ(mostWaiting, 0u);
        for (const NetworkId& id : ids) {
            EXPECT_EQ(state->getInbox().counts(id).dropped, 0u);
            world->players.pop_back();
            state->removePlayer(id);
        }
    }
}

// Host: a step's handling of its guests ends once the judging clock passed the judging time;
// what it left waits, and the guests it left go first at the next step. A message each time
// the clock stands a microsecond short of the time, and none once it reached it.
TEST_F(StateManagerWorldTest, WhatTheJudgingTimeLeavesIsHandedFirstAtTheNextStep)
{
    std::int64_t judgingClock = 0;
    struct Restore {
        ~Restore() { StateManager::setJudgingClock([] { return std::int64_t{0}; }); }
    } restore;
    StateManager::setJudgingClock([&] { return judgingClock; });
    auto network = game->getNetworkManager();
    network->setupPassthrough();
    std::shared_ptr<vd::Server> server = network->getServer();
    // Each message handed takes a millisecond of the judging clock.
    std::vector<NetworkId> calls;
    server->registerHandler(vd::PLAYER_INPUT, [&](const NetworkId& from, vd::DataStream&) {
        calls.push_back(from);
        judgingClock += 1000;
    });
    const std::vector<NetworkId> guests{NetworkId(41), NetworkId(42), NetworkId(43), NetworkId(44)};
    for (const NetworkId& id : guests) {
        auto guest = boost::make_shared<vd::Player>();
        guest->networkId = id;
        world->players.push_back(guest);
    }
    stepOnce();
    struct Case {
        std::int64_t judgingTime;
        std::size_t handed;
    };
    for (const Case& c : {Case{2000, 2}, Case{2001, 3}, Case{4001, 4}}) {
        SCOPED_TRACE(c.judgingTime);
        ASSERT_TRUE(state->setJudgingTime(c.judgingTime));
        std::set<NetworkId> owed;
        for (int i = 0; i < 6; ++i) {
            SCOPED_TRACE(i);
            for (const NetworkId& id : guests) {
                sendInput(*server, id, StateManager::getCurrent(), 0);
            }
            calls.clear();
            stepOnce();
            ASSERT_EQ(calls.size(), c.handed);
            // Those left last step come first, each once, before anyone's second.
            const std::set<NetworkId> first(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(owed.size()));
            EXPECT_EQ(first, owed);
            EXPECT_EQ(std::set<NetworkId>(calls.begin(), calls.end()).size(), calls.size());
            owed.clear();
            for (const NetworkId& id : guests) {
                if (std::find(calls.begin(), calls.end(), id) == calls.end()) {
                    owed.insert(id);
                }
            }
        }
        // The rest is handed at the steps after, nothing of it lost.
        calls.clear();
        state->setJudgingTime(StateManager::MAX_JUDGING_MICROSECONDS);
        for (int i = 0; i < 6; ++i) {
            stepOnce();
        }
        EXPECT_EQ(state->getInbox().totals().dropped, 0u);
        for (const NetworkId& id : guests) {
            EXPECT_EQ(state->getInbox().waiting(id), 0u);
        }
    }
}

// The judging time a host script sets: a positive number of milliseconds up to a step's; any
// other is refused with the time as it was.
TEST_F(StateManagerTest, TheJudgingTimeTakesMillisecondsFromAboveZeroToAStep)
{
    bp::object scripted(state);
    struct Case {
        const char* value;
        PyObject* error;
        std::int64_t microseconds;
    };
    const std::int64_t before = StateManager::JUDGING_MICROSECONDS;
    for (const Case& c : {Case{"0", PyExc_ValueError, before}, Case{"-1", PyExc_ValueError, before},
                          Case{"0.001", nullptr, 1}, Case{"2.5", nullptr, 2500}, Case{"15", nullptr, 15000},
                          Case{"15.001", PyExc_ValueError, 15000}, Case{"float('nan')", PyExc_ValueError, 15000},
                          Case{"'4'", PyExc_TypeError, 15000}, Case{"True", PyExc_TypeError, 15000}}) {
        SCOPED_TRACE(c.value);
        PyObject* raised = nullptr;
        try {
            scripted.attr("judgingTime") = bp::eval(c.value);
        } catch (const bp::error_already_set&) {
            raised = PyErr_ExceptionMatches(PyExc_TypeError) ? PyExc_TypeError : PyExc_ValueError;
            PyErr_Clear();
        }
        EXPECT_EQ(raised, c.error);
        EXPECT_EQ(state->getJudgingTime(), c.microseconds);
        EXPECT_DOUBLE_EQ(bp::extract<double>(scripted.attr("judgingTime"))(),
                         static_cast<double>(c.microseconds) / 1000.0);
    }
    state->setJudgingTime(before);
}

namespace {

// The core package's input system telling no speeds, so that each step of a trial calls its
// `handle`; each such call takes ten microseconds of the judging clock.
const char* const SLOW_CORE_INPUT = R"(
class Slow:
    def __init__(self, inner):
        self.inner = inner
        self.clock = 0
    def updateReal(self, frameTime):
        self.inner.updateReal(frameTime)
    def getState(self):
        return self.inner.getState()
    def handle(self, step, id, state, time):
        self.clock += 10
        self.inner.handle(step, id, state, time)
    def getChoices(self):
        return self.inner.getChoices()
    def reset(self):
        self.inner.reset()
)";

}  // namespace

// Host: a report whose judging would take longer than the judging time left is judged only
// until that time is spent, from the first report on: the step ends within it, the report
// waits, and the steps after go on judging it within their time, its wallet paying what each
// cut judging ran, until it is judged. With a step's whole time it is judged at once. Each lie
// costs 3.2 ms of script calls unbounded.
TEST_F(StateManagerWorldTest, OneReportsJudgingKeepsToTheJudgingTimeLeft)
{
    bp::object slow = vd::test::runScript(SLOW_CORE_INPUT)["Slow"](hostCoreInput(game, mods.path() / "mods"));
    game->registerSystem("input", slow);
    struct Restore {
        ~Restore() { StateManager::setJudgingClock([] { return std::int64_t{0}; }); }
    } restore;
    const auto clock = [&] { return bp::extract<std::int64_t>(slow.attr("clock"))(); };
    StateManager::setJudgingClock(clock);
    std::shared_ptr<vd::Server> server = game->getNetworkManager()->getServer();
    constexpr std::int64_t SHORT = 1000;
    // A call of the script: the host's own input takes one each step, and the copy standing
    // after the judging at most two.
    constexpr std::int64_t CALL = 10;
    constexpr int MOST_STEPS = 8;
    struct Case {
        std::int64_t judgingTime;
        bool bounded;
    };
    for (const Case& c : {Case{SHORT, true}, Case{StateManager::MAX_JUDGING_MICROSECONDS, false}}) {
        SCOPED_TRACE(c.judgingTime);
        ASSERT_TRUE(state->setJudgingTime(c.judgingTime));
        const NetworkId id(77 + static_cast<std::uint64_t>(c.judgingTime));
        const boost::shared_ptr<vd::Player> guest = addGuest(id, vd::Vector(400.0f, 100.0f));
        stepOnce();
        // Its first report opens its account, claiming no step.
        walkRight(*server, id, StateManager::getCurrent(), guest->entity->getPosition());
        stepOnce();
        for (int lie = 0; lie < 3; ++lie) {
            SCOPED_TRACE(lie);
            // Silence fills the liar's wallet; then thirty steps claimed 20 px out of reach.
            for (int i = 0; i < 40; ++i) {
                stepOnce();
            }
            walkRight(*server, id, StateManager::getCurrent() - 30, guest->entity->getPosition() + vd::Vector(20.0f, 0.0f));
            std::int64_t longest = 0;
            int steps = 0;
            do {
                const std::int64_t before = clock();
                stepOnce();
                longest = std::max(longest, clock() - before - CALL);
                ++steps;
            } while (state->isWaiting(id) && steps < MOST_STEPS);
            EXPECT_FALSE(state->isWaiting(id));
            EXPECT_EQ(longest <= SHORT + 2 * CALL, c.bounded) << longest;
            EXPECT_EQ(steps > 1, c.bounded) << steps;
        }
        world->players.pop_back();
        state->removePlayer(id);
    }
}

// ---- the judging time on a clock that moves with the work ----

namespace {

// A full host of the core package's input system whose guests' bodies stand apart, weightless,
// each guest's own body run beside the host's copy of it: what each guest sends, how long its
// messages waited before the handler took them, and whether the host corrected it.
class StateManagerCrowdTest : public StateManagerWorldTest {
protected:
    static constexpr std::uint8_t WALKING = 2;
    static constexpr float WALK_SPEED = 2.0f;

    struct Guest {
        NetworkId id;
        boost::shared_ptr<vd::Player> player;
        // The guest's own body as its step begins, and the keys it holds.
        vd::BodyState own;
        std::uint8_t keys = 0;
        // Messages handed, the most host steps one waited, the host step the last was handed
        // at and the longest stretch between two, the newest step whose keys were handed.
        std::uint64_t handed = 0;
        std::uint32_t mostWaited = 0;
        std::uint32_t lastHandedAt = 0;
        std::uint32_t longestGap = 0;
        std::uint32_t newestStep = 0;
    };

    void SetUp() override
    {
        StateManagerWorldTest::SetUp();
        vd::test::linkCorePackage(mods.path() / "mods");
        game->registerSystem("input", bp::import("core.input").attr("PlayerInput")());
        auto network = game->getNetworkManager();
        network->setupPassthrough();
        server = network->getServer();
        bp::object handler = bp::import("core.input").attr("handle_player_input");
        server->registerHandler(vd::PLAYER_INPUT, [this, handler](const NetworkId& from, vd::DataStream& stream) {
            handler(from, bp::ptr(&stream));
            auto found = byId.find(from);
            if (found == byId.end()) {
                return;
            }
            Guest& guest = *found->second;
            const std::uint32_t now = StateManager::getCurrent();
            handings.emplace_back(now, from);
            ++guest.handed;
            guest.mostWaited = std::max(guest.mostWaited, now - state->getArrivedAt().value_or(now));
            guest.longestGap = std::max(guest.longestGap, now - guest.lastHandedAt);
            guest.lastHandedAt = now;
            auto inputs = state->getInputs().find(from);
            if (inputs != state->getInputs().end() && !inputs->second.empty()) {
                guest.newestStep = std::max(guest.newestStep, inputs->second.newestStep());
            }
        });
        // The host's first step takes hold of the server's PLAYER_INPUT.
        stepOnce();
    }

    // Guests joined in columns of their own from the id on.
    void join(std::size_t count, std::uint64_t firstId)
    {
        for (std::size_t i = 0; i < count; ++i) {
            auto guest = std::make_unique<Guest>();
            guest->id = NetworkId(firstId + i);
            guest->player = boost::make_shared<vd::Player>();
            guest->player->networkId = guest->id;
            guest->player->entity = body(static_cast<std::uint32_t>(firstId + i),
                                         vd::Vector(24.0f * static_cast<float>(guests.size()), 100.0f));
            world->players.push_back(guest->player);
            guest->own = vd::body::stateOf(*guest->player->entity);
            guest->lastHandedAt = StateManager::getCurrent();
            byId[guest->id] = guest.get();
            guests.push_back(std::move(guest));
        }
    }

    // The guest's PLAYER_INPUT of the host's step: its own body's place as the step begins and
    // its keys, which then run its own body a step.
    void report(Guest& guest)
    {
        const std::uint32_t step = StateManager::getCurrent();
        sendAt(guest, step, guest.own.position);
        vd::Entity& entity = *guest.player->entity;
        const vd::BodyState copy = vd::body::stateOf(entity);
        vd::body::place(entity, guest.own);
        vd::body::drive(entity, vd::body::Drive{guest.keys == WALKING ? WALK_SPEED : 0.0f, 0.0f});
        vd::body::advance(entity, {}, bp::object());
        guest.own = vd::body::stateOf(entity);
        vd::body::place(entity, copy);
    }

    void sendAt(const Guest& guest, std::uint32_t step, const vd::Vector& at)
    {
        vd::DataStream message(static_cast<std::uint8_t>(vd::PLAYER_INPUT));
        message.writeUint32(step);
        message.writeUint8(guest.keys);
        message.writeVector(at);
        message.readUint8();
        server->handlePacket(guest.id, vd::PLAYER_INPUT, message);
    }

    std::size_t corrected(const vd::test::LogCapture& log, const Guest& guest) const
    {
        return log.find("Corrected the position of player " + guest.id.toString()).size();
    }

    // The guests leave, their bodies with them.
    void leave()
    {
        for (const auto& guest : guests) {
            world->players.erase(std::find(world->players.begin(), world->players.end(), guest->player));
            state->removePlayer(guest->id);
            realm->remove(guest->player->entity);
        }
        guests.clear();
        byId.clear();
    }

    std::shared_ptr<vd::Server> server;
    std::vector<std::unique_ptr<Guest>> guests;
    std::map<NetworkId, Guest*> byId;
    // Each message of a guest handed: the host step, and the guest.
    std::vector<std::pair<std::uint32_t, NetworkId>> handings;
};

}  // namespace

// Host, its judging clock moving with its work (a body step 1 us, a message handed 8 us: dearer
// than a full host measures them): 253 honest guests, half standing and half walking, each sending
// every host step, beside a liar that claims a second's steps out of reach every second once
// its wallet filled. The liar's judgings take what the shares leave of the judging time and
// are cut there, over steps; every honest message is handed within two host steps of its
// arrival, none dropped or overtaken, none corrected, for 400 host steps after the liar's first
// claim. So too when a body step costs three times as much while that claim is judged (a
// loaded machine) and falls back after.
TEST_F(StateManagerCrowdTest, AFullHostOfHonestGuestsBesideALiarIsHandedEveryMessageWithinTwoHostSteps)
{
    constexpr std::uint32_t SECOND = vd::PositionReconciler::LAG_STEPS;
    constexpr std::uint32_t FIRST_CLAIM = 2 * SECOND;
    constexpr std::uint32_t AFTER = 400;
    struct Case {
        std::string name;
        std::int64_t loaded;
    };
    std::uint64_t ids = 10000;
    for (const Case& c : {Case{"a steady machine", 1}, Case{"loaded while the first claim is judged", 3}}) {
        SCOPED_TRACE(c.name);
        join(253, ids);
        join(1, ids + 1000);
        ids += 10000;
        Guest& liar = *guests.back();
        for (std::size_t i = 0; i < 253; i += 2) {
            guests[i]->keys = WALKING;
        }
        vd::test::WorkClock clock(*state, 1000, 8000);
        vd::test::LogCapture log;
        const vd::Vector liarAt = liar.own.position;
        std::uint32_t lastHonest = StateManager::getCurrent();
        std::uint32_t liarWaiting = 0;
        for (std::uint32_t i = 1; i <= FIRST_CLAIM + AFTER; ++i) {
            const std::uint32_t step = StateManager::getCurrent();
            for (std::size_t g = 0; g + 1 < guests.size(); ++g) {
                report(*guests[g]);
            }
            // Honest for a second, silent for the next, then a second's steps out of reach
            // every second.
            if (i < SECOND) {
                report(liar);
                lastHonest = step;
            } else if (i % SECOND == 0 && i >= FIRST_CLAIM) {
                const std::uint32_t claimed = step - lastHonest;
                sendAt(liar, step, liarAt + vd::Vector(WALK_SPEED * static_cast<float>(claimed) + 0.75f, 0.0f));
            }
            clock.bodyStep = 1000 * (i >= FIRST_CLAIM && i < FIRST_CLAIM + 10 ? c.loaded : 1);
            stepOnce();
            liarWaiting += state->isWaiting(liar.id) ? 1 : 0;
        }
        // What the last steps brought, handed within two more.
        stepOnce();
        stepOnce();
        // The liar's judgings were cut by the time.
        EXPECT_GT(liarWaiting, 0u);
        for (std::size_t g = 0; g + 1 < guests.size(); ++g) {
            const Guest& guest = *guests[g];
            SCOPED_TRACE(g);
            const vd::InputInbox::Counts counts = state->getInbox().counts(guest.id);
            EXPECT_EQ(counts.dropped, 0u);
            EXPECT_EQ(counts.overtaken, 0u);
            EXPECT_EQ(counts.handed, counts.held);
            EXPECT_EQ(guest.handed, FIRST_CLAIM + AFTER);
            EXPECT_LE(guest.mostWaited, 2u);
            EXPECT_EQ(corrected(log, guest), 0u);
            if (HasFailure()) {
                break;
            }
        }
        leave();
    }
}

// Host, a judging time of 1 ms on a clock moving with its work (a body step 1 us, a message
// 8 us): 254 honest walkers each sending every host step, more than the time hands. Each guest
// is served in turn, at least every third host step; its stale keys give way to its newest, so
// the keys its copy runs on are at most a few steps old and the copy within the lag of the
// host's step; none dropped, none corrected. With the whole step's time, each is handed at
// once and nothing gives way.
TEST_F(StateManagerCrowdTest, AHostShortOfTimeServesEveryGuestInTurnOnItsNewestKeys)
{
    constexpr std::uint32_t STEPS = 200;
    constexpr std::uint32_t SETTLED = 20;
    struct Case {
        std::int64_t judgingTime;
        std::uint32_t longestGap;
        bool overtaken;
    };
    std::uint64_t ids = 10000;
    for (const Case& c : {Case{1000, 3, true}, Case{StateManager::MAX_JUDGING_MICROSECONDS, 1, false}}) {
        SCOPED_TRACE(c.judgingTime);
        join(254, ids);
        ids += 10000;
        for (const auto& guest : guests) {
            guest->keys = WALKING;
        }
        ASSERT_TRUE(state->setJudgingTime(c.judgingTime));
        vd::test::WorkClock clock(*state, 1000, 8000);
        vd::test::LogCapture log;
        std::uint32_t oldestKeys = 0;
        std::uint32_t farthestCopy = 0;
        std::uint32_t longestGap = 0;
        for (std::uint32_t i = 1; i <= STEPS; ++i) {
            for (const auto& guest : guests) {
                report(*guest);
            }
            stepOnce();
            if (i < SETTLED) {
                for (const auto& guest : guests) {
                    guest->longestGap = 0;
                }
                continue;
            }
            const std::uint32_t now = StateManager::getCurrent();
            for (const auto& guest : guests) {
                oldestKeys = std::max(oldestKeys, now - guest->newestStep);
                const std::optional<std::uint32_t> copy = state->getPositions().bodyStep(guest->id, now);
                ASSERT_TRUE(copy);
                farthestCopy = std::max(farthestCopy, now - std::min(now, *copy));
            }
        }
        std::uint64_t overtaken = 0;
        for (const auto& guest : guests) {
            const vd::InputInbox::Counts counts = state->getInbox().counts(guest->id);
            EXPECT_EQ(counts.dropped, 0u);
            overtaken += counts.overtaken;
            longestGap = std::max(longestGap, guest->longestGap);
            EXPECT_EQ(corrected(log, *guest), 0u);
        }
        EXPECT_LE(longestGap, c.longestGap);
        EXPECT_EQ(overtaken > 0, c.overtaken);
        EXPECT_LE(oldestKeys, c.longestGap + vd::InputInbox::STALE_STEPS + 1);
        EXPECT_LE(farthestCopy, static_cast<std::uint32_t>(vd::PositionReconciler::LAG_STEPS));
        leave();
        state->setJudgingTime(StateManager::JUDGING_MICROSECONDS);
    }
}

// Host: a new session after reset judges, hands and prices as the first did, whatever the
// last one met: twelve guests standing whose judgings the judging time cuts each step (what it
// left waiting goes first next step), then a liar whose judging the time cuts too, then the
// reset; the new session's twelve are handed in the same order and judged at the same cost.
TEST_F(StateManagerCrowdTest, ANewSessionAfterResetJudgesAsTheFirstDid)
{
    join(12, 6000);
    join(1, 7000);
    Guest& liar = *guests.back();
    struct Session {
        // The messages handed, by the session's step.
        std::vector<std::pair<std::uint32_t, NetworkId>> handed;
        std::uint64_t bodySteps = 0;
    };
    std::vector<Session> sessions;
    const auto session = [&](bool lying) {
        handings.clear();
        const std::uint32_t first = StateManager::getCurrent();
        const std::uint64_t ran = state->getPositions().ran().bodySteps;
        // Body steps dear enough that the time runs out within judgings, which then wait.
        vd::test::WorkClock clock(*state, 23000, 10000);
        ASSERT_TRUE(state->setJudgingTime(100));
        for (std::uint32_t i = 0; i < 30; ++i) {
            const std::uint32_t step = StateManager::getCurrent();
            for (std::size_t g = 0; g + 1 < guests.size(); ++g) {
                report(*guests[g]);
            }
            // Honest once, then ten steps out of reach.
            if (lying && (i == 0 || i == 10)) {
                sendAt(liar, step, liar.own.position + vd::Vector(i == 0 ? 0.0f : 100.0f, 0.0f));
            }
            stepOnce();
        }
        Session out;
        for (const auto& [step, id] : handings) {
            if (id != liar.id) {
                out.handed.emplace_back(step - first, id);
            }
        }
        out.bodySteps = state->getPositions().ran().bodySteps - ran;
        sessions.push_back(out);
    };
    session(false);
    session(true);
    state->setJudgingTime(StateManager::JUDGING_MICROSECONDS);
    state->reset(game);
    stepOnce();
    session(false);
    ASSERT_EQ(sessions.size(), 3u);
    EXPECT_EQ(sessions[2].handed, sessions[0].handed);
    EXPECT_EQ(sessions[2].bodySteps, sessions[0].bodySteps);
}

// Host: a guest's copy meets a change of the ground near it once, its states ahead run again:
// the list that carries the change tells the step it ran from, once, and a change made after
// the list went out and was emptied is met as the first was. A change the step's judging time
// has no room left for is met at the next step; a microsecond short of the time, at once.
TEST_F(StateManagerWorldTest, AGroundChangeNearAGuestIsMetOnceWithinTheJudgingTime)
{
    std::int64_t judgingClock = 0;
    struct Restore {
        ~Restore() { StateManager::setJudgingClock([] { return std::int64_t{0}; }); }
    } restore;
    StateManager::setJudgingClock([&] { return judgingClock; });
    game->getNetworkManager()->setupPassthrough();
    const NetworkId id(77);
    const vd::Vector at(400.0f, 100.0f);
    addGuest(id, at);
    stepOnce();
    // A report at the host's step, and one 20 steps ahead, which the copy's path waits for.
    state->reportPosition(id, StateManager::getCurrent(), at);
    state->reportPosition(id, StateManager::getCurrent() + 20, at);
    const vd::PositionReconciler& positions = state->getPositions();
    ASSERT_TRUE(positions.judged(id));
    boost::shared_ptr<vd::TileLayer> ground = realm->getLayers()->getTileLayer(vd::LayerType::Ground);
    // A tile beside the guest's body.
    const auto change = [&] { ground->changes.push_back(vd::TilePosition(26, 7, realm->getRealmSize())); };
    const auto ran = [&] { return positions.usage(id).bodySteps; };

    change();
    std::uint64_t before = ran();
    state->meetGroundChanges();
    EXPECT_GE(ran(), before + 20);
    before = ran();
    state->meetGroundChanges();
    EXPECT_EQ(ran(), before);
    std::vector<std::pair<NetworkId, std::uint32_t>> meets = state->takeMeets(realm->uid);
    ASSERT_EQ(meets.size(), 1u);
    EXPECT_EQ(meets[0].first, id);
    EXPECT_LE(StateManager::getCurrent() - meets[0].second, 1u);
    EXPECT_TRUE(state->takeMeets(realm->uid).empty());

    // The list went out and was emptied: the next change is met as the first was.
    ground->clearChanges();
    change();
    before = ran();
    state->meetGroundChanges();
    EXPECT_GE(ran(), before + 20);
    EXPECT_EQ(state->takeMeets(realm->uid).size(), 1u);
    ground->clearChanges();

    const std::int64_t time = state->getJudgingTime();
    for (const std::int64_t spent : {time - 1, time}) {
        SCOPED_TRACE(spent);
        state->reportPosition(id, StateManager::getCurrent() + 20, at);
        stepOnce();
        judgingClock += spent;
        change();
        state->meetGroundChanges();
        EXPECT_EQ(state->takeMeets(realm->uid).size(), spent < time ? 1u : 0u);
        ground->clearChanges();
        stepOnce();
        EXPECT_EQ(state->takeMeets(realm->uid).size(), spent < time ? 0u : 1u);
    }
}

// Host: what it keeps of a guest it judged, kept until the guest leaves, all of it then.
TEST_F(StateManagerWorldTest, ALeavingGuestTakesEverythingTheHostKeptOfIt)
{
    bp::object input = hostCoreInput(game, mods.path() / "mods");
    std::shared_ptr<vd::Server> server = game->getNetworkManager()->getServer();
    const NetworkId id(77);
    const boost::shared_ptr<vd::Player> guest = addGuest(id, vd::Vector(400.0f, 100.0f));
    const auto send = [&](std::uint32_t step, const vd::Vector& at) { walkRight(*server, id, step, at); };
    stepOnce();
    for (int i = 0; i < 3; ++i) {
        send(StateManager::getCurrent(), guest->entity->getPosition());
        stepOnce();
    }
    // Two more, held until the next step hands them.
    send(StateManager::getCurrent(), guest->entity->getPosition());
    send(StateManager::getCurrent() + 1, guest->entity->getPosition());
    const vd::PositionReconciler& positions = state->getPositions();
    ASSERT_EQ(positions.wallets(), 1u);
    ASSERT_TRUE(positions.judged(id));
    ASSERT_EQ(state->getInputs().count(id), 1u);
    ASSERT_EQ(state->getInbox().waiting(id), 2u);

    state->removePlayer(id);
    EXPECT_EQ(positions.wallets(), 0u);
    EXPECT_FALSE(positions.judged(id));
    EXPECT_FALSE(positions.bodyStep(id, StateManager::getCurrent()));
    EXPECT_EQ(positions.usage(id).bodySteps, 0u);
    EXPECT_EQ(state->getInputs().count(id), 0u);
    EXPECT_FALSE(state->isWaiting(id));
    EXPECT_EQ(state->getInbox().guests(), std::vector<NetworkId>{});
    EXPECT_EQ(state->getInbox().counts(id), vd::InputInbox::Counts());
    // Its player gone from the list as well: what it sends after is refused on arrival.
    world->players.pop_back();
    send(StateManager::getCurrent(), guest->entity->getPosition());
    stepOnce();
    EXPECT_EQ(positions.wallets(), 0u);
    EXPECT_EQ(state->getInbox().guests(), std::vector<NetworkId>{});
}
