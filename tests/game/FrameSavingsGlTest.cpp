// The frame with its savings against the frame that draws everything anew: the same
// pixels in the menu, in a world of the sample by day and by night, while the view moves
// and while tiles in view are dug away, with the real core package, in a run folder of
// the test's own.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <boost/python.hpp>
#include <SFML/Graphics/Image.hpp>
#include <SFML/Graphics/RenderWindow.hpp>
#include <SFML/Graphics/Texture.hpp>

#include "support/ScopedGame.h"
#include "support/TempFolder.h"
#include "support/WindowCapture.h"
#include "support/XWindow.h"
#include "vd/characters/Player.h"
#include "vd/core/GameManager.h"
#include "vd/core/SceneManager.h"
#include "vd/entity/Entity.h"
#include "vd/foundation/ScriptError.h"
#include "vd/frontend/Gameplay.h"
#include "vd/frontend/GuiManager.h"
#include "vd/frontend/Menu.h"
#include "vd/frontend/View.h"
#include "vd/game/MainLoop.h"
#include "vd/network/NetworkManager.h"
#include "vd/render/RenderSystem.h"
#include "vd/terrain/LayerManager.h"
#include "vd/terrain/TileLayer.h"
#include "vd/world/Realm.h"
#include "vd/world/World.h"

namespace bp = boost::python;
namespace fs = boost::filesystem;

namespace {

using namespace vd;

constexpr std::uint32_t CAPTURE_PRIORITY = 0xFFFFFFFFu;

// Where two pictures differ: the count of pixels and the first of them.
std::string difference(const sf::Image& a, const sf::Image& b)
{
    if (a.getSize() != b.getSize()) {
        return "sizes differ";
    }
    std::size_t count = 0;
    std::ostringstream first;
    for (unsigned y = 0; y < a.getSize().y; ++y) {
        for (unsigned x = 0; x < a.getSize().x; ++x) {
            const sf::Color p = a.getPixel(x, y);
            const sf::Color q = b.getPixel(x, y);
            if (p != q && count++ == 0) {
                first << " first at (" << x << ", " << y << "): " << int(p.r) << "," << int(p.g) << "," << int(p.b)
                      << "," << int(p.a) << " against " << int(q.r) << "," << int(q.g) << "," << int(q.b) << ","
                      << int(q.a);
            }
        }
    }
    return count == 0 ? std::string() : std::to_string(count) + " pixels differ;" + first.str();
}

class FrameSavingsGlTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(test::holdDisplay());
        fs::create_directories(run.path() / "mods");
        placeCorePackage();
        bp::import("sys").attr("path").attr("insert")(0, (run.path() / "mods").string());
        NetworkManager::setStandalone(false);
        scoped = std::make_unique<test::ScopedGame>();
        game = scoped->get();
        game->getSceneManager()->registerScene(States::GAMEPLAY, &createGameplayScene);
        game->getSceneManager()->registerScene(States::MENU, &createMenuScene);
        game->getSceneManager()->transition(States::MENU);
        render = game->getRenderSystem();
        render->getWindow()->setFramerateLimit(0);
        capture->window = render->getWindow();
        loop = std::make_unique<MainLoop>(game);
    }
    void TearDown() override
    {
        RenderSystem::setFrameSavings(true);
        boost::shared_ptr<World> world = World::get();
        if (world) {
            bp::exec("from vardo.world import World\nWorld.reset()\n", bp::import("__main__").attr("__dict__"));
        }
        loop.reset();
        if (game) {
            game->cleanup();
        }
        NetworkManager::setStandalone(true);
        scoped.reset();
        bp::import("sys").attr("path").attr("remove")((run.path() / "mods").string());
    }

    // The real core package; a fixture of modded shaders replaces it.
    virtual void placeCorePackage()
    {
        fs::create_directory_symlink(fs::path(VD_SOURCE_DIR) / "mods" / "core", run.path() / "mods" / "core");
    }

    template <class Done>
    bool framesUntil(Done done, std::chrono::seconds limit)
    {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) {
                return false;
            }
            loop->frame(16);
        }
        return true;
    }

    void frames(int count)
    {
        for (int i = 0; i < count; ++i) {
            loop->frame(16);
        }
    }

    sf::Image frameWith(bool savings)
    {
        RenderSystem::setFrameSavings(savings);
        render->addRenderable(capture, CAPTURE_PRIORITY);
        render->renderFrame();
        render->removeRenderable(capture);
        RenderSystem::setFrameSavings(true);
        return capture->image;
    }

    // A frame after others that drew the same (what the savings keep is then reused:
    // the background at once, the lit scene from the third), and the same state drawn
    // without the savings.
    void expectSameFrame(const std::string& where)
    {
        frameWith(true);
        frameWith(true);
        const sf::Image saved = frameWith(true);
        const sf::Image full = frameWith(false);
        EXPECT_EQ(difference(saved, full), "") << where;
    }

    // What the X server shows after frames with the savings (from the second on, a
    // frame that would draw as before is put back from a copy of the first) and after a
    // frame drawn anew, without the capture, which draws nothing but is drawn each frame.
    void expectSameShown(const std::string& where)
    {
        const unsigned long window = render->getWindow()->getSystemHandle();
        const sf::Vector2u size = render->getWindow()->getSize();
        auto shown = [&](bool savings) {
            RenderSystem::setFrameSavings(savings);
            for (int i = 0; i < 3; ++i) {
                render->renderFrame();
            }
            RenderSystem::setFrameSavings(true);
            // The driver hands the frame to the X server on a connection of its own.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            return test::shownPixels(window, size.x, size.y);
        };
        const std::vector<std::uint32_t> saved = shown(true);
        const std::vector<std::uint32_t> full = shown(false);
        ASSERT_EQ(saved.size(), static_cast<std::size_t>(size.x) * size.y) << where;
        ASSERT_EQ(full.size(), saved.size()) << where;
        std::size_t differing = 0;
        for (std::size_t i = 0; i < saved.size(); ++i) {
            differing += saved[i] != full[i] ? 1 : 0;
        }
        EXPECT_EQ(differing, 0u) << where;
    }

    bool enterWorld()
    {
        // A port of this process's own: other tests may host at the same time.
        const std::string port = std::to_string(23000 + getpid() % 1000);
        bp::exec(("from core import session\nsession.create_world('Savings', 'Saver', " + port + ", '')\n").c_str(),
                 bp::import("__main__").attr("__dict__"));
        auto landed = [] {
            boost::shared_ptr<World> world = World::get();
            return world && world->getPlayer() && world->getPlayer()->entity;
        };
        if (!framesUntil(landed, std::chrono::seconds(60))) {
            return false;
        }
        // The toolbar's pages load and the player lands.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (std::chrono::steady_clock::now() < until) {
            loop->frame(16);
        }
        return true;
    }

    void setHour(int hour)
    {
        bp::exec(("from vardo.world import World\nWorld.get().time.hours.set(" + std::to_string(hour) +
                  ")\nWorld.get().time.minutes.set(0)\n")
                     .c_str(),
                 bp::import("__main__").attr("__dict__"));
        // The daylight system takes the new level.
        frames(3);
    }

    test::TempFolder run;
    std::unique_ptr<test::ScopedGame> scoped;
    boost::shared_ptr<GameManager> game;
    boost::shared_ptr<RenderSystem> render;
    boost::shared_ptr<test::WindowCapture> capture = boost::make_shared<test::WindowCapture>();
    std::unique_ptr<MainLoop> loop;
};

TEST_F(FrameSavingsGlTest, TheMenuAWorldByDayAndByNightAndDiggingDrawAsTheFullFrame)
{
    auto menuLoaded = [&] {
        boost::shared_ptr<View> view = game->getGuiManager()->getView("menu");
        return view && view->isLoaded();
    };
    ASSERT_TRUE(framesUntil(menuLoaded, std::chrono::seconds(30)));
    frames(10);
    expectSameFrame("the menu");
    expectSameShown("the menu");

    ASSERT_TRUE(enterWorld());
    setHour(12);
    expectSameFrame("a world by day");
    expectSameShown("a world by day");
    // Frames with the savings keep the day's sky; the night's must replace it.
    frames(3);
    setHour(23);
    expectSameFrame("a world by night");

    // The view moves between two frames with the savings, both ways and by parts of a
    // pixel: the background, the light and the lit scene kept from the first must not
    // be shown in the second.
    boost::shared_ptr<World> world = World::get();
    boost::shared_ptr<Realm> realm = world->getRealm();
    for (float dx : {24.0f, -40.0f, 0.5f, 0.0f, -16.0f}) {
        frameWith(true);
        frameWith(true);
        realm->moveCamera(Vector(dx, dx == 0.0f ? 8.0f : 0.0f), 0.0f);
        const sf::Image saved = frameWith(true);
        const sf::Image full = frameWith(false);
        EXPECT_EQ(difference(saved, full), "") << "after the view moved by " << dx;
    }
    // The player moves while the camera and the light stay: the lit scene kept from the
    // frames before must not be shown.
    boost::shared_ptr<Entity> player = world->getPlayer()->entity;
    for (float dx : {6.0f, -6.0f}) {
        frameWith(true);
        frameWith(true);
        frameWith(true);
        const Vector at = player->getPosition();
        player->setPosition(Vector(at.x + dx, at.y));
        render->update(0);
        const sf::Image saved = frameWith(true);
        const sf::Image full = frameWith(false);
        EXPECT_EQ(difference(saved, full), "") << "after the player moved by " << dx;
    }
    // The player walks, the camera following it frame by frame.
    for (int step = 0; step < 6; ++step) {
        const Vector at = player->getPosition();
        player->setPosition(Vector(at.x + (step < 3 ? 12.0f : -12.0f), at.y));
        loop->frame(16);
        const sf::Image saved = frameWith(true);
        const sf::Image full = frameWith(false);
        EXPECT_EQ(difference(saved, full), "") << "walking, step " << step;
    }
    expectSameFrame("after walking");

    // Digging: the ground under and beside the player goes, one tile a frame, and each
    // first frame after a change is compared.
    boost::shared_ptr<TileLayer> ground = world->getRealm()->getLayers()->getTileLayer(LayerType::Ground);
    const Vector at = world->getPlayer()->entity->getPosition();
    int dug = 0;
    for (int dx = -3; dx <= 3; ++dx) {
        for (int dy = 2; dy <= 4; ++dy) {
            const TilePosition tile = ground->getTilePosition(Vector(at.x + 16.0f * dx, at.y + 16.0f * dy));
            if (ground->isEmpty(tile)) {
                continue;
            }
            ground->setTile(tile, 0);
            ++dug;
            const sf::Image saved = frameWith(true);
            const sf::Image full = frameWith(false);
            EXPECT_EQ(difference(saved, full), "") << "after digging at " << dx << ", " << dy;
            loop->frame(16);
        }
    }
    EXPECT_GT(dug, 0);
    expectSameFrame("after digging, by night");
}

// The core package with a mod's shaders: a background shader darkened by a parameter its
// script sets, both it and the lighting shader half transparent, so that the lit scene
// shows what lies under it on the window.
class ModShadersFrameSavingsGlTest : public FrameSavingsGlTest {
protected:
    void placeCorePackage() override
    {
        const fs::path source = fs::path(VD_SOURCE_DIR) / "mods" / "core";
        const fs::path core = run.path() / "mods" / "core";
        fs::create_directories(core / "shader");
        for (const fs::directory_entry& entry : fs::directory_iterator(source)) {
            if (entry.path().filename() != "shader") {
                fs::create_symlink(entry.path(), core / entry.path().filename());
            }
        }
        fs::create_symlink(source / "shader" / "hsv.frag", core / "shader" / "hsv.frag");
        fs::create_symlink(source / "shader" / "tile.frag", core / "shader" / "tile.frag");
        run.write("mods/core/shader/bg.frag",
                  "uniform sampler2D texture;\n"
                  "uniform float shade;\n"
                  "void main()\n"
                  "{\n"
                  "    gl_FragColor = gl_Color * texture2D(texture, gl_TexCoord[0].xy) * vec4(shade, shade, shade, 0.5);\n"
                  "}\n");
        std::ifstream lighting((source / "shader" / "lighting.frag").string());
        std::string program((std::istreambuf_iterator<char>(lighting)), std::istreambuf_iterator<char>());
        const std::string opaque = "gl_FragColor = vec4(color, 1.0);";
        const std::size_t at = program.find(opaque);
        ASSERT_NE(at, std::string::npos);
        program.replace(at, opaque.size(), "gl_FragColor = vec4(color, 0.5);");
        run.write("mods/core/shader/lighting.frag", program);
    }

    void setShade(double shade)
    {
        try {
            bp::exec(("import vardo\nvardo.game.render.getShader('mods/core/shader/bg.frag').setParameter('shade', " +
                      std::to_string(shade) + ")\n")
                         .c_str(),
                     bp::import("__main__").attr("__dict__"));
        } catch (const bp::error_already_set&) {
            FAIL() << getPythonError();
        }
    }
};

TEST_F(ModShadersFrameSavingsGlTest, AnAnimatedBackgroundAndATranslucentLightingDrawAsTheFullFrame)
{
    ASSERT_TRUE(enterWorld());
    setHour(12);
    // The script changes the parameter between two frames with the savings: the second
    // must not show the background kept from the first.
    for (double shade : {0.25, 0.5, 1.0}) {
        setShade(shade);
        frameWith(true);
        setShade(shade - 0.125);
        const sf::Image saved = frameWith(true);
        const sf::Image full = frameWith(false);
        EXPECT_EQ(difference(saved, full), "") << "with the background shaded " << shade - 0.125;
    }
    // A parameter left alone: the lit scene, half transparent, still blends over the
    // background as the full frame blends it.
    expectSameFrame("a translucent lighting");
}

}  // namespace
