/*
 * Checks the bytes of a region file in both directions: one test builds the expected payload by
 * hand from tiles it set and then reloads the world from what was saved, the other loads a stored
 * world, checks its tiles and saves it again for a byte comparison. Both drive the fixture in the
 * same order: make or load a world, register the spot system, ask the loader for region 0, then
 * settle so that file work is finished before the tiles are checked.
 */
#include <gtest/gtest.h>

#include <string>

#include <boost/filesystem/operations.hpp>

#include "vd/foundation/DataStream.h"
#include "vd/foundation/File.h"
#include "world/WorldFixture.h"

using namespace vd;
namespace fs = boost::filesystem;

namespace {

std::string u32(std::uint32_t value)
{
    // Most significant byte first, whatever the machine's own order: 0x01020304 becomes the bytes
    // 01 02 03 04 and 7 becomes 00 00 00 07, which is how the expected payload spells ids and
    // segment numbers.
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
        // Indexing creates a missing segment, so both layers hold all 64 segments before tiles are
        // set; the flags cleared below then leave setTile as the one cause of the dirty region
        // checked afterwards.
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
    // The payload is the segment count and then, per segment, its number and 16 x 16 ids of four
    // bytes: 4 + 64 * (4 + 1024) = 65796 bytes in all.
    std::string expected = u32(64);
    for (std::int32_t segment : segments) {
        std::string block(1024, '\0');
        if (segment == 6) {
            // Ids run column by column, so column 1, row 3 starts at byte (1 * 16 + 3) * 4 = 76 of
            // the block.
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

TEST_F(TileRegionFileTest, ASaveOfTheEarlierTileStoreLoadsAndIsWrittenBackByteForByte)
{
    // Written by the engine that kept a kind pointer in every tile: 256 x 64 tiles, ground
    // (7x + 13y) % 5 below row 20, wall (x + y) % 3, and one id of four bytes in each.
    const fs::path source = fs::path(VD_TEST_DATA_DIR) / "world-before-tile-store";
    fs::remove_all("worlds/alpha");
    fs::create_directories("worlds/alpha");
    for (fs::directory_iterator entry(source), end; entry != end; ++entry) {
        fs::copy_file(entry->path(), fs::path("worlds/alpha") / entry->path().filename());
    }
    world = World::load(game, "worlds/alpha");
    registerSpots();
    world->realm->getLoader()->updateRegion(0, RealmLoader::Handler());
    settle();
    ASSERT_TRUE(world->realm->getLoader()->isLoaded(0));
    boost::shared_ptr<TileLayer> ground = world->realm->getLayers()->getTileLayer(LayerType::Ground);
    boost::shared_ptr<TileLayer> wall = world->realm->getLayers()->getTileLayer(LayerType::Wall);
    const RealmSize& size = ground->getRealmSize();
    std::size_t wrong = 0;
    for (int x = 0; x < 256; ++x) {
        for (int y = 0; y < 64; ++y) {
            const TilePosition position(x, y, size);
            std::uint32_t groundId = y > 20 ? static_cast<std::uint32_t>((x * 7 + y * 13) % 5) : 0;
            std::uint32_t wallId = static_cast<std::uint32_t>((x + y) % 3);
            if (x == 17 && y == 35) {
                groundId = 0x01020304;
            }
            if (x == 255 && y == 63) {
                wallId = 0xfffffffe;
            }
            // Counts wrong tiles instead of expecting each one, as 16384 positions in two layers
            // would flood the output. Example: tile (10, 21) wants ground (70 + 273) % 5 = 3 and
            // wall 31 % 3 = 1.
            wrong += (ground->getTile(position) != groundId) + (wall->getTile(position) != wallId);
        }
    }
    EXPECT_EQ(wrong, 0u);

    // A freshly loaded region is not dirty, so both layers are marked by hand; without a real
    // write the comparison below could be met by the copied files still lying there.
    ground->markRegionDirty(0);
    wall->markRegionDirty(0);
    world->save(false);
    settle();
    for (const char* name : {"0g.region", "0w.region"}) {
        DataStream before;
        DataStream after;
        File::load(source / name, before);
        File::load(fs::path("worlds/alpha") / name, after);
        EXPECT_EQ(std::string(after.data(), after.size()), std::string(before.data(), before.size())) << name;
    }
}
