// A dropped world takes its realms and the systems of its registration along: a host that
// makes and loads worlds for days must not grow with each one.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <boost/python.hpp>
#include <boost/weak_ptr.hpp>

#include "support/CorePackage.h"
#include "vd/core/Registration.h"
#include "vd/items/DroppedHandler.h"
#include "vd/physics/LightHandler.h"
#include "vd/physics/PhysicsHandler.h"
#include "vd/render/AnimationSystem.h"
#include "vd/render/RenderSystem.h"
#include "vd/terrain/AutomataManager.h"
#include "vd/terrain/Layer.h"
#include "vd/terrain/TileComponent.h"
#include "vd/terrain/TileSystem.h"
#include "vd/world/BiomeTracker.h"
#include "vd/world/PlacementHandler.h"
#include "world/WorldFixture.h"

namespace bp = boost::python;
using namespace vd;

namespace {

class WorldLifetimeTest : public vd::test::WorldFixture {
protected:
    void SetUp() override
    {
        WorldFixture::SetUp();
        // The engine's own core package: its tile kinds, and a tile crafted into itself.
        vd::test::linkCorePackage(mods.path() / "mods");
    }

    void TearDown() override
    {
        WorldFixture::TearDown();
        // The package's listeners and contents must not reach the tests that follow.
        bp::dict ns;
        ns["__builtins__"] = bp::import("builtins");
        bp::exec("import vardo\n"
                 "from core import registration\n"
                 "for name, listener in registration.LISTENERS.items():\n"
                 "    vardo.game.events[name].remove(listener)\n",
                 ns, ns);
        game->getContentStash()->reset();
        registration(game);
    }

    // Everything of the world and its registration that must go with it.
    void watch(const std::string& what, const boost::shared_ptr<void>& object)
    {
        ASSERT_TRUE(object) << what;
        m_watched.emplace_back(what, object);
    }

    void watchWorld(const boost::shared_ptr<World>& world)
    {
        watch("the world", world);
        for (const boost::shared_ptr<Realm>& realm : world->getRealms()) {
            watch("realm " + realm->name, realm);
            watch("the layer manager", realm->getLayers());
            for (const boost::shared_ptr<Layer>& layer : realm->getLayers()->getOrdered()) {
                watch("layer " + std::to_string(static_cast<int>(layer->getType())), layer);
            }
            watch("the automata", realm->getAutomata());
            watch("the biome tracker", realm->getBiomeTracker());
            watch("the dropped items", realm->getDropped());
            watch("the lighting", realm->getLighting());
            watch("the physics", realm->getPhysics());
            watch("the placement", realm->getPlacement());
            watch("the loader", realm->getLoader());
        }
        // The managers of the game outlive every registration; the others are made anew.
        for (const auto& [name, system] : game->getSubsystems()) {
            if (system != game->getRenderSystem() && system != game->getAnimationSystem() &&
                system != game->getBasicSystem()) {
                watch("system " + name, system);
            }
        }
        boost::shared_ptr<TileSystem> tiles = game->getSubsystem<TileSystem>();
        ASSERT_FALSE(tiles->getComponents().empty());
        for (const auto& [entity, kind] : tiles->getComponents()) {
            watch("tile kind " + kind->getName(), kind);
            watch("the entity of tile kind " + kind->getName(), entity);
        }
    }

    // Names what is still alive, after the collector had its turn.
    std::vector<std::string> survivors()
    {
        bp::import("gc").attr("collect")();
        std::vector<std::string> alive;
        for (const auto& [what, object] : m_watched) {
            if (!object.expired()) {
                alive.push_back(what);
            }
        }
        return alive;
    }

private:
    std::vector<std::pair<std::string, boost::weak_ptr<void>>> m_watched;
};

TEST_F(WorldLifetimeTest, AWorldDroppedFreesItsRealmLayersTileKindsAndSystemsByTheNextRegistration)
{
    watchWorld(World::create(game, "Passing", TileVector(512, 256)));
    World::reset();
    // The next world's registration replaces the systems and the contents' entities.
    registration(game);
    EXPECT_EQ(survivors(), std::vector<std::string>());
}

}  // namespace
