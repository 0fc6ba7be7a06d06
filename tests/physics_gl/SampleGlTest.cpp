// The sample's world drawn: the core package's character against a wall and its ground
// by day and by night, in a window on the test display.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <boost/python.hpp>
#include <SFML/Graphics/Image.hpp>
#include <SFML/Graphics/RenderTexture.hpp>
#include <SFML/Graphics/RenderWindow.hpp>

#include "support/Python.h"
#include "support/ScopedGame.h"
#include "support/TempFolder.h"
#include "support/XWindow.h"
#include "vd/core/GameManager.h"
#include "vd/entity/Entity.h"
#include "vd/foundation/FileManager.h"
#include "vd/network/NetworkManager.h"
#include "vd/physics/LightHandler.h"
#include "vd/physics/PhysicsComponent.h"
#include "vd/render/RenderComponent.h"
#include "vd/render/RenderSystem.h"
#include "vd/world/Realm.h"
#include "vd/world/World.h"

namespace bp = boost::python;
namespace fs = boost::filesystem;

namespace vd::test {
namespace {

// A new world of the core package, played as the package's own scripts play it.
const char* SCENE = R"(
import vardo
from vardo.util import TileVector, Vector
from vardo.world import World
from vardo.world.realm import Layer
from core import generator, host
from core.input import LEFT, RIGHT, InputState, walk

host.expect_new_world("Lit")
try:
    world = World.create(vardo.game, "Lit", TileVector(512, 256))
finally:
    host.forget_new_world("Lit")
realm = world.realm
surface = generator.surface_row(realm)
# Tiles of the walls: four rows over the surface.
WALL_ROWS = 4


def player():
    made = vardo.Player()
    made.info.name = "Ann"
    made.info.body = "adventurer"
    made.setup(contentStash=vardo.game.content, entityManager=vardo.game.entity, entityId=0)
    world.players.append(made)
    world.move(player=made, realm=realm)
    return made.entity


def wall(column):
    ground = realm.layers[Layer.Ground]
    dirt = vardo.game.content.get("dirt").getId()
    for row in range(surface - WALL_ROWS, surface):
        assert realm.layers.setTile(Layer.Ground, ground.getTilePosition(TileVector(column, row)), dirt, True)


def walk_into(entity, flags, steps=120):
    physics = entity.get("physics")
    for _ in range(steps):
        walk(physics, InputState(flags))
        realm.physics.update(15)
    walk(physics, InputState())


def clock(hours):
    world.time.hours.set(hours)
    world.time.minutes.set(0)
)";

class SampleGlTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(holdDisplay());
        NetworkManager::setStandalone(false);
        swap.emplace();
        game = swap->get();
        window = game->getRenderSystem()->getWindow();
        ASSERT_TRUE(window);
        folder.emplace();
        const fs::path source = fs::path(VD_TEST_DATA_DIR).parent_path().parent_path();
        fs::create_directories("mods");
        fs::create_directory_symlink(source / "mods" / "core", "mods/core");
        modules = (folder->path() / "mods").string();
        bp::import("sys").attr("path").attr("insert")(0, modules);
        game->getNetworkManager()->setupPassthrough();
        scene = runScript(SCENE);
        realm = bp::extract<boost::shared_ptr<Realm>>(scene["realm"]);
        surface = bp::extract<int>(scene["surface"]);
    }

    void TearDown() override
    {
        realm.reset();
        scene = bp::dict();
        if (World::get()) {
            World::reset();
        }
        game->getNetworkManager()->reset();
        game->getFileManager()->flush();
        bp::import("sys").attr("path").attr("remove")(modules);
        // The package's modules go with its folder.
        bp::exec("import sys\nfor name in [n for n in sys.modules if n == 'core' or n.startswith('core.')]:\n"
                 "    del sys.modules[name]\n",
                 bp::import("__main__").attr("__dict__"));
        folder.reset();
        if (window) {
            window->close();
        }
        NetworkManager::setStandalone(true);
        swap.reset();
    }

    // One frame of the script systems, as the main loop runs them.
    void updateSystems()
    {
        for (const auto& [name, system] : game->getSystems()) {
            if (PyObject_HasAttrString(system.ptr(), "update")) {
                system.attr("update")(16);
            }
        }
    }

    // The entity's picture alone, drawn over nothing around the point.
    static sf::Image drawEntity(const boost::shared_ptr<Entity>& entity, sf::Vector2f center)
    {
        auto target = boost::make_shared<sf::RenderTexture>();
        EXPECT_TRUE(target->create(SIDE, SIDE));
        target->setView(sf::View(center, sf::Vector2f(SIDE, SIDE)));
        target->clear(sf::Color::Transparent);
        entity->getRender()->render(target);
        target->display();
        return target->getTexture().copyToImage();
    }

    // The realm's light over a white world, with the view's centre at the point.
    sf::Image drawLight(sf::Vector2f center)
    {
        boost::shared_ptr<LightHandler> light = realm->getLighting();
        light->getView().setSize(1280, 800);
        light->getView().setCenter(center);
        auto target = boost::make_shared<sf::RenderTexture>();
        EXPECT_TRUE(target->create(1280, 800));
        target->setView(light->getView());
        target->clear(sf::Color::White);
        light->render(target);
        target->display();
        return target->getTexture().copyToImage();
    }

    static constexpr unsigned SIDE = 256;

    std::optional<ScopedGame> swap;
    boost::shared_ptr<GameManager> game;
    boost::shared_ptr<sf::RenderWindow> window;
    std::optional<TempFolder> folder;
    std::string modules;
    bp::dict scene;
    boost::shared_ptr<Realm> realm;
    int surface = 0;
};

// The drawn pixels of a picture drawn around a point, in world pixels.
struct Drawn {
    int left = 0;
    int top = 0;
    int right = 0;   // past the last column
    int bottom = 0;  // past the last row
    std::vector<sf::Vector2i> pixels;
};

Drawn drawnPixels(const sf::Image& image, sf::Vector2f center)
{
    const int originX = static_cast<int>(center.x) - static_cast<int>(image.getSize().x / 2);
    const int originY = static_cast<int>(center.y) - static_cast<int>(image.getSize().y / 2);
    Drawn drawn{1 << 30, 1 << 30, -(1 << 30), -(1 << 30), {}};
    for (unsigned y = 0; y < image.getSize().y; ++y) {
        for (unsigned x = 0; x < image.getSize().x; ++x) {
            if (image.getPixel(x, y).a == 0) {
                continue;
            }
            const sf::Vector2i at(originX + static_cast<int>(x), originY + static_cast<int>(y));
            drawn.pixels.push_back(at);
            drawn.left = std::min(drawn.left, at.x);
            drawn.top = std::min(drawn.top, at.y);
            drawn.right = std::max(drawn.right, at.x + 1);
            drawn.bottom = std::max(drawn.bottom, at.y + 1);
        }
    }
    return drawn;
}

TEST_F(SampleGlTest, TheCharacterIsDrawnOverItsBodyFacingEitherWayAgainstAWall)
{
    // A wall left of the player and one right of it, 12 tiles apart.
    const int leftWall = 100;
    const int rightWall = 112;
    scene["wall"](leftWall);
    scene["wall"](rightWall);
    boost::shared_ptr<Entity> entity = bp::extract<boost::shared_ptr<Entity>>(scene["player"]());
    boost::shared_ptr<PhysicsComponent> body = entity->getComponent<PhysicsComponent>();
    ASSERT_TRUE(body);
    // Standing on the surface between the walls.
    entity->setPosition(Vector(106 * 16.0f, surface * 16.0f - 32.0f));
    const int wallTop = (surface - 4) * 16;

    struct Case {
        const char* facing;
        int flags;
        int wall;
        bool flipped;
    };
    const int left = bp::extract<int>(scene["LEFT"]);
    const int right = bp::extract<int>(scene["RIGHT"]);
    std::vector<sf::Vector2i> offsets;
    for (const Case& c : {Case{"left", left, leftWall, true}, Case{"right", right, rightWall, false},
                          Case{"left again", left, leftWall, true}}) {
        SCOPED_TRACE(c.facing);
        scene["walk_into"](entity, c.flags);
        ASSERT_EQ(entity->getRender()->getFlipX(), c.flipped);
        const Rect world = body->getWorldBody();
        // Against the wall: the body touches the wall's side.
        if (c.flipped) {
            ASSERT_FLOAT_EQ(world.left, (c.wall + 1) * 16.0f);
        } else {
            ASSERT_FLOAT_EQ(world.left + world.width, c.wall * 16.0f);
        }
        const sf::Vector2f center(world.left + world.width / 2, world.top + world.height / 2);
        const Drawn drawn = drawnPixels(drawEntity(entity, center), center);
        ASSERT_FALSE(drawn.pixels.empty());
        // The sprite is 16 x 32 and the figure in it covers the body's 12 x 30.
        EXPECT_EQ(drawn.right - drawn.left, 12);
        EXPECT_EQ(drawn.bottom - drawn.top, 30);
        offsets.emplace_back(drawn.left - static_cast<int>(world.left), drawn.top - static_cast<int>(world.top));
        const int inside = static_cast<int>(std::count_if(drawn.pixels.begin(), drawn.pixels.end(), [&](sf::Vector2i p) {
            return p.x >= c.wall * 16 && p.x < c.wall * 16 + 16 && p.y >= wallTop && p.y < surface * 16;
        }));
        EXPECT_EQ(inside, 0) << "pixels drawn inside the wall";
    }
    ASSERT_EQ(offsets.size(), 3u);
    EXPECT_EQ(offsets[0], offsets[1]);
    EXPECT_EQ(offsets[1], offsets[2]);
    EXPECT_EQ(offsets[0], sf::Vector2i(0, 0));
}

TEST_F(SampleGlTest, NightDarkensTheGroundAndDayBringsTheLightBack)
{
    // The top quarter of a surface tile, away from everything else.
    const float column = 300;
    const sf::Vector2f center(column * 16, surface * 16.0f);
    const auto ground = [&](int hours) {
        scene["clock"](hours);
        updateSystems();
        // The view's centre is the middle of the image: (640, 400).
        return static_cast<int>(drawLight(center).getPixel(640 + 4, 400 + 4).r);
    };
    const int day = ground(10);
    const int night = ground(22);
    const int nextDay = ground(10);
    // Open air is at level 0 by day and 64 by night; the ground's top row, 12 darker, is
    // drawn at (116 / 128)^2 of full light by day and (52 / 128)^2 by night: a fifth.
    EXPECT_GT(day, 190);
    EXPECT_GT(night, 0);
    EXPECT_LT(night * 4, day) << "day " << day << ", night " << night;
    EXPECT_EQ(nextDay, day);
}

}  // namespace
}  // namespace vd::test
