/*
 * Follows the gameplay scene through its life: creation, waiting for the world, the first loaded
 * frame, play and leaving. A stub replaces the script user interface and records the calls it
 * gets, so a test can compare the whole sequence as text. Until the world is marked loaded,
 * updates neither set up the player nor draw; the next update then initializes the interface and
 * registers the drawing, which hide() takes away again. Errors raised by scripts must end up in
 * the log and not stop the scene.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/python.hpp>
#include <boost/weak_ptr.hpp>
#include <SFML/Window/Event.hpp>

#include "frontend/GameplayUiStub.h"
#include "support/LogCapture.h"
#include "support/Python.h"
#include "support/ScopedGame.h"
#include "vd/characters/Player.h"
#include "vd/frontend/GuiManager.h"
#include "vd/frontend/Overlay.h"
#include "vd/render/RenderSystem.h"
#include "vd/world/World.h"
#include "world/WorldFixture.h"
#include "vd/core/GameManager.h"
#include "vd/foundation/ScriptError.h"
#include "vd/frontend/Gameplay.h"
#include "vd/render/DebugDrawSystem.h"

namespace bp = boost::python;

namespace {

TEST(GameplayTest, CreatingTheSceneRegistersItsDebugDrawingForScripts)
{
    vd::test::ScopedGame game;
    boost::shared_ptr<vd::Scene> scene = vd::createGameplayScene("Gameplay", game.get());
    // Checked before create() as well, to show that building the scene alone registers nothing.
    EXPECT_FALSE(game.get()->hasSystem("debugRender"));
    scene->create();
    ASSERT_TRUE(game.get()->hasSystem("debugRender"));
    bp::extract<boost::shared_ptr<vd::DebugDrawSystem>> debug(game.get()->getSystem("debugRender"));
    ASSERT_TRUE(debug.check());
    // Scripts must get the scene's own object and not a copy, or switching it on from a script
    // would not affect what the scene draws.
    EXPECT_EQ(debug(), static_cast<vd::Gameplay&>(*scene).getDebugDraw());
    EXPECT_FALSE(debug()->enabled);
}

}  // namespace

namespace {

// A loaded world whose local player the scene plays, and a script user interface that
// records what the scene asks of it.
class PlayedWorld : public vd::test::WorldFixture {
protected:
    void SetUp() override
    {
        WorldFixture::SetUp();
        world = vd::World::create(game, "played", vd::TileVector(256, 64));
        world->player = boost::make_shared<vd::Player>();
        render = game->getRenderSystem();
        // Starts from an empty list, so that priorities() shows just what the scene and the test
        // add.
        render->clearRenderables();
        // Counted before the scene exists, since others may listen already; the tests compare
        // against this number.
        resizeListeners = render->getOnResize().size();
        // The stub goes in before the scene is created, and tearDown() releases the two in the
        // opposite order.
        ui = std::make_unique<vd::test::GameplayUiStub>();
        scene = vd::createGameplayScene("Gameplay", game);
        scene->create();
        scene->show();
    }
    void TearDown() override
    {
        // A Python error raised during the cleanup becomes a test failure with the script's own
        // message, instead of leaving TearDown as an exception without text.
        try { tearDown(); } catch (const bp::error_already_set&) { ADD_FAILURE() << vd::getPythonError(); }
    }
    void tearDown()
    {
        scene.reset();
        ui.reset();
        render->clearRenderables();
        WorldFixture::TearDown();
    }

    static std::string calls() { return vd::test::GameplayUiStub::calls(); }

    // Keeps the order of the render system's list, so a comparison covers what is registered as
    // well as what is drawn over what.
    std::vector<std::uint32_t> priorities() const
    {
        std::vector<std::uint32_t> found;
        for (const auto& renderable : render->getRenderables()) {
            found.push_back(renderable->priority);
        }
        return found;
    }

    // Needs a live scene: after scene.reset() there is nothing to dereference.
    vd::Gameplay& gameplay() const { return static_cast<vd::Gameplay&>(*scene); }

    boost::shared_ptr<vd::World> world;
    boost::shared_ptr<vd::RenderSystem> render;
    std::size_t resizeListeners = 0;
    boost::shared_ptr<vd::Scene> scene;
    std::unique_ptr<vd::test::GameplayUiStub> ui;
};

// Stands for a layer of the world: not the scene's to take away.
class Layer : public vd::Renderable {
public:
    void render(boost::shared_ptr<sf::RenderTarget>) override {}
};

}  // namespace

TEST_F(PlayedWorld, BeforeTheWorldIsLoadedOnlyTheWorldRuns)
{
    scene->update(16);
    scene->update(16);
    EXPECT_TRUE(render->getRenderables().empty());
    EXPECT_FALSE(gameplay().getPlayer());
    // Not even 'initialize' is recorded, so the script side stays untouched until the world is
    // there.
    EXPECT_EQ(calls(), "[]");
}

TEST_F(PlayedWorld, TheFirstLoadedFrameSetsUpPlayingOnce)
{
    world->setLoaded(true);
    scene->update(16);
    // The different frame times tell the two updates apart in the record; 'initialize' must not
    // come a second time.
    scene->update(20);

    EXPECT_EQ(calls(), "['initialize', ('update', 16), ('update', 20)]");
    EXPECT_EQ(gameplay().getPlayer(), world->player);
    // The scene, the GUI over it and the held item over the GUI.
    EXPECT_EQ(priorities(), (std::vector<std::uint32_t>{5000, 10000, 10100}));
    auto drawn = render->getRenderables().begin();
    // The list holds Renderable pointers, and that part of the scene need not lie at the address
    // of the whole object, so the cast comes before the comparison.
    EXPECT_EQ(drawn->get(), static_cast<vd::Renderable*>(&gameplay()));
    EXPECT_EQ(*++drawn, game->getGuiManager());
    EXPECT_EQ(*++drawn, gameplay().getOverlay());
    EXPECT_EQ(render->getOnResize().size(), resizeListeners + 1);
}

TEST_F(PlayedWorld, LeavingTheWorldTakesTheScenesDrawingAway)
{
    auto layer = boost::make_shared<Layer>();
    // Registered by the test and not by the scene, so hide() must leave it in place.
    render->addRenderable(layer, 400);
    world->setLoaded(true);
    scene->update(16);

    scene->hide();
    // The GUI stays for the next scene; the world's own layers are not the scene's.
    EXPECT_EQ(priorities(), (std::vector<std::uint32_t>{400, 10000}));
    EXPECT_EQ(render->getOnResize().size(), resizeListeners);

    // Nothing holds the left scene any more; its end leaves the others drawn.
    boost::weak_ptr<vd::Scene> left = scene;
    scene.reset();
    // The test held the last reference, so neither the render system nor the resize event still
    // keeps the scene alive.
    EXPECT_TRUE(left.expired());
    EXPECT_EQ(priorities(), (std::vector<std::uint32_t>{400, 10000}));
}

TEST_F(PlayedWorld, AFailingScriptUpdateIsLoggedEachFrameAndPlayGoesOn)
{
    // Replaces the method on the class before the first loaded frame. The recording version is
    // gone with it, which is why only 'initialize' appears in the calls at the end.
    vd::test::runScript(R"(
import sys
def broken(self, frameTime):
    raise RuntimeError('no toolbar')
sys.modules['core.ui.gameplay'].GameplayUi.update = broken
)");
    vd::test::LogCapture log;
    world->setLoaded(true);
    scene->update(16);
    scene->update(16);
    // Without a render of its own the script interface is never asked to draw.
    gameplay().render(nullptr);

    auto failed = log.find("Error attempting to update gameplay");
    // One record for each of the two frames: the first failure neither silences the second nor
    // stops the updates.
    ASSERT_EQ(failed.size(), 2u);
    EXPECT_THAT(failed[0].message, testing::HasSubstr("no toolbar"));
    EXPECT_TRUE(log.find("Failed to render gameplay").empty());
    EXPECT_EQ(calls(), "['initialize']");
}

TEST_F(PlayedWorld, WindowEventsReachTheScriptOnlyWhilePlayingWithFocus)
{
    // The handler records the event before it raises, so a failing call still shows in the list.
    // The update method is replaced by one that records nothing, which leaves only 'initialize'
    // and the events to compare.
    vd::test::runScript(R"(
import sys
def handle(self, event):
    calls.append(('event', event.type.name))
    if event.type.name == 'LostFocus':
        raise RuntimeError('bad event')
ui = sys.modules['core.ui.gameplay']
ui.GameplayUi.handleEvent = handle
ui.GameplayUi.update = lambda self, frameTime: None
calls = ui.calls
)");
    sf::Event event;
    event.type = sf::Event::LostFocus;
    // LostFocus is sent three times: before play, without focus and with focus. Only the last may
    // reach the script, so it appears once in the calls.
    scene->handleEvent(event);  // not playing yet
    world->setLoaded(true);
    scene->update(16);

    game->setFocus(false);
    scene->handleEvent(event);
    game->setFocus(true);
    vd::test::LogCapture log;
    scene->handleEvent(event);
    // Sent after the handler has failed once, to show that later events are still delivered.
    event.type = sf::Event::GainedFocus;
    scene->handleEvent(event);

    EXPECT_EQ(calls(), "['initialize', ('event', 'LostFocus'), ('event', 'GainedFocus')]");
    auto failed = log.find("Error attempting to handleEvent in gameplay");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_THAT(failed[0].message, testing::HasSubstr("bad event"));
    game->setFocus(true);
}
