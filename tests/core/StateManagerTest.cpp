/*
 * Drives the state manager with a hand-moved clock and checks how elapsed time turns into fixed
 * steps, how player input is gathered and handed over, and what a reset forgets. A counting
 * subsystem registered as "animation" shows how many steps ran, and a Python input system records
 * its calls. Tests call advance() and then update(), which reads the clock. The clock function,
 * the network manager and the step counter are reached through static or shared state, so the
 * fixture puts them back after each test.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/python.hpp>

#include "support/Components.h"
#include "support/LogCapture.h"
#include "support/Python.h"
#include "vd/core/GameManager.h"
#include "vd/core/StateManager.h"
#include "vd/core/Subsystem.h"
#include "vd/network/NetworkManager.h"

namespace bp = boost::python;
using vd::GameManager;
using vd::NetworkId;
using vd::NetworkManager;
using vd::StateManager;

namespace {

// Stands in for the animation system: counts the steps by its updates.
class StepSubsystem : public vd::Subsystem {
public:
    void create(boost::shared_ptr<vd::Entity>, const std::string&, bp::object) override {}
    void add(boost::shared_ptr<vd::Entity>) override {}
    void remove(boost::shared_ptr<vd::Entity>) override {}
    void update(std::uint32_t frameTime) override { updates.push_back(frameTime); }
    void clear() override {}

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
        self._call("handle", step, id, None if state is None else state.value, time)
    def reset(self):
        self._call("reset")

input = Input()
)";

class StateManagerTest : public testing::Test {
protected:
    // The clock is replaced before the reset, so elapsed time is measured from the fixture's own
    // clock and never from real time.
    void SetUp() override
    {
        previous = GameManager::get();
        game = boost::make_shared<GameManager>();
        game->initialize();
        StateManager::setClock([this] { return clock; });
        state = game->getStateManager();
        state->reset(game);
        steps = boost::make_shared<StepSubsystem>();
        game->registerSubsystem(steps, "animation");
    }

    void TearDown() override
    {
        state->reset(game);
        // The installed function captures this fixture, so it must be gone before the fixture is
        // destroyed.
        StateManager::setClock({});
        game->getNetworkManager()->reset();
        NetworkManager::setStandalone(true);
        // The game that was current before the test is initialized again, last of all.
        previous->initialize();
    }

    // Real time passes; the next update reads it.
    void advance(std::int64_t microseconds) { clock += microseconds; }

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
        // Builds a new Python list from the recorded calls; the first element of each tuple is the
        // method's name.
        bp::list calls(input.attr("calls"));
        for (bp::ssize_t i = 0; i < bp::len(calls); ++i) {
            names.push_back(bp::extract<std::string>(calls[i][0]));
        }
        return names;
    }

    // Feeds in states as if they had been received, each with nothing but its step number as
    // content.
    void addStates(std::initializer_list<std::uint32_t> stepNumbers)
    {
        for (std::uint32_t step : stepNumbers) {
            vd::DataStream stream;
            stream.writeUint32(step);
            state->addState(step, stream, {});
        }
    }

    // Microseconds. Only differences between readings matter to the tests.
    std::int64_t clock = 1000000;
    boost::shared_ptr<GameManager> previous;
    boost::shared_ptr<GameManager> game;
    boost::shared_ptr<StateManager> state;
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
    // Elapsed and left-over time are in microseconds, and one step takes 15000. 44999 gives two
    // steps and leaves 14999. One update runs at most ten steps, so 400000 uses up 150000 and
    // keeps 250000 for later updates.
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
        // Sets the step counter and the left-over time back to zero; otherwise a case would
        // inherit the remainder of the one before.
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
    // The clock stands still during the loop, so only the saved time is worked off: 400000 falls
    // to 250000, then 100000, and six more steps leave 10000, too little for another.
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

TEST_F(StateManagerTest, HostGathersAndHandsOverItsOwnInputEveryStep)
{
    bp::object input = useInput();
    game->getNetworkManager()->setupPassthrough();
    const NetworkId own = game->getNetworkManager()->getId();

    // 31400 microseconds are 31 whole milliseconds for updateReal and two steps of 15000, with
    // 1400 left over.
    advance(31400);
    state->update(game);
    EXPECT_EQ(callNames(input), (std::vector<std::string>{"updateReal", "getState", "handle", "handle"}));
    bp::list calls(input.attr("calls"));
    EXPECT_EQ(bp::extract<int>(calls[0][1])(), 31);
    // Both steps get the state recorded at step 0, with the own id and the step length.
    for (int i : {2, 3}) {
        // Entries 2 and 3 are the handle calls for steps 0 and 1.
        EXPECT_EQ(bp::extract<std::uint32_t>(calls[i][1])(), static_cast<std::uint32_t>(i - 2));
        EXPECT_EQ(bp::extract<NetworkId>(calls[i][2])(), own);
        // The value is 1 both times because getState ran once in this update, and its first state
        // carries 1.
        EXPECT_EQ(bp::extract<int>(calls[i][3])(), 1);
        EXPECT_EQ(bp::extract<int>(calls[i][4])(), 15);
    }
    ASSERT_EQ(state->getInputs().count(own), 1u);
    // One recording serves both steps, so the history holds a single entry, stored at step 0.
    EXPECT_EQ(state->getInputs().at(own).size(), 1u);
    EXPECT_EQ(state->getInputs().at(own).oldestStep(), 0u);

    // The frame time is whole milliseconds since the previous reading.
    advance(1000);
    state->update(game);
    // The earlier list was a copy and does not grow with the script's own. The second update's
    // first call is at index 4, after the four checked above.
    calls = bp::list(input.attr("calls"));
    EXPECT_EQ(bp::extract<int>(calls[4][1])(), 1);
}

TEST_F(StateManagerTest, ScriptErrorsInTheInputSystemAreLoggedAndStepsGoOn)
{
    bp::object input = useInput();
    game->getNetworkManager()->setupPassthrough();
    // Each method is made to raise in turn. The script notes a call before raising, and 15000
    // microseconds give exactly one step, so a single record is expected per round.
    for (const char* failing : {"updateReal", "getState", "handle"}) {
        SCOPED_TRACE(failing);
        input.attr("failing") = failing;
        // A new capture per round keeps the records of earlier rounds out of the count.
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
    // One state is not enough to start. The 100000 microseconds below would otherwise be worth six
    // steps, but neither the input system nor the animation hears of them.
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
    // Three full steps with nothing left over, which gives the reset a counter, inputs and states
    // to forget.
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
    // The clock has not moved since the reset, so this update finds no time to turn into steps.
    EXPECT_EQ(StateManager::getCurrent(), 0u);
}

TEST_F(StateManagerTest, ResetSurvivesAFailingOrMissingInputSystem)
{
    bp::object input = useInput();
    input.attr("failing") = "reset";
    {
        vd::test::LogCapture log;
        // A counter other than zero makes the check below meaningful: the reset has to finish its
        // work although the script raises.
        vd::test::StepCounter::set(9);
        state->reset(game);
        EXPECT_EQ(StateManager::getCurrent(), 0u);
        EXPECT_EQ(log.find("Error while reseting input system").size(), 1u);
    }
    // Without an input system nothing is registered in its name.
    game->unregisterSystem("input");
    // Covers both the reset and the update that follow; a missing input system must not produce an
    // error record in either.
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
    // With no states the answer is false even for step 0. After 3 and 5 arrive it is true up to 5,
    // including steps without a state of their own, and false beyond the newest.
    EXPECT_FALSE(state->hasState(0));
    addStates({3, 5});
    EXPECT_TRUE(state->hasState(0));
    EXPECT_TRUE(state->hasState(4));
    EXPECT_TRUE(state->hasState(5));
    EXPECT_FALSE(state->hasState(6));

    // Adds 99 states, steps 6 to 104, to the two already there. That is one more than the limit of
    // 100, so the oldest, step 3, is dropped and 5 moves to the front.
    for (std::uint32_t step = 6; step < 105; ++step) {
        addStates({step});
    }
    ASSERT_EQ(state->getReceived().size(), 100u);
    EXPECT_EQ(state->getReceived().front().step, 5u);
    EXPECT_EQ(state->getReceived().back().step, 104u);
}

TEST_F(StateManagerTest, InputHistoriesKeepSixtyFourEntriesPerPlayer)
{
    const NetworkId player(42);
    // Steps 0 to 64 are 65 entries for a history of 64, so step 0 falls out and 1 becomes the
    // oldest.
    for (std::uint32_t step = 0; step < 65; ++step) {
        state->setInputState(player, step, bp::object(step));
    }
    const auto& history = state->getInputs().at(player);
    EXPECT_EQ(history.size(), 64u);
    EXPECT_EQ(history.oldestStep(), 1u);
    // A step past the end finds the newest entry, whose value equals its step, 64.
    EXPECT_EQ(bp::extract<int>(history.get(100))(), 64);

    state->removePlayer(player);
    EXPECT_EQ(state->getInputs().count(player), 0u);
    // Removing a player who is no longer known is accepted without an error.
    state->removePlayer(player);
}
