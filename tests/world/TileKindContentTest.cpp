#include <gtest/gtest.h>

#include "support/LogCapture.h"
#include "vd/entity/Content.h"
#include "vd/physics/TileComponent.h"
#include "vd/physics/TileSystem.h"
#include "world/WorldFixture.h"

using namespace vd;
using vd::test::LogCapture;

namespace {

class TileKindContentTest : public vd::test::WorldFixture {
protected:
    boost::shared_ptr<World> world;
};

}  // namespace

TEST_F(TileKindContentTest, AKindWithoutAPictureIsBuiltWithoutItsTileComponent)
{
    mods.content("stones/tiles/mud.ce", "mud", "[vardo.component.Tile(durability=40)]");
    LogCapture log;
    world = World::create(game, "alpha", TileVector(256, 64));
    boost::shared_ptr<Content> mud = game->getContentStash()->get("mud");
    ASSERT_TRUE(mud);
    boost::shared_ptr<Entity> entity = mud->getEntity();
    ASSERT_TRUE(entity);
    EXPECT_FALSE(entity->has("tile"));
    EXPECT_EQ(log.find("Entity containing TileComponent is missing RenderComponent.").size(), 1u);
    boost::shared_ptr<TileSystem> tiles = game->getSubsystem<TileSystem>();
    ASSERT_TRUE(tiles);
    EXPECT_FALSE(tiles->getTile(mud->getId()));
    // The realm's tile layers read the kinds of this registration's tile system.
    EXPECT_EQ(world->realm->getLayers()->getTileLayer(LayerType::Ground)->tileSystem, tiles);
}
