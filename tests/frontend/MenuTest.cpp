/*
 * Runs the menu scene against a small Python package written to a temporary folder, so each test
 * decides what the menu script contains or lacks. The fixture swaps in a fresh game, registers the
 * scene and puts the folder on Python's search path. A test then writes core.ui.menu, enters the
 * scene with transition() and steps it with update(). Results are read from the script's own
 * variables, the log and the game's subsystems.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <boost/make_shared.hpp>
#include <boost/python.hpp>

#include "support/FakeHtmlEngine.h"
#include "support/LogCapture.h"
#include "support/Python.h"
#include "support/ScopedGame.h"
#include "support/TempFolder.h"
#include "vd/core/GameManager.h"
#include "vd/core/SceneManager.h"
#include "vd/entity/EventComponent.h"
#include "vd/foundation/Locale.h"
#include "vd/frontend/Menu.h"
#include "vd/frontend/GuiManager.h"
#include "vd/render/RenderSystem.h"

namespace bp = boost::python;
using testing::HasSubstr;
using vd::GameManager;

namespace {

// A run folder whose core package has the menu module the test writes, first on the
// search path; the module's own manager comes back afterwards.
class MenuScene : public testing::Test {
protected:
    // The path entry goes in before forgetCore(), so the next import of core has no cached module
    // to return and searches the test's folder first.
    void SetUp() override
    {
        swap.emplace();
        game = swap->get();
        game->getSceneManager()->registerScene("Menu", &vd::createMenuScene);
        folder.write("mods/core/__init__.py",
                     "title = 'Core'\nauthor = 'tests'\ndescription = ''\nversion = 1\npriority = 0\n");
        folder.write("mods/core/registration.py", "def register():\n    pass\n");
        folder.write("mods/core/locale/en.locale", "locale('menu.greeting', 'Hello')\n");
        bp::import("sys").attr("path").attr("insert")(0, (folder.path() / "mods").string());
        forgetCore();
    }
    // Cached core modules must go as well as the path entry, or later tests would keep running
    // this test's script after its folder is deleted.
    void TearDown() override
    {
        bp::import("sys").attr("path").attr("remove")((folder.path() / "mods").string());
        forgetCore();
        swap.reset();
    }

    static void forgetCore()
    {
        bp::object modules = bp::import("sys").attr("modules");
        // The keys are copied into a list first, since entries are removed from the dictionary
        // during the loop.
        bp::list names = bp::list(modules.attr("keys")());
        for (bp::ssize_t i = 0; i < bp::len(names); ++i) {
            std::string name = bp::extract<std::string>(names[i]);
            // rfind with position 0 is a prefix test: core.ui.menu matches, a module named corelib
            // does not.
            if (name == "core" || name.rfind("core.", 0) == 0) {
                modules.attr("pop")(name);
            }
        }
    }

    // Declared first and therefore destroyed last, after the game that reads its files.
    vd::test::TempFolder folder;
    std::optional<vd::test::ScopedGame> swap;
    boost::shared_ptr<GameManager> game;
};

}  // namespace

TEST_F(MenuScene, CreationPreparesTheGameAndMakesTheMainMenu)
{
    folder.write("mods/core/ui/__init__.py", "");
    folder.write("mods/core/ui/menu.py", R"(
import vardo
calls = []
class MainMenu:
    def __init__(self):
        calls.append(("made", vardo.game.getSubsystem("timer") is not None))
    def register(self):
        calls.append("register")
    def update(self, frameTime):
        calls.append(("update", frameTime))
    def hide(self):
        calls.append("hide")
)");
    // Listening creates the named event, which gives the transition something to empty.
    vd::test::runScript("vardo.game.events['door'].listen(lambda: None)\n");

    game->getSceneManager()->transition("Menu");
    game->getSceneManager()->update(16);
    game->getSceneManager()->getActive()->hide();

    bp::object calls = bp::import("core.ui.menu").attr("calls");
    // The list fixes the order: construction, with the timer subsystem already there, then
    // register, then one update with the frame time passed through, then hide.
    EXPECT_EQ(bp::extract<std::string>(bp::str(calls))(),
              "[('made', True), 'register', ('update', 16), 'hide']");
    // The named events were emptied before the registration filled the registries.
    EXPECT_FALSE(game->getEvents()->has("door"));
    EXPECT_TRUE(game->getEvents()->has("unregistration"));
    EXPECT_EQ(vd::Locale::getLocale(), "en");
    EXPECT_EQ(vd::Locale::get("menu.greeting"), "Hello");
}

TEST_F(MenuScene, MissingMainMenuIsLoggedAndTheMenuStaysActive)
{
    folder.write("mods/core/ui/__init__.py", "");
    // The module itself imports, so what fails is the lookup of MainMenu and not the import.
    folder.write("mods/core/ui/menu.py", "");
    vd::test::LogCapture log;

    game->getSceneManager()->transition("Menu");
    game->getSceneManager()->update(16);

    auto failed = log.find("Failed to create menu: ");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].level, log4cplus::WARN_LOG_LEVEL);
    EXPECT_THAT(failed[0].message, HasSubstr("MainMenu"));
    EXPECT_EQ(log.find("Failed to update menu: ").size(), 1u);
    EXPECT_EQ(game->getSceneManager()->getActiveName(), "Menu");
    // The Python error is cleared once logged; left pending, it would surface in some later,
    // unrelated call.
    EXPECT_FALSE(PyErr_Occurred());
}

namespace {

// File-level variables, because probeGui is handed to Python as a plain function and cannot
// capture anything.
vd::test::FakeHtmlEngine* probedEngine = nullptr;
// Stays -1 if the script never calls the probe, which no real count can equal.
int updatesSeenByScript = -1;

void probeGui()
{
    updatesSeenByScript = probedEngine->updates;
}

}  // namespace

TEST_F(MenuScene, TheGuiIsDrawnAboveTheWorldOnceHoweverOftenTheMenuIsEntered)
{
    folder.write("mods/core/ui/__init__.py", "");
    folder.write("mods/core/ui/menu.py", R"(
class MainMenu:
    def register(self):
        pass
    def update(self, frameTime):
        pass
    def hide(self):
        pass
)");
    vd::RenderSystem& render = *game->getRenderSystem();
    // Removes whatever the new game registered, so the count below is the menu's work alone.
    render.clearRenderables();

    game->getSceneManager()->transition("Menu");
    game->getSceneManager()->update(16);
    game->getSceneManager()->transition("Menu");
    game->getSceneManager()->update(16);

    ASSERT_EQ(render.getRenderables().size(), 1u);
    EXPECT_EQ(*render.getRenderables().begin(), game->getGuiManager());
    EXPECT_EQ(game->getGuiManager()->priority, vd::Menu::GUI_PRIORITY);
    EXPECT_EQ(vd::Menu::GUI_PRIORITY, 10000u);
}

TEST_F(MenuScene, EachFrameAdvancesTheGuiBeforeTheScript)
{
    // The fake has to be installed before initialize() creates the engine; last() then returns the
    // one the GUI manager uses.
    std::shared_ptr<void> guard = vd::test::FakeHtmlEngine::install();
    game->getGuiManager()->initialize();
    probedEngine = vd::test::FakeHtmlEngine::last();
    folder.write("mods/core/ui/__init__.py", "");
    folder.write("mods/core/ui/menu.py", R"(
class MainMenu:
    def register(self):
        pass
    def update(self, frameTime):
        probe()
    def hide(self):
        pass
)");
    game->getSceneManager()->transition("Menu");
    // Added after the transition has imported the module. The script looks up probe when update
    // runs, so it is in time for the first frame.
    bp::import("core.ui.menu").attr("probe") = bp::make_function(&probeGui);
    const int before = probedEngine->updates;

    game->getSceneManager()->update(16);

    EXPECT_EQ(probedEngine->updates, before + 1);
    // The script already saw the raised count, so the GUI was advanced before it. In the opposite
    // order it would have seen the old one.
    EXPECT_EQ(updatesSeenByScript, before + 1);
    // Shuts the GUI down while guard still keeps the fake installed.
    game->getGuiManager()->shutdown();
}
