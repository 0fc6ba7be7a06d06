/*
 * Checks how a content file declaring a tile becomes a kind the terrain can use. Each test writes
 * its files through the fixture, creates a world, then looks the content up by name and follows
 * its id into the tile system. One test omits the picture and expects the tile component to be
 * absent; the other supplies it and continues down to the realm's ground layer.
 */
#include <gtest/gtest.h>

#include <SFML/Graphics/Image.hpp>

#include "support/LogCapture.h"
#include "vd/entity/Content.h"
#include "vd/terrain/TileComponent.h"
#include "vd/terrain/TileSystem.h"
#include "world/WorldFixture.h"

using namespace vd;
using vd::test::LogCapture;

namespace {

class TileKindContentTest : public vd::test::WorldFixture {
protected:
    // Held by the fixture object, so the world outlives the shared pointers local to a test body.
    boost::shared_ptr<World> world;
};

}  // namespace

TEST_F(TileKindContentTest, AKindWithoutAPictureIsBuiltWithoutItsTileComponent)
{
    mods.content("stones/tiles/mud.ce", "mud", "[vardo.component.Tile(durability=40)]");
    // Capture starts before the world is created, so a message logged during creation or by the
    // later lookups counts towards the single one expected.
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

TEST_F(TileKindContentTest, AContentFileWithAPictureAndATileMakesAKindTheTerrainUses)
{
    mods.content("stones/tiles/mud.ce", "mud",
                 "[vardo.component.Render('mods/stones/tiles/mud.png'),\n"
                 "     vardo.component.Tile(layer=vardo.world.realm.Layer.Ground, durability=40)]");
    sf::Image picture;
    picture.create(64, 16, sf::Color(90, 60, 30));
    ASSERT_TRUE(picture.saveToFile("mods/stones/tiles/mud.png"));
    world = World::create(game, "alpha", TileVector(256, 64));

    boost::shared_ptr<Content> mud = game->getContentStash()->get("mud");
    ASSERT_TRUE(mud);
    boost::shared_ptr<Entity> entity = mud->getEntity();
    ASSERT_TRUE(entity);
    boost::shared_ptr<TileComponent> kind = entity->getComponent<TileComponent>();
    ASSERT_TRUE(kind);
    EXPECT_EQ(kind->getName(), "mud");
    // The tile id is the low 16 bits of the content id: 0x10005 would give 5.
    EXPECT_EQ(kind->getTileId(), mud->getId() & 0xFFFF);
    EXPECT_EQ(kind->getLayer(), LayerType::Ground);
    EXPECT_EQ(kind->getRender(), entity->getRender());
    boost::shared_ptr<TileSystem> tiles = game->getSubsystem<TileSystem>();
    EXPECT_EQ(tiles->getTile(mud->getId()), kind);
    EXPECT_EQ(tiles->getTileEntity(mud->getId()), entity);

    // The realm's ground finds the kind by the id it stores.
    boost::shared_ptr<TileLayer> ground = world->realm->getLayers()->getTileLayer(LayerType::Ground);
    const TilePosition position(20, 30, ground->getRealmSize());
    // The result is discarded; the subscript is there to make the segment's entry exist before
    // setTile writes into it.
    ground->tiles[position.segment];
    ground->setTile(position, mud->getId());
    EXPECT_EQ(ground->getTileComponent(position), kind);
    EXPECT_TRUE(ground->isSolid(position));
    EXPECT_EQ(ground->getOpacity(position), 12);
    // Damage adds up against the durability of 40: 30 leaves 10, so the tile survives, and the
    // next 10 uses it up and returns true.
    EXPECT_FALSE(ground->damageTile(position, 30));
    EXPECT_TRUE(ground->damageTile(position, 10));
}
