/*
 * Runs the main loop against a real window and checks the two ways it ends here: a close request
 * to the window, and a call to exit. Since run() blocks until the loop is over, each test acts
 * from inside it, through a hook subsystem that calls the test's function at every update.
 * Meanwhile the scene records the types of the events it is handed and a script listener counts
 * exit_game, and both are read after run() returns.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/python.hpp>
#include <SFML/Graphics/RenderWindow.hpp>
#include <SFML/Window/Event.hpp>

#include "support/Python.h"
#include "support/ScopedGame.h"
#include "support/XWindow.h"
#include "vd/core/GameManager.h"
#include "vd/core/SceneManager.h"
#include "vd/core/Subsystem.h"
#include "vd/game/MainLoop.h"
#include "vd/network/NetworkManager.h"
#include "vd/render/RenderSystem.h"

namespace bp = boost::python;
using vd::GameManager;

namespace {

// Runs a function at each update, with the frame's number.
class FrameHook : public vd::Subsystem {
public:
    // The first frame is number 1. Set onFrame before the loop runs, since calling an empty
    // std::function throws.
    void update(std::uint32_t) override { onFrame(++frames); }

    int frames = 0;
    std::function<void(int)> onFrame;
};

class EventScene : public vd::Scene {
public:
    using Scene::Scene;
    void handleEvent(const sf::Event& event) override { events.push_back(event.type); }

    std::vector<sf::Event::EventType> events;
};

// A manager with a window, its own scene and a hook in every frame; the module's own
// manager is restored after.
class WindowedLoop : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(vd::test::holdDisplay());
        vd::NetworkManager::setStandalone(false);
        swap.emplace();
        game = swap->get();
        loop.emplace(game);
        game->registerCoreSubsystems();
        game->registerSubsystem(hook, "hook");
        game->getSceneManager()->registerScene("Test", [this](const std::string& name, boost::shared_ptr<GameManager> g) {
            scene = boost::make_shared<EventScene>(name, g);
            return scene;
        });
        game->getSceneManager()->transition("Test");
        // The script's list is kept as a Python object, so its length after the run is the number
        // of times exit_game fired.
        exits = vd::test::runScript(R"(
exits = []
vardo.game.events["exit_game"].listen(lambda: exits.append(1))
)")["exits"];
        window = game->getRenderSystem()->getWindow();
    }
    void TearDown() override
    {
        // TearDown also runs when an assertion stopped SetUp early, and then there is no window
        // yet.
        if (window) {
            window->close();
        }
        vd::NetworkManager::setStandalone(true);
        swap.reset();
    }

    // Ends a loop that runs away instead of hanging the suite.
    void guard(int frame)
    {
        if (frame > 2000) {
            BOOST_THROW_EXCEPTION(vd::BasicException() << boost::errinfo_api_function("test guard"));
        }
    }

    std::optional<vd::test::ScopedGame> swap;
    std::optional<vd::MainLoop> loop;
    boost::shared_ptr<GameManager> game;
    boost::shared_ptr<FrameHook> hook = boost::make_shared<FrameHook>();
    boost::shared_ptr<EventScene> scene;
    boost::shared_ptr<sf::RenderWindow> window;
    bp::object exits;
};

}  // namespace

TEST_F(WindowedLoop, ClosingTheWindowEndsTheLoop)
{
    ASSERT_TRUE(window);
    hook->onFrame = [this](int frame) {
        guard(frame);
        if (frame == 3) {
            // A failed ASSERT here leaves only the lambda, not the test; the loop would go on
            // until guard throws after frame 2000.
            ASSERT_TRUE(vd::test::requestClose(window->getSystemHandle()));
        }
    };
    loop->run();

    EXPECT_LT(hook->frames, 2000);
    EXPECT_EQ(bp::len(exits), 1);
    EXPECT_FALSE(window->isOpen());
    // The loop keeps the close to itself: the scene may have seen other events, but not this one.
    for (auto type : scene->events) {
        EXPECT_NE(type, sf::Event::Closed);
    }
}

TEST_F(WindowedLoop, ExitTakesEffectAtTheNextWindowEvent)
{
    ASSERT_TRUE(window);
    std::size_t eventsBeforeExit = 0;
    hook->onFrame = [&](int frame) {
        guard(frame);
        if (frame == 3) {
            game->exit();
        }
        if (frame == 10) {
            // No event yet, so the loop still runs; a resize brings one.
            eventsBeforeExit = scene->events.size();
            window->setSize(sf::Vector2u(640, 480));
        }
    };
    loop->run();

    // Exit was asked for at frame 3, so reaching frame 10 shows that the request alone does not
    // stop the loop.
    EXPECT_GE(hook->frames, 10);
    EXPECT_LT(hook->frames, 2000);
    EXPECT_EQ(bp::len(exits), 1);
    EXPECT_FALSE(window->isOpen());
    // The event that ended the loop never reached the scene.
    EXPECT_EQ(scene->events.size(), eventsBeforeExit);
}
