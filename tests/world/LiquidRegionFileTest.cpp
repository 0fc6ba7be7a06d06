/*
 * Checks that liquid cells survive a save and reload of their region, and that a ground tile
 * placed beside a sleeping cell wakes it. The first test goes from setCell through the compressed
 * region file to a newly loaded world, where the cells appear only once their region is loaded.
 * The second goes from LayerManager::setTile to the automata's active count. Cells are half a tile
 * wide, so a region of 256 by 64 tiles has 512 by 128 cells.
 */
#include <gtest/gtest.h>

#include <string>

#include <SFML/Graphics/Image.hpp>

#include "vd/foundation/DataStream.h"
#include "vd/entity/Content.h"
#include "vd/foundation/File.h"
#include "vd/terrain/AutomataManager.h"
#include "world/WorldFixture.h"

using namespace vd;

namespace {

// The world is a member, so it is let go after the local automata and cell pointers of a test
// body.
class LiquidRegionFileTest : public vd::test::WorldFixture {
protected:
    boost::shared_ptr<World> world;
};

}  // namespace

TEST_F(LiquidRegionFileTest, AnAutomataFileKeepsTheRegionsLiquidThroughASaveAndReload)
{
    // One region: 512 by 128 cells.
    world = World::create(game, "alpha", TileVector(256, 64));
    registerSpots();
    boost::shared_ptr<AutomataManager> automata = world->realm->getAutomata();
    // The two cells sit near opposite corners, (511, 127) being the region's last cell, so a
    // coordinate that is cut short or swapped would show.
    automata->setCell(3, 5, boost::make_shared<WaterCell>(5));
    automata->setCell(511, 127, boost::make_shared<LavaCell>(8));
    // A node that is built but empty is written too.
    automata->getRoot()->getCell(200, 40);

    world->save(false);
    writeInfo(world);
    settle();

    DataStream payload;
    File::load("worlds/alpha/0a.region", payload);
    // The payload is stored compressed, so it is unpacked before the reader starts. The first
    // number in it counts bottom nodes and not cells: 3 * 4 = 12 for just two cells.
    payload.decompress();
    DataStream::Reader reader(payload);
    // Three level-5 nodes were built, four bottom nodes each.
    EXPECT_EQ(reader.readUint32(), 12u);

    World::reset();
    world = World::load(game, "worlds/alpha");
    registerSpots();
    automata = world->realm->getAutomata();
    // An unpopulated root right after loading proves that the cells found later come from the
    // region file and not from the earlier world.
    EXPECT_FALSE(automata->getRoot()->isPopulated());
    world->realm->getLoader()->updateRegion(0, RealmLoader::Handler());
    settle();
    ASSERT_TRUE(world->realm->getLoader()->isLoaded(0));

    CellPtr water = automata->getRoot()->getCell(3, 5);
    CellPtr lava = automata->getRoot()->getCell(511, 127);
    ASSERT_TRUE(water && lava);
    EXPECT_EQ(water->getType(), Cell::WATER);
    EXPECT_EQ(water->getQuantity(), 5);
    EXPECT_EQ(lava->getType(), Cell::LAVA);
    EXPECT_EQ(lava->getQuantity(), 8);
    // Loaded cells wake; the host moves them at its next step.
    EXPECT_TRUE(water->isActive() && lava->isActive());
    EXPECT_EQ(automata->getActiveCount(), 2u);
    // The node that was saved empty adds no cell, so the whole region yields just the water and
    // the lava.
    EXPECT_EQ(automata->getCells(SubtileRect(0, 0, 512, 128)).size(), 2u);
}

TEST_F(LiquidRegionFileTest, AGroundTilePlacedThroughTheLayerManagerWakesTheLiquidBesideIt)
{
    // The content and its picture are on disk before the world is created, and getDirt() then
    // confirms that the content was found.
    mods.content("stones/tiles/dirt.ce", "dirt",
                 "[vardo.component.Render('mods/stones/tiles/dirt.png'),\n"
                 "     vardo.component.Tile(layer=vardo.world.realm.Layer.Ground, durability=40)]");
    sf::Image picture;
    picture.create(64, 16, sf::Color(90, 60, 30));
    ASSERT_TRUE(picture.saveToFile("mods/stones/tiles/dirt.png"));
    world = World::create(game, "alpha", TileVector(256, 64));
    boost::shared_ptr<LayerManager> layers = world->realm->getLayers();
    ASSERT_TRUE(layers->getDirt());
    boost::shared_ptr<AutomataManager> automata = world->realm->getAutomata();

    // A sleeping cell left of tile (20, 30), whose top-left cell is (40, 60).
    auto cell = boost::make_shared<WaterCell>(8);
    std::uint32_t x = 39;
    std::uint32_t y = 60;
    // Writing the slot directly leaves the cell asleep, so a later wake can only come from the
    // tile.
    automata->getRoot()->getBottomNode(x, y)->slot(x, y) = cell;
    const TilePosition position(20, 30, world->realm->getRealmSize());
    // Creates the blank ground segment; without it setTile would answer false and change nothing.
    layers->getTileLayer(LayerType::Ground)->tiles[position.segment];

    const std::uint32_t dirt = game->getContentStash()->get("dirt")->getId();
    ASSERT_TRUE(layers->setTile(LayerType::Ground, position, dirt, true));
    EXPECT_TRUE(cell->isActive());
    EXPECT_EQ(automata->getActiveCount(), 1u);
}
