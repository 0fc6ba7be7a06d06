// A realm's ground level moved by a script: the sky lights the rows above the new level.
#include <gtest/gtest.h>

#include "support/Python.h"
#include "vd/terrain/LayerManager.h"
#include "vd/terrain/TilePosition.h"
#include "vd/world/Realm.h"
#include "vd/world/World.h"
#include "world/WorldFixture.h"

using namespace vd;

namespace {

using RealmGroundLevelTest = vd::test::WorldFixture;

TEST_F(RealmGroundLevelTest, AScriptsGroundLevelReachesTheLayersOpenAir)
{
    // A new world's realm starts with ground level 0: nothing is open to the sky.
    boost::shared_ptr<World> world = World::create(game, "alpha", TileVector(512, 256));
    const boost::shared_ptr<LayerManager> layers = world->realm->getLayers();
    const RealmSize& size = world->realm->getRealmSize();
    EXPECT_FALSE(layers->isOpenAir(TilePosition(20, 0, size)));

    vd::test::runScript("vardo.world.World.get().realm.groundLevel = 10\n");
    EXPECT_EQ(world->realm->groundLevel, 10u);
    EXPECT_EQ(layers->getGroundLevel(), 10u);
    EXPECT_TRUE(layers->isOpenAir(TilePosition(20, 9, size)));
    EXPECT_FALSE(layers->isOpenAir(TilePosition(20, 10, size)));
}

}  // namespace
