/*
 * Drives the main loop with a clock and a sleep function the test controls, and checks the order
 * of steps in a frame, the timing, the handling of errors, and what reset, cleanup and
 * reinitialize leave behind. A subsystem registered under the last name in the alphabet moves the
 * clock at the end of the engine's updates and throws after a set number of frames, which is how
 * run() comes back. Scripts and C++ helpers append to one shared Python list, so the order of
 * their work can be compared directly.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/python.hpp>

#include "support/Links.h"
#include "support/LogCapture.h"
#include "support/Python.h"
#include "support/ScopedGame.h"
#include "support/TempFolder.h"
#include "vd/core/GameManager.h"
#include "vd/core/SceneManager.h"
#include "vd/core/Subsystem.h"
#include "vd/entity/EntityManager.h"
#include "vd/entity/EventComponent.h"
#include "vd/foundation/DataStream.h"
#include "vd/foundation/File.h"
#include "vd/foundation/FileManager.h"
#include "vd/frontend/GuiManager.h"
#include "vd/game/MainLoop.h"
#include "vd/network/NetworkManager.h"
#include "vd/render/RenderSystem.h"

namespace bp = boost::python;
using testing::ElementsAre;
using testing::HasSubstr;
using vd::GameManager;

namespace {

// Appends "<name>" to a script list at each update; runs `onUpdate` if given.
class RecordingSubsystem : public vd::Subsystem {
public:
    // Copying a bp::list copies the reference, not the contents, so all recorders given the same
    // list write into one Python object.
    RecordingSubsystem(bp::list order, std::string name) : m_order(order), m_name(std::move(name)) {}

    void update(std::uint32_t) override
    {
        ++updates;
        m_order.append(m_name);
        // The callback gets the number of this update, counted from 1, and runs after the name is
        // recorded. A callback that throws therefore still leaves its update counted.
        if (onUpdate) {
            onUpdate(updates);
        }
    }
    void clear() override { ++clears; }

    int updates = 0;
    int clears = 0;
    std::function<void(int)> onUpdate;

private:
    bp::list m_order;
    std::string m_name;
};

class RecordingScene : public vd::Scene {
public:
    RecordingScene(const std::string& name, boost::shared_ptr<GameManager> game, bp::list order)
        : Scene(name, std::move(game)), m_order(order)
    {
    }
    void update(std::uint32_t) override { m_order.append("scene"); }

private:
    bp::list m_order;
};

// An engine exception is the way out of run() here, because a standalone loop does not end on an
// exit request. The function name attached to it turns up in the log message.
[[noreturn]] void stopLoop()
{
    BOOST_THROW_EXCEPTION(vd::BasicException() << boost::errinfo_api_function("Stopper::update"));
}

// A standalone manager of its own with a clock the test drives; the module's manager
// comes back afterwards.
class MainLoop : public testing::Test {
protected:
    void SetUp() override
    {
        swap.emplace();
        game = swap->get();
        loop.emplace(game);
        game->registerCoreSubsystems();
        // Time moves only when the stopper adds to now. The replaced sleep just records its
        // argument, so padding a frame does not lengthen the next one.
        loop->setClock([this] { return now; });
        loop->setSleep([this](std::uint32_t time) { sleeps.push_back(time); });
        // The last subsystem by name: it advances the clock and ends the loop.
        stopper = boost::make_shared<RecordingSubsystem>(bp::list(), "stopper");
        stopper->onUpdate = [this](int frame) {
            // Update 1 takes entry 0, and once the entries run out the last one is repeated: with
            // {5, 13, 40, 12}, a fifth update uses 12 again. With no entries the clock stands
            // still.
            now += frameTimes.empty() ? 0 : frameTimes[std::min<std::size_t>(frame - 1, frameTimes.size() - 1)];
            if (frame == frames) {
                stopLoop();
            }
        };
        // Subsystems are updated in order of name, so "zzz" puts the stopper behind all the
        // others.
        game->registerSubsystem(stopper, "zzz");
        ns = vd::test::runScript("order = []\n");
        // This is the same list object the script knows as order, so what either side appends the
        // other can see.
        order = bp::extract<bp::list>(ns["order"]);
    }
    void TearDown() override { swap.reset(); }

    // All snippets of a test run in one namespace, so a later one can use names from an earlier
    // one, and the test can read them through ns.
    bp::dict script(const std::string& code)
    {
        bp::exec(code.c_str(), ns, ns);
        return ns;
    }

    std::optional<vd::test::ScopedGame> swap;
    std::optional<vd::MainLoop> loop;
    boost::shared_ptr<GameManager> game;
    boost::shared_ptr<RecordingSubsystem> stopper;
    std::uint32_t now = 100000;
    std::vector<std::uint32_t> frameTimes;
    std::vector<std::uint32_t> sleeps;
    int frames = 3;
    bp::dict ns;
    bp::list order;
};

std::vector<std::string> strings(const bp::list& list)
{
    std::vector<std::string> out;
    for (bp::ssize_t i = 0; i < bp::len(list); ++i) {
        out.push_back(bp::extract<std::string>(list[i]));
    }
    return out;
}

}  // namespace

TEST_F(MainLoop, FrameRunsItsStepsInOrder)
{
    // Registered in reverse, beta before alpha, to show that the name decides the order and not
    // the registration. The script systems "b" and "a" are added the same way.
    game->registerSubsystem(boost::make_shared<RecordingSubsystem>(order, "beta"), "beta");
    game->registerSubsystem(boost::make_shared<RecordingSubsystem>(order, "alpha"), "alpha");
    game->getSceneManager()->registerScene("Test", [this](const std::string& name, boost::shared_ptr<GameManager> g) {
        return boost::make_shared<RecordingScene>(name, g, order);
    });
    game->getSceneManager()->transition("Test");
    script(R"(
game = vardo.game
game.onUpdate.listen(lambda frameTime: order.append("onUpdate"))
game.events["tick"].listen(lambda: order.append("tick"))
class System:
    def __init__(self, name): self.name = name
    def update(self, frameTime): order.append(self.name)
game.registerSystem("b", System("system b"))
game.registerSystem("a", System("system a"))
game.registerSystem("quiet", object())
)");
    // Two frames of 10 ms are far below the tick interval, so "tick" appears in the first frame
    // only. The system called "quiet" has no update method and is passed over.
    frames = 2;
    frameTimes = {10};
    loop->run();

    // The second frame ends in the stopper, after the engine subsystems before it.
    EXPECT_EQ(strings(order), (std::vector<std::string>{"onUpdate", "tick", "alpha", "beta", "system a",
                                                        "system b", "scene", "onUpdate", "alpha", "beta"}));
}

TEST_F(MainLoop, TickFiresFirstThenEveryThreeSeconds)
{
    script(R"(
ticks = []
frame = [0]
def onUpdate(frameTime):
    frame[0] += 1
    if vardo.game.isOnTick():
        ticks.append(frame[0])
vardo.game.onUpdate.listen(onUpdate)
vardo.game.events["tick"].listen(lambda: order.append(frame[0]))
)");
    frames = 10;
    // Frame times as each frame measures them: 0, then what the previous frame took.
    frameTimes = {1000, 1000, 999, 1, 2500, 400, 99, 5000, 10};
    // Frame 4 has reached 2999 and must not tick, frame 5 reaches exactly 3000 and does. By frame
    // 9 the sum since then is 2500 + 400 + 99 + 5000 = 7999. Frame 10 does not tick, so the excess
    // over 3000 is dropped and not carried on.
    loop->run();
    bp::list ticks = bp::extract<bp::list>(ns["ticks"]);
    std::vector<int> fired;
    for (bp::ssize_t i = 0; i < bp::len(ticks); ++i) {
        fired.push_back(bp::extract<int>(ticks[i]));
    }
    // Summed times 0 | 1000, 2000, 2999, 3000 | 5500, 5900, 5999, 10999 | 11009.
    EXPECT_THAT(fired, ElementsAre(1, 5, 9));
    EXPECT_EQ(bp::len(order), 3);
    EXPECT_FALSE(game->isOnTick());
}

TEST_F(MainLoop, StandaloneFramesArePaddedToThirteenMilliseconds)
{
    frames = 5;
    frameTimes = {5, 13, 40, 12};
    // The padding is 13 minus the measured frame time: 13 - 0 = 13, then 13 - 5 = 8. Frames of 13
    // and 40 leave nothing to pad, so no sleep is recorded for them.
    loop->run();
    // Frame times 0, 5, 13, 40, 12; the last frame ends the loop before its sleep.
    EXPECT_THAT(sleeps, ElementsAre(13u, 8u));
}

TEST_F(MainLoop, ExitNeverEndsAStandaloneLoop)
{
    script("vardo.game.onUpdate.listen(lambda frameTime: vardo.game.exit())\n");
    frames = 4;
    loop->run();
    EXPECT_EQ(stopper->updates, 4);
    // The request is remembered although the loop pays no heed to it; the stopper ended the run
    // after its 4 updates.
    EXPECT_TRUE(game->isExitRequested());
}

TEST_F(MainLoop, ScriptErrorsInSystemsTimersAndFileCallbacksAreLoggedAndTheFrameGoesOn)
{
    vd::test::TempFolder folder;
    vd::File::save("saved", vd::DataStream());
    script(R"(
game = vardo.game
class Broken:
    def update(self, frameTime):
        raise RuntimeError("broken system")
class Fine:
    def update(self, frameTime):
        order.append("fine")
game.registerSystem("a", Broken())
game.registerSystem("b", Fine())
def failing(*args):
    raise ValueError("failing callback")
game.timer.add(1, failing)
game.file.asyncRead("saved", failing, True)
)");
    vd::test::LogCapture log;
    frames = 40;
    frameTimes = {5};
    // The previous callback is copied into the lambda before being replaced, as it still has to
    // move the clock and end the loop. On frame 40 it throws, so the wait below is not reached.
    // Waiting stops as soon as the read error has been logged.
    stopper->onUpdate = [this, &log, inner = stopper->onUpdate](int frame) {
        inner(frame);
        // The read completes on its own thread; give it the time.
        if (frame < frames && log.find("Error in file read callback").empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    loop->run();

    // The last frame ends in the stopper, before the script systems.
    EXPECT_EQ(stopper->updates, 40);
    // The broken system comes first by name, yet the fine one ran in each of the 39 full frames.
    // One system's error ends neither the frame nor its own later updates.
    EXPECT_EQ(bp::len(order), 39);
    ASSERT_EQ(log.find("Error while updating system: ").size(), 39u);
    EXPECT_EQ(log.find("Error while updating system: ")[0].level, log4cplus::WARN_LOG_LEVEL);
    EXPECT_THAT(log.find("Error while updating system: ")[0].message, HasSubstr("broken system"));
    // The timer's and the read's, each logged once.
    EXPECT_EQ(log.find("failing callback").size(), 2u);
    EXPECT_EQ(log.find("Error in file read callback").size(), 1u);
}

TEST_F(MainLoop, EngineExceptionEndsTheLoopAfterExitGame)
{
    script(R"(
exits = []
vardo.game.events["exit_game"].listen(lambda: exits.append(vardo.game.isOnTick()))
)");
    // Capture starts after the script has run, so the records below come from the loop alone.
    vd::test::LogCapture log;
    frames = 2;
    loop->run();

    EXPECT_EQ(stopper->updates, 2);
    EXPECT_EQ(bp::len(ns["exits"]), 1);
    auto where = log.find("BasicException occured in ");
    ASSERT_EQ(where.size(), 1u);
    // The end of the message is the function name that stopLoop() attached to the exception.
    EXPECT_EQ(where[0].message, "BasicException occured in Stopper::update");
    EXPECT_EQ(where[0].level, log4cplus::ERROR_LOG_LEVEL);
    // The call stack comes first, in a record of its own, naming where it was thrown.
    ASSERT_GE(log.records().size(), 2u);
    EXPECT_THAT(log.records()[0].message, HasSubstr("vd::MainLoop::updateSubsystems"));
}

TEST_F(MainLoop, StandardExceptionEndsTheLoopAfterExitGame)
{
    script(R"(
exits = []
vardo.game.events["exit_game"].listen(lambda: exits.append(1))
)");
    vd::test::LogCapture log;
    // This replaces the whole callback, so the clock does not move and the loop ends in its first
    // frame.
    stopper->onUpdate = [](int) { throw std::runtime_error("out of range"); };
    loop->run();

    EXPECT_EQ(stopper->updates, 1);
    EXPECT_EQ(bp::len(ns["exits"]), 1);
    // The list has to match exactly: a standard exception gives a single record, without the call
    // stack that comes before an engine exception.
    EXPECT_THAT(log.messages(), ElementsAre("Unexpected error caught during main loop: out of range"));
}

// Errors in script systems are logged and the loop goes on, but a Python error raised from an
// engine subsystem's update is passed to the caller of run().
TEST_F(MainLoop, ScriptErrorOfAnEngineSubsystemLeavesTheLoop)
{
    stopper->onUpdate = [](int) {
        PyErr_SetString(PyExc_KeyError, "engine");
        bp::throw_error_already_set();
    };
    EXPECT_THROW(loop->run(), bp::error_already_set);
    // Catching the C++ exception does not clear Python's own error indicator. Left set, it would
    // surface in whatever Python call came next.
    PyErr_Clear();
}

TEST_F(MainLoop, ResetRaisesUnregistrationBeforeEmptyingTheRegistries)
{
    script(R"(
game = vardo.game
seen = []
game.events["unregistration"].listen(lambda: seen.append((game.getSubsystem("timer") is not None, dict(game.data))))
game.registerSystem("weather", object())
game.data["score"] = 3
data = game.data
)");
    // The listener saved a copy of the data, since reset() empties the dictionary in place. The
    // copy shows that the score was still there, and the timer still registered, when the event
    // was raised.
    game->reset();

    bp::list seen = bp::extract<bp::list>(ns["seen"]);
    ASSERT_EQ(bp::len(seen), 1);
    EXPECT_TRUE(bp::extract<bool>(seen[0][0])());
    EXPECT_EQ(bp::len(seen[0][1]), 1);
    EXPECT_TRUE(game->getSubsystems().empty());
    EXPECT_TRUE(game->getSystems().empty());
    EXPECT_EQ(bp::len(game->getData()), 0);
    // Scripts may hold on to the data dictionary, so it has to be the same object as before, only
    // empty.
    EXPECT_TRUE(game->getData().ptr() == bp::object(ns["data"]).ptr());
    // Released, not cleared.
    EXPECT_EQ(stopper->clears, 0);
}

TEST_F(MainLoop, WhatAFrameSendsLeavesWithinThatFrame)
{
    vd::test::UdpLink link(*game->getNetworkManager());
    vd::test::Peer& peer = link.connect("ann");
    // Replacing the stopper's callback means that nothing ends the loop here. The message is sent
    // in the middle of the frame, when its receiving is already done, so only a later step of the
    // same frame can send it out.
    stopper->onUpdate = [&](int) {
        vd::DataStream message(static_cast<std::uint8_t>(vd::CHAT_SYSTEM));
        message.writeString("after the frame's receive");
        game->getNetworkManager()->getServer()->send(peer.id, message, 2, vd::RELIABLE, vd::MEDIUM_PRIORITY);
    };
    ASSERT_TRUE(loop->frame(16));
    // No further frame of the host: a slow frame would otherwise hold the message back.
    EXPECT_TRUE(vd::test::pumpUntil([&] { link.pumpPeers(); }, [&] { return peer.count(vd::CHAT_SYSTEM) == 1; }, 5000));
}

TEST_F(MainLoop, CleanupOfAStandaloneProcess)
{
    auto gui = game->getGuiManager();
    game->getSceneManager()->registerScene("Test", [this](const std::string& name, boost::shared_ptr<GameManager> g) {
        return boost::make_shared<RecordingScene>(name, g, order);
    });
    game->getSceneManager()->transition("Test");
    // A weak pointer, so that the test does not itself keep the scene alive past the cleanup.
    boost::weak_ptr<vd::Scene> scene = game->getSceneManager()->getActive();

    vd::test::TempFolder folder;
    game->getFileManager()->asyncWrite("world", vd::DataStream());
    // The write was only queued, so cleanup() has to wait for it to finish before returning.
    game->cleanup();

    // The process ends next: a save queued on exit is on disk already.
    EXPECT_TRUE(boost::filesystem::exists("world"));
    // Cleanup clears the subsystems but leaves them registered, the opposite of reset(), which
    // drops them without clearing.
    EXPECT_EQ(stopper->clears, 1);
    EXPECT_EQ(game->getSubsystem("zzz"), stopper);
    EXPECT_FALSE(game->getSceneManager());
    EXPECT_TRUE(scene.expired());
    EXPECT_EQ(game->getGuiManager(), gui);
}

TEST_F(MainLoop, ReinitializeMakesTheManagersAgainAndKeepsTheLongLivedOnes)
{
    script(R"(
vardo.game.events["door"].listen(lambda: None)
vardo.game.registerSystem("weather", object())
)");
    // Holding the old objects keeps their addresses taken, so a pointer that differs after the
    // call can only mean a new object.
    auto file = game->getFileManager();
    auto content = game->getContentStash();
    auto network = game->getNetworkManager();
    auto events = game->getEvents();
    auto render = game->getRenderSystem();
    auto scenes = game->getSceneManager();
    auto entities = game->getEntityManager();
    bp::dict data = game->getData();

    game->reinitialize();

    EXPECT_EQ(game->getFileManager(), file);
    EXPECT_EQ(game->getContentStash(), content);
    EXPECT_EQ(game->getNetworkManager(), network);
    EXPECT_EQ(game->getEvents(), events);
    // The event registry is the same object but has been emptied, so listeners from before the
    // call, like the one on "door", are gone.
    EXPECT_EQ(events->size(), 0u);
    EXPECT_TRUE(game->getData().ptr() == data.ptr());
    EXPECT_NE(game->getRenderSystem(), render);
    EXPECT_NE(game->getSceneManager(), scenes);
    EXPECT_NE(game->getEntityManager(), entities);
    EXPECT_TRUE(game->getSubsystems().empty());
    EXPECT_TRUE(game->getSystems().empty());
    EXPECT_EQ(GameManager::get(), game);
}

TEST_F(MainLoop, UpdatesMayChangeTheRegistriesAndRunTheCleanup)
{
    script(R"(
game = vardo.game
class Meddler:
    def update(self, frameTime):
        game.unregisterSystem("b")
        game.unregisterSubsystem("timer")
        game.registerSystem("c", Meddler())
        if len(order) == 2:
            game.cleanup()
        order.append(frameTime)
game.registerSystem("a", Meddler())
game.registerSystem("b", Meddler())
)");
    // Each script update drops and adds entries in the registries being walked. An update that
    // finds two entries in order also runs the cleanup, and since the list only grows this happens
    // once. The remaining frames then run without a scene manager, up to the stopper's fourth
    // update.
    frames = 4;
    frameTimes = {20};
    loop->run();
    EXPECT_EQ(stopper->updates, 4);
    EXPECT_FALSE(game->getSceneManager());
}
