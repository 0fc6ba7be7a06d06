#include <gtest/gtest.h>

#include <string>

#include "vd/foundation/DataStream.h"
#include "vd/foundation/File.h"
#include "world/WorldFixture.h"

using namespace vd;

namespace {

std::string u32(std::uint32_t value)
{
    const char out[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
                         static_cast<char>(value)};
    return std::string(out, 4);
}

class TileRegionFileTest : public vd::test::WorldFixture {
protected:
    boost::shared_ptr<World> world;
};

}  // namespace

TEST_F(TileRegionFileTest, AGroundFileHoldsTheRegionsIdsAndLoadsBackAfterAReload)
{
    // One region of 16 segment columns of 4 segments.
    world = World::create(game, "alpha", TileVector(256, 64));
    registerSpots();
    boost::shared_ptr<TileLayer> ground = world->realm->getLayers()->getTileLayer(LayerType::Ground);
    boost::shared_ptr<TileLayer> wall = world->realm->getLayers()->getTileLayer(LayerType::Wall);
    const SegmentList segments = world->realm->getLoader()->getSegments(0);
    ASSERT_EQ(segments.size(), 64u);
    for (std::int32_t segment : segments) {
        ground->tiles[static_cast<std::uint32_t>(segment)];
        wall->tiles[static_cast<std::uint32_t>(segment)];
    }
    for (LayerType type : {LayerType::Wall, LayerType::Ground}) {
        world->realm->getLayers()->getTileLayer(type)->clearDirtyRegion(0);
    }
    // Tile (17, 35): segment 6, column 1, row 3; tile (255, 63): segment 63, column 15, row 15.
    ground->setTile(TilePosition(17, 35, ground->getRealmSize()), 7);
    ground->setTile(TilePosition(255, 63, ground->getRealmSize()), 0x01020304);
    EXPECT_TRUE(ground->isRegionDirty(0));

    world->save(false);
    writeInfo(world);
    settle();
    EXPECT_FALSE(ground->isRegionDirty(0));

    DataStream payload;
    File::load("worlds/alpha/0g.region", payload);
    payload.decompress();
    std::string expected = u32(64);
    for (std::int32_t segment : segments) {
        std::string block(1024, '\0');
        if (segment == 6) {
            block.replace((1 * 16 + 3) * 4, 4, u32(7));
        }
        if (segment == 63) {
            block.replace((15 * 16 + 15) * 4, 4, u32(0x01020304));
        }
        expected += u32(static_cast<std::uint32_t>(segment)) + block;
    }
    // The payload follows the compression's flag and length.
    ASSERT_EQ(payload.size() - payload.readPosition(), expected.size());
    EXPECT_EQ(std::string(payload.data() + payload.readPosition(), expected.size()), expected);

    World::reset();
    world = World::load(game, "worlds/alpha");
    registerSpots();
    ground = world->realm->getLayers()->getTileLayer(LayerType::Ground);
    EXPECT_EQ(ground->tiles.size(), 0u);
    world->realm->getLoader()->updateRegion(0, RealmLoader::Handler());
    settle();
    ASSERT_TRUE(world->realm->getLoader()->isLoaded(0));
    EXPECT_EQ(ground->tiles.size(), 64u);
    EXPECT_EQ(ground->getTile(TilePosition(17, 35, ground->getRealmSize())), 7u);
    EXPECT_EQ(ground->getTile(TilePosition(255, 63, ground->getRealmSize())), 0x01020304u);
    EXPECT_EQ(ground->getTile(TilePosition(16, 35, ground->getRealmSize())), 0u);
    // Loading marks nothing changed.
    EXPECT_FALSE(ground->isRegionDirty(0));
}
