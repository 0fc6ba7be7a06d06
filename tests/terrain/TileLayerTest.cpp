#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include <boost/make_shared.hpp>

#include "terrain/TileKinds.h"
#include "vd/core/Role.h"
#include "vd/terrain/TileLayer.h"

using namespace vd;
using vd::test::TileKinds;

namespace {

// 1024 by 64 tiles: 64 segment columns of 4 segments, 4 region columns.
const RealmSize REALM(PixelVector(16384, 1024));

using Change = std::tuple<TilePosition, std::uint32_t, std::uint32_t>;

class TileLayerTest : public testing::Test {
protected:
    void SetUp() override
    {
        wasHost = role::isHost();
        role::setHost(true);
        dirt = kinds.add(7, TileKinds::standard(), "dirt");
        glass = kinds.add(9, TileKinds::plain(false), "glass");
        layer = boost::make_shared<TileLayer>(LayerType::Ground, REALM, kinds.system);
        layer->tileChanged.connect([this](TilePosition position, std::uint32_t previous, std::uint32_t id) {
            signalled.emplace_back(position, previous, id);
        });
    }

    void TearDown() override { role::setHost(wasHost); }

    static TilePosition at(int x, int y) { return TilePosition(x, y, REALM); }

    // Loads the segment of the tile.
    void load(int x, int y) { layer->tiles[at(x, y).segment]; }

    // Writes a tile and a frame straight into the segment, as generation does.
    void put(int x, int y, std::uint32_t id, std::int16_t frame = 5)
    {
        TilePosition position = at(x, y);
        TileRef tile = layer->tiles[position.segment][position.x][position.y];
        tile.id = id;
        tile.frame = frame;
    }

    TileKinds kinds;
    boost::shared_ptr<TileComponent> dirt;
    boost::shared_ptr<TileComponent> glass;
    boost::shared_ptr<TileLayer> layer;
    std::vector<Change> signalled;
    bool wasHost = false;
};

}  // namespace

TEST_F(TileLayerTest, SetTileOnTheHostRecordsSignalsAndRenewsStandardFrames)
{
    // (16, 16) is the top-left tile of its segment: its left and upper neighbours lie in
    // other segments.
    put(15, 16, 7);
    put(16, 15, 7);
    put(17, 16, 9);
    put(16, 17, 7);
    put(18, 16, 7);
    const TilePosition target = at(16, 16);

    layer->setTile(target, 7);

    EXPECT_EQ(layer->getTile(target), 7u);
    EXPECT_EQ(layer->getTileComponent(target), dirt);
    EXPECT_EQ(layer->changes, std::vector<TilePosition>{target});
    EXPECT_TRUE(layer->isRegionDirty(0));
    ASSERT_EQ(signalled.size(), 1u);
    EXPECT_EQ(signalled[0], Change(target, 0, 7));
    // Standard neighbours choose their frames again; the glass and a tile two away keep theirs.
    EXPECT_EQ(layer->getFrame(target), -1);
    EXPECT_EQ(layer->getFrame(at(15, 16)), -1);
    EXPECT_EQ(layer->getFrame(at(16, 15)), -1);
    EXPECT_EQ(layer->getFrame(at(16, 17)), -1);
    EXPECT_EQ(layer->getFrame(at(17, 16)), 5);
    EXPECT_EQ(layer->getFrame(at(18, 16)), 5);

    // Nothing compares ids: the same id again runs every step.
    layer->setTile(target, 7);
    EXPECT_EQ(layer->changes.size(), 2u);
    EXPECT_EQ(signalled.size(), 2u);
    layer->clearChanges();
    EXPECT_TRUE(layer->changes.empty());

    // Emptying the tile drops its kind.
    layer->setTile(target, 0);
    EXPECT_EQ(signalled.back(), Change(target, 7, 0));
    EXPECT_THROW(layer->getTileComponent(target), std::runtime_error);
}

TEST_F(TileLayerTest, SetTileOnAClientMarksTheRegionOnly)
{
    role::setHost(false);
    // Region 3 starts at tile column 768.
    put(770, 4, 9);
    layer->setTile(at(770, 4), 7);
    EXPECT_TRUE(layer->changes.empty());
    EXPECT_TRUE(layer->isRegionDirty(3));
    EXPECT_FALSE(layer->isRegionDirty(0));
    EXPECT_EQ(signalled.size(), 1u);
    layer->clearDirtyRegion(3);
    EXPECT_FALSE(layer->isRegionDirty(3));
}

TEST_F(TileLayerTest, NeighboursAcrossTheSeamAreRenewedToo)
{
    put(1023, 5, 7);
    put(0, 5, 9);
    layer->setTile(at(0, 5), 7);
    EXPECT_EQ(layer->getFrame(at(1023, 5)), -1);

    put(0, 6, 7);
    layer->setTile(at(1023, 6), 7);
    EXPECT_EQ(layer->getFrame(at(0, 6)), -1);
}

TEST_F(TileLayerTest, PositionsOutsideTheLoadedTilesChangeAndReadNothing)
{
    load(0, 0);
    std::vector<TilePosition> outside = {
        at(200, 3),                      // segment not loaded
        TilePosition(REALM),             // invalid
        TilePosition(0u, 200, 3, REALM), // a column a script stored beyond 15
        TilePosition(0u, 3, 16, REALM),  // a row beyond 15
        TilePosition(5000u, 1, 1, REALM) // a segment beyond the realm
    };
    for (const TilePosition& position : outside) {
        SCOPED_TRACE(std::to_string(position.segment) + " " + std::to_string(position.x) + "," +
                     std::to_string(position.y));
        layer->setTile(position, 7);
        EXPECT_EQ(layer->getTile(position), 0u);
        EXPECT_TRUE(layer->isEmpty(position));
        EXPECT_FALSE(layer->isSolid(position));
        EXPECT_EQ(layer->getFrame(position), -1);
        EXPECT_EQ(layer->getOpacity(position), 0);
        EXPECT_FALSE(layer->damageTile(position, 1000));
        EXPECT_THROW(layer->getTileComponent(position), std::runtime_error);
    }
    EXPECT_TRUE(signalled.empty());
    EXPECT_TRUE(layer->changes.empty());
    EXPECT_TRUE(layer->dirtyRegions.empty());
    EXPECT_TRUE(layer->damages.empty());
}

TEST_F(TileLayerTest, QueriesReadTheTileKinds)
{
    put(3, 3, 7);
    put(4, 3, 9);
    put(5, 3, 12);  // an id no kind registered
    EXPECT_TRUE(layer->isSolid(at(3, 3)));
    EXPECT_FALSE(layer->isSolid(at(4, 3)));
    EXPECT_FALSE(layer->isSolid(at(5, 3)));
    EXPECT_FALSE(layer->isEmpty(at(5, 3)));
    EXPECT_EQ(layer->getTileComponent(at(5, 3)), nullptr);
    // Unset opacity: 12 on the ground, 4 elsewhere.
    EXPECT_EQ(layer->getOpacity(at(3, 3)), 12);
    EXPECT_EQ(layer->getOpacity(at(5, 3)), 0);
    TileLayer wall(LayerType::Wall, REALM, kinds.system);
    wall.tiles[0][3][3].id = 7;
    EXPECT_EQ(wall.getOpacity(at(3, 3)), 4);
}

TEST_F(TileLayerTest, PixelsMapToTilesWithFloorColumnsAndTruncatedRows)
{
    struct Case {
        float x;
        float y;
        bool valid;
        int column;
        int row;
    };
    const Case cases[] = {
        {0, 0, true, 0, 0},           {15.9f, 15.9f, true, 0, 0}, {16, 16, true, 1, 1},
        {-1, 0, true, 1023, 0},       {-16, 0, true, 1023, 0},    {-17, 0, true, 1022, 0},
        {16384, 0, true, 0, 0},       {5, -0.5f, true, 0, 0},     {5, -15.9f, true, 0, 0},
        {5, -16, false, 0, 0},        {5, 1023.9f, true, 0, 63},  {5, 1024, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        TilePosition position = layer->getTilePosition(Vector(c.x, c.y));
        ASSERT_EQ(position.isValid, c.valid);
        if (c.valid) {
            EXPECT_EQ(position.getWorld(), TileVector(c.column, c.row));
            EXPECT_EQ(layer->getSegment(Vector(c.x, c.y)), position.segment);
        } else {
            EXPECT_EQ(layer->getSegment(Vector(c.x, c.y)), TilePosition::INVALID_SEGMENT);
        }
    }
    EXPECT_EQ(layer->getTilePosition(TileVector(-1, 2)).getWorld(), TileVector(1023, 2));
    EXPECT_FALSE(layer->getTilePosition(TileVector(3, 64)).isValid);
}

TEST_F(TileLayerTest, OverlapsAndFreeSpaceOnTileBoundaries)
{
    load(0, 0);
    put(2, 2, 7);
    put(3, 2, 9);
    put(2, 0, 7);

    // One tile exactly: one column unless touching counts.
    EXPECT_EQ(layer->overlaps(Rect(32, 32, 16, 16), false, false), std::vector<TilePosition>{at(2, 2)});
    EXPECT_EQ(layer->overlaps(Rect(32, 32, 16, 16), false, true), (std::vector<TilePosition>{at(2, 2), at(3, 2)}));
    EXPECT_EQ(layer->overlaps(Rect(32, 32, 16, 16), true, true), std::vector<TilePosition>{at(2, 2)});
    // A top-left pixel above the realm gives nothing, even reaching into it.
    EXPECT_TRUE(layer->overlaps(Rect(32, -20, 16, 64), false, true).empty());
    // Column by column, top to bottom within a column.
    EXPECT_EQ(layer->overlaps(Rect(32, 0, 32, 48), false, false),
              (std::vector<TilePosition>{at(2, 0), at(2, 2), at(3, 2)}));
    // A rectangle far wider than the realm lists each tile once.
    EXPECT_EQ(layer->overlaps(Rect(0, 32, 1e9f, 8), false, false).size(), 2u);

    // A right edge on a tile boundary examines the column to its right too.
    EXPECT_FALSE(layer->isSpaceAvailable(Rect(0, 32, 32, 8)));
    EXPECT_TRUE(layer->isSpaceAvailable(Rect(0, 32, 31.9f, 8)));
    EXPECT_TRUE(layer->isSpaceAvailable(Rect(64, 32, 16, 8)));
    // Clamped to the realm, not wrapped.
    EXPECT_FALSE(layer->isSpaceAvailable(Rect(-100, -100, 150, 150)));
    EXPECT_TRUE(layer->isSpaceAvailable(Rect(-100, 100, 50, 50)));
}

TEST_F(TileLayerTest, WalksStopAtTheFirstTileOrGiveUpWithAnInvalidPosition)
{
    for (int column = 0; column < 64; ++column) {
        load(column * 16, 0);
        load(column * 16, 16);
    }
    put(40, 10, 9);
    put(40, 20, 7);
    EXPECT_EQ(layer->getTileInDirection(Vector(645, 5), TileVector(0, 1)), at(40, 10));
    EXPECT_EQ(layer->getTileInDirection(Vector(645, 5), TileVector(0, 1), true), at(40, 20));
    // Leaving the realm at the top.
    EXPECT_FALSE(layer->getTileInDirection(Vector(645, 150), TileVector(0, -1), true).isValid);
    // Into a segment that is not loaded (rows 32 and below).
    EXPECT_FALSE(layer->getTileInDirection(Vector(100, 5), TileVector(0, 1)).isValid);
    // Round an empty row: one lap, then it gives up.
    EXPECT_FALSE(layer->getTileInDirection(Vector(5, 40), TileVector(1, 0)).isValid);
    EXPECT_FALSE(layer->getTileInDirection(Vector(5, 40), TileVector(-3, 0)).isValid);
    EXPECT_FALSE(layer->getTileInDirection(Vector(5, 40), TileVector(0, 0)).isValid);
    // Round the seam to the left.
    put(1020, 2, 7);
    EXPECT_EQ(layer->getTileInDirection(Vector(5, 40), TileVector(-1, 0)), at(1020, 2));
}

TEST_F(TileLayerTest, AreaQueriesGoColumnByColumnAcrossTheSeam)
{
    put(1023, 1, 7);
    put(1023, 3, 9);
    put(0, 0, 7);
    put(1, 2, 7);
    const TileRect area(-1, 0, 3, 4);

    util::Map<std::uint32_t, std::vector<TilePosition>> ids = layer->getIdMap(area);
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(ids[7], (std::vector<TilePosition>{at(1023, 1), at(0, 0), at(1, 2)}));
    EXPECT_EQ(ids[9], std::vector<TilePosition>{at(1023, 3)});

    EXPECT_EQ(layer->getTileList(area, 7), (std::vector<TilePosition>{at(1023, 1), at(0, 0), at(1, 2)}));
    EXPECT_EQ(layer->getTileList(area, 7, 0).size(), 3u);
    EXPECT_EQ(layer->getTileList(area, 7, 1), std::vector<TilePosition>{at(1023, 1)});
    // Empty tiles of loaded segments count for id 0; unloaded ones do not.
    EXPECT_EQ(layer->getTileList(TileRect(0, 0, 1, 4), 0).size(), 3u);
    EXPECT_TRUE(layer->getTileList(TileRect(500, 0, 1, 4), 0).empty());
    EXPECT_TRUE(layer->getIdMap(TileRect(0, -10, 2, 5)).empty());
}

TEST_F(TileLayerTest, SegmentWindowsAndWholeRealmDirtiness)
{
    EXPECT_TRUE(layer->hasSegmentsAround(5, 0));
    EXPECT_FALSE(layer->hasSegmentsAround(5, 1));
    for (std::uint32_t segment : {0u, 1u, 2u, 4u, 5u, 6u}) {
        layer->tiles[segment];
    }
    // Segment 5 is column 1, row 1: the window reaches one column left and one row up.
    EXPECT_TRUE(layer->hasSegmentsAround(5, 1));

    // No whole region row in a realm 1024 pixels tall.
    ASSERT_EQ(REALM.regionCount, 0);
    layer->fullDirty();
    EXPECT_TRUE(layer->dirtyRegions.empty());
    TileLayer tall(LayerType::Wall, RealmSize(PixelVector(8192, 4096)));
    tall.fullDirty();
    EXPECT_EQ(tall.dirtyRegions.size(), 2u);
    EXPECT_TRUE(tall.isRegionDirty(0));
    EXPECT_TRUE(tall.isRegionDirty(1));
}
