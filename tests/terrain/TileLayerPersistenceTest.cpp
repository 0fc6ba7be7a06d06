#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>

#include <boost/make_shared.hpp>

#include "support/LogCapture.h"
#include "terrain/TileKinds.h"
#include "vd/foundation/DataStream.h"
#include "vd/terrain/TileLayer.h"

using namespace vd;
using vd::test::LogCapture;
using vd::test::TileKinds;

namespace {

const RealmSize REALM(PixelVector(4096, 1024));

std::string bytes(const DataStream& stream)
{
    return std::string(stream.data(), stream.size());
}

std::string u32(std::uint32_t value)
{
    const char out[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
                         static_cast<char>(value)};
    return std::string(out, 4);
}

class TileLayerPersistenceTest : public testing::Test {
protected:
    void SetUp() override
    {
        kinds.add(7, TileKinds::standard(), "dirt");
        kinds.add(9, TileKinds::plain(), "brick");
        layer = boost::make_shared<TileLayer>(LayerType::Wall, REALM, kinds.system);
    }

    TileKinds kinds;
    boost::shared_ptr<TileLayer> layer;
};

}  // namespace

TEST_F(TileLayerPersistenceTest, ThePayloadIsACountThenIndexAndIdsPerSegment)
{
    DataStream empty;
    layer->save(empty, 0, SegmentList{});
    EXPECT_EQ(bytes(empty), u32(0));

    layer->tiles[6][1][2].id = 7;
    DataStream one;
    layer->save(one, 0, SegmentList{6});
    std::string block(1024, '\0');
    block.replace(18 * 4, 4, u32(7));
    EXPECT_EQ(bytes(one), u32(1) + u32(6) + block);

    // The single-segment form is the id block alone.
    DataStream single;
    layer->writeSegment(6, single);
    EXPECT_EQ(bytes(single), block);

    // Listed segments that are not loaded are left out rather than saved blank.
    DataStream partial;
    layer->save(partial, 0, SegmentList{5, 6});
    EXPECT_EQ(bytes(partial), u32(1) + u32(6) + block);
}

TEST_F(TileLayerPersistenceTest, LoadingReplacesIdsAndGivesTilesTheirKinds)
{
    TileSegment& segment = layer->tiles[3];
    segment[0][0].id = 7;
    segment[0][0].frame = 4;
    segment[0][1].id = 9;
    segment[0][1].frame = 4;
    segment[0][2].id = 7;

    DataStream stream;
    stream.writeUint32(2);
    stream.writeUint32(3);
    for (std::uint32_t index = 0; index < 256; ++index) {
        // Tile (0, 0) keeps dirt, (0, 1) keeps brick, (0, 2) becomes empty, (1, 0) dirt.
        stream.writeUint32(index == 0 || index == 16 ? 7 : index == 1 ? 9 : 0);
    }
    stream.writeUint32(8);
    for (std::uint32_t index = 0; index < 256; ++index) {
        stream.writeUint32(index == 255 ? 12 : 0);
    }
    layer->load(stream);

    EXPECT_EQ(layer->tiles.size(), 2u);
    const TileSegment& loaded = layer->tiles.at(3);
    // Standard kinds choose their frames anew; the others keep theirs.
    EXPECT_EQ(loaded[0][0].frame, -1);
    EXPECT_EQ(layer->kindAt(loaded, 0, 0), kinds.system->getTile(7).get());
    EXPECT_EQ(loaded[0][1].frame, 4);
    EXPECT_EQ(layer->kindAt(loaded, 0, 1), kinds.system->getTile(9).get());
    EXPECT_EQ(loaded[0][2].id, 0u);
    EXPECT_FALSE(layer->kindAt(loaded, 0, 2));
    EXPECT_EQ(loaded[1][0].id, 7u);
    // An id no kind registered keeps the id without a kind.
    EXPECT_EQ(layer->tiles.at(8)[15][15].id, 12u);
    EXPECT_FALSE(layer->kindAt(layer->tiles.at(8), 15, 15));
    // Loading is not a change.
    EXPECT_TRUE(layer->dirtyRegions.empty());
    EXPECT_TRUE(layer->changes.empty());

    // What was loaded saves back to the same bytes.
    DataStream again;
    layer->save(again, 0, SegmentList{3, 8});
    EXPECT_EQ(bytes(again), bytes(stream));
}

// A file of every segment of the realm, the blocks reused from a release with frames and
// edge masks set, and a segment listed twice: the later record wins, as read in order.
TEST_F(TileLayerPersistenceTest, EverySegmentOfALargeFileIsWrittenWholeAndTheLastRecordWins)
{
    ASSERT_EQ(REALM.segmentCount, 64);
    SegmentList all;
    for (std::int32_t segment = 0; segment < REALM.segmentCount; ++segment) {
        all.push_back(segment);
        TileSegment& tiles = layer->tiles[static_cast<std::uint32_t>(segment)];
        std::fill_n(tiles.frames(), TileSegment::COUNT, 3);
        std::fill_n(tiles.edgeMasks(), TileSegment::COUNT, 15);
    }
    layer->release(all);
    DataStream stream;
    stream.writeUint32(static_cast<std::uint32_t>(REALM.segmentCount) + 1);
    for (std::uint32_t segment = 0; segment < 64; ++segment) {
        stream.writeUint32(segment);
        for (std::uint32_t index = 0; index < 256; ++index) {
            stream.writeUint32(segment * 1000 + index);
        }
    }
    stream.writeUint32(5);
    for (std::uint32_t index = 0; index < 256; ++index) {
        stream.writeUint32(index % 2 == 0 ? 7 : 9);
    }
    layer->load(stream);

    ASSERT_EQ(layer->tiles.size(), 64u);
    for (std::uint32_t segment = 0; segment < 64; ++segment) {
        const TileSegment& tiles = layer->tiles.at(segment);
        for (std::size_t index = 0; index < 256; ++index) {
            const std::uint32_t expected = segment == 5 ? (index % 2 == 0 ? 7 : 9) : segment * 1000 + index;
            ASSERT_EQ(tiles.id(index), expected) << segment << " " << index;
            ASSERT_EQ(tiles.frame(index), -1) << segment << " " << index;
            ASSERT_EQ(tiles.edgeMask(index), 0) << segment << " " << index;
        }
    }
    // Writing one tile's frame and edge mask leaves the others as loaded.
    TileSegment& drawn = layer->tiles.at(9);
    drawn.setFrame(17, 2);
    drawn.setEdgeMask(18, 4);
    for (std::size_t index = 0; index < 256; ++index) {
        ASSERT_EQ(drawn.frame(index), index == 17 ? 2 : -1) << index;
        ASSERT_EQ(drawn.edgeMask(index), index == 18 ? 4 : 0) << index;
    }
}

TEST_F(TileLayerPersistenceTest, SegmentsOutsideTheRealmAndShortStreamsAreRefused)
{
    ASSERT_EQ(REALM.segmentCount, 64);
    LogCapture log;
    // The block of a segment beyond the realm is skipped; the stream stays in step.
    DataStream stream;
    for (std::uint32_t segment : {64u, 63u}) {
        for (std::uint32_t index = 0; index < 256; ++index) {
            stream.writeUint32(segment);
        }
    }
    EXPECT_FALSE(layer->readSegment(64, stream));
    EXPECT_TRUE(layer->readSegment(63, stream));
    EXPECT_EQ(layer->tiles.size(), 1u);
    EXPECT_EQ(layer->tiles.at(63)[0][0].id, 63u);
    EXPECT_EQ(log.find("names segment 64, which lies outside the realm").size(), 1u);

    // Fewer than 1,024 bytes: nothing is made.
    DataStream shortStream;
    shortStream.writeUint32(7);
    EXPECT_FALSE(layer->readSegment(2, shortStream));
    EXPECT_FALSE(layer->tiles.count(2));

    // A payload that ends early keeps what it read until then.
    DataStream cut;
    cut.writeUint32(3);
    cut.writeUint32(1);
    cut.append(std::string(1024, '\0').data(), 1024);
    cut.writeUint32(2);
    cut.append(std::string(100, '\0').data(), 100);
    layer->load(cut);
    EXPECT_TRUE(layer->tiles.count(1));
    EXPECT_FALSE(layer->tiles.count(2));
    EXPECT_EQ(log.find("ends after 1 of 3 segments").size(), 1u);
}

// A load decoded on another thread touches no layer until it is placed, which reports
// what load would; blocks decoded but never placed go back to the spare ones.
TEST_F(TileLayerPersistenceTest, DecodedTilesReachTheLayerOnlyWhenPlaced)
{
    ASSERT_EQ(REALM.segmentCount, 64);
    layer->tiles[10];
    layer->tiles[11];
    layer->release(SegmentList{10, 11});
    DataStream stream;
    stream.writeUint32(3);
    for (std::uint32_t segment : {63u, 64u, 2u}) {
        stream.writeUint32(segment);
        for (std::uint32_t index = 0; index < 256; ++index) {
            stream.writeUint32(segment + index);
        }
    }
    LogCapture log;
    DecodedTiles decoded;
    std::thread([&] { decoded = TileLayer::decode(stream, layer->tiles.limit(), layer->tiles.spare()); }).join();
    EXPECT_EQ(layer->tiles.size(), 0u);
    EXPECT_TRUE(log.find("outside the realm").empty());
    EXPECT_EQ(stream.readPosition(), stream.size());

    layer->place(decoded);
    EXPECT_EQ(layer->tiles.keys(), (std::vector<std::uint32_t>{2, 63}));
    EXPECT_EQ(layer->tiles.at(63)[15][15].id, 63u + 255u);
    EXPECT_EQ(layer->tiles.at(2)[0][1].id, 3u);
    EXPECT_EQ(log.find("names segment 64, which lies outside the realm").size(), 1u);

    // Both spare blocks went to the two segments; one decoded and dropped comes back.
    EXPECT_FALSE(layer->tiles.spare()->take());
    layer->release(SegmentList{2});
    DataStream one;
    one.writeUint32(1);
    one.writeUint32(5);
    one.append(std::string(1024, '\0').data(), 1024);
    TileLayer::decode(one, layer->tiles.limit(), layer->tiles.spare());
    EXPECT_TRUE(layer->tiles.spare()->take());
    EXPECT_FALSE(layer->tiles.spare()->take());
    EXPECT_FALSE(layer->tiles.count(5));
}

TEST_F(TileLayerPersistenceTest, SaveAndReleaseDropsTheListedSegments)
{
    layer->tiles[1][0][0].id = 9;
    layer->tiles[2][0][0].id = 9;
    DataStream stream;
    layer->saveAndRelease(stream, 0, SegmentList{1, 4});
    EXPECT_FALSE(layer->tiles.count(1));
    EXPECT_TRUE(layer->tiles.count(2));
    EXPECT_EQ(stream.size(), 4u + 1028u);

    // Setting a tile marks its region until it is cleared.
    TileLayer wide(LayerType::Ground, RealmSize(PixelVector(16384, 1024)), kinds.system);
    const TilePosition inRegion3(770, 2, wide.getRealmSize());
    wide.tiles[inRegion3.segment];
    wide.setTile(inRegion3, 9);
    EXPECT_TRUE(wide.isRegionDirty(3));
    wide.clearDirtyRegion(3);
    EXPECT_FALSE(wide.isRegionDirty(3));
}

// A region that left memory comes back whole, whether into blocks another region left,
// whose tiles had other kinds, or into its own, whose tiles had the same: every id, kind,
// frame and edge is its own, nothing of the tiles the block held before.
TEST_F(TileLayerPersistenceTest, ReleasedSegmentsComeBackWhole)
{
    // 12 has no kind.
    kinds.add(23, TileKinds::standard(), "clay");
    const std::uint32_t pattern[] = {7, 23, 9, 0, 23, 7, 12};
    auto idAt = [&pattern](std::uint32_t segment, int x, int y) { return pattern[(segment + x * 16 + y) % 7]; };
    auto fill = [&](const SegmentList& segments) {
        for (std::int32_t segment : segments) {
            TileSegment& tiles = layer->tiles[static_cast<std::uint32_t>(segment)];
            for (int x = 0; x < 16; ++x) {
                for (int y = 0; y < 16; ++y) {
                    const std::uint32_t id = idAt(static_cast<std::uint32_t>(segment), x, y);
                    tiles[x][y].id = id;
                    tiles[x][y].frame = 5;
                    tiles[x][y].edgeMask = 15;
                }
            }
        }
    };
    auto expectWhole = [&](const SegmentList& segments, const char* when) {
        SCOPED_TRACE(when);
        for (std::int32_t segment : segments) {
            const TileSegment& tiles = layer->tiles.at(static_cast<std::uint32_t>(segment));
            int wrong = 0;
            for (int x = 0; x < 16; ++x) {
                for (int y = 0; y < 16; ++y) {
                    const std::uint32_t id = idAt(static_cast<std::uint32_t>(segment), x, y);
                    const ConstTileRef tile = tiles[x][y];
                    wrong += tile.id != id || layer->kindAt(tiles, x, y) != kinds.system->getTile(id).get() ||
                             tile.frame != -1 ||
                             tile.edgeMask != 0;
                }
            }
            EXPECT_EQ(wrong, 0) << "segment " << segment;
        }
    };
    const SegmentList first{1, 2, 3};
    const SegmentList second{10, 11, 12};
    fill(first);
    fill(second);
    DataStream firstBytes;
    DataStream secondBytes;
    layer->saveAndRelease(firstBytes, 0, first);
    layer->saveAndRelease(secondBytes, 1, second);

    // The blocks released last are handed out first: each region fills the other's.
    layer->load(firstBytes);
    expectWhole(first, "first region in the second's blocks");
    layer->load(secondBytes);
    expectWhole(second, "second region in the first's blocks");

    // Released and loaded again, a region gets its own blocks back.
    fill(first);
    DataStream again;
    layer->saveAndRelease(again, 0, first);
    EXPECT_EQ(bytes(again), bytes(firstBytes));
    layer->load(again);
    expectWhole(first, "first region in its own blocks");
}

TEST_F(TileLayerPersistenceTest, KindsRegisteredOrClearedSinceTheLastLoadAreSeenByTheNext)
{
    const auto segmentOf = [](std::uint32_t id) {
        DataStream stream;
        stream.writeUint32(1);
        stream.writeUint32(3);
        for (std::uint32_t index = 0; index < 256; ++index) {
            stream.writeUint32(id);
        }
        return stream;
    };
    DataStream before = segmentOf(12);
    layer->load(before);
    EXPECT_FALSE(layer->kindAt(layer->tiles.at(3), 5, 5));

    boost::shared_ptr<TileComponent> stone = kinds.add(12, TileKinds::plain(), "stone");
    DataStream registered = segmentOf(12);
    layer->load(registered);
    EXPECT_EQ(layer->kindAt(layer->tiles.at(3), 5, 5), stone.get());

    kinds.system->clear();
    DataStream cleared = segmentOf(12);
    layer->load(cleared);
    EXPECT_FALSE(layer->kindAt(layer->tiles.at(3), 5, 5));
}

// Ids of 0xFFFF and more do not fit a tile's 16-bit code: the segment keeps them apart.
// Each must read back whole wherever a tile's id goes, and a narrow id written over a
// wide one must leave nothing of it behind.
namespace {

// Both sides of the code limit, and the widest id.
const std::uint32_t EDGE_IDS[] = {0, 7, 0xFFFE, 0xFFFF, 0x10000, 0xFFFFFFFF};

std::uint32_t edgeId(std::uint32_t segment, std::size_t index)
{
    return EDGE_IDS[(segment + index) % std::size(EDGE_IDS)];
}

// A file of the segments, each tile holding edgeId, or narrow ids alone.
DataStream edgeFile(const std::vector<std::uint32_t>& segments, bool narrow = false)
{
    DataStream stream;
    stream.writeUint32(static_cast<std::uint32_t>(segments.size()));
    for (std::uint32_t segment : segments) {
        stream.writeUint32(segment);
        for (std::size_t index = 0; index < TileSegment::COUNT; ++index) {
            stream.writeUint32(narrow ? static_cast<std::uint32_t>(index % 3) : edgeId(segment, index));
        }
    }
    return stream;
}

// How many tiles of the segment do not hold edgeId (or the narrow ids).
int wrongIds(const TileSegment& tiles, std::uint32_t segment, bool narrow = false)
{
    int wrong = 0;
    for (std::size_t index = 0; index < TileSegment::COUNT; ++index) {
        wrong += tiles.id(index) != (narrow ? static_cast<std::uint32_t>(index % 3) : edgeId(segment, index));
    }
    return wrong;
}

}  // namespace

TEST(TileSegmentWideIds, WideIdsReadBackAndNarrowOnesLeaveNoEntry)
{
    TileSegment tiles;
    for (std::size_t index = 0; index < TileSegment::COUNT; ++index) {
        tiles.setId(index, edgeId(0, index));
    }
    EXPECT_EQ(wrongIds(tiles, 0), 0);
    // 0xFFFF, 0x10000 and 0xFFFFFFFF of every six, from tile 3 on.
    EXPECT_EQ(tiles.wideIds().size(), 43u + 42u + 42u);

    // Three wide neighbours; the middle one, then the others, made narrow.
    TileSegment row;
    row.setId(5, 0x10000);
    row.setId(6, 0xFFFF);
    row.setId(7, 0xFFFFFFFF);
    row.setId(6, 3);
    EXPECT_EQ(row.id(5), 0x10000u);
    EXPECT_EQ(row.id(6), 3u);
    EXPECT_EQ(row.id(7), 0xFFFFFFFFu);
    row.setId(5, 0x20000);
    EXPECT_EQ(row.wideIds().size(), 2u);
    EXPECT_EQ(row.id(5), 0x20000u);
    row.setId(5, 0xFFFE);
    row.setId(7, 0);
    EXPECT_TRUE(row.wideIds().empty());
    EXPECT_EQ(row.id(5), 0xFFFEu);
    EXPECT_EQ(row.id(7), 0u);
    // Wide again after the overflow went.
    row.setId(7, 0xFFFF);
    EXPECT_EQ(row.id(7), 0xFFFFu);
    EXPECT_EQ(row.id(6), 3u);
    EXPECT_EQ(row.id(5), 0xFFFEu);
    EXPECT_EQ(row.wideIds().size(), 1u);

    // A filled segment, and a copy, whose changes stay its own.
    TileSegment filled;
    filled.fillIds(0x10000);
    TileSegment copy(filled);
    copy.setId(0, 1);
    EXPECT_EQ(filled.id(0), 0x10000u);
    EXPECT_EQ(copy.id(0), 1u);
    EXPECT_EQ(copy.id(255), 0x10000u);
    copy = tiles;
    EXPECT_EQ(wrongIds(copy, 0), 0);
    filled.fillIds(4);
    EXPECT_TRUE(filled.wideIds().empty());
    EXPECT_EQ(filled.id(200), 4u);
}

// Through every way into a layer: a load into new blocks, into blocks released with wide
// ids, into loaded segments, and a save, which gives back the bytes loaded.
TEST_F(TileLayerPersistenceTest, WideIdsGoThroughLoadsAndSavesWhole)
{
    DataStream file = edgeFile({3, 4});
    layer->load(file);
    EXPECT_EQ(wrongIds(layer->tiles.at(3), 3), 0);
    EXPECT_EQ(wrongIds(layer->tiles.at(4), 4), 0);
    DataStream saved;
    layer->save(saved, 0, SegmentList{3, 4});
    EXPECT_EQ(bytes(saved), bytes(file));

    // Loaded segments take the ids of another file, narrow and wide by turns.
    DataStream narrow = edgeFile({3}, true);
    layer->load(narrow);
    EXPECT_EQ(wrongIds(layer->tiles.at(3), 3, true), 0);
    EXPECT_TRUE(layer->tiles.at(3).wideIds().empty());
    DataStream shifted = edgeFile({4, 3});
    layer->load(shifted);
    EXPECT_EQ(wrongIds(layer->tiles.at(3), 3), 0);
    EXPECT_EQ(wrongIds(layer->tiles.at(4), 4), 0);

    // Blocks released with wide ids hold narrow ones alone when they come back.
    layer->release(SegmentList{3, 4});
    DataStream reused = edgeFile({5, 6}, true);
    layer->load(reused);
    for (std::uint32_t segment : {5u, 6u}) {
        EXPECT_EQ(wrongIds(layer->tiles.at(segment), segment, true), 0) << segment;
        EXPECT_TRUE(layer->tiles.at(segment).wideIds().empty()) << segment;
    }

    // One segment at a time, new and loaded.
    for (std::uint32_t segment : {7u, 5u}) {
        DataStream record = edgeFile({segment});
        record.readUint32();
        record.readUint32();
        ASSERT_TRUE(layer->readSegment(segment, record));
        EXPECT_EQ(wrongIds(layer->tiles.at(segment), segment), 0) << segment;
        DataStream back;
        layer->writeSegment(segment, back);
        EXPECT_EQ(bytes(back), bytes(edgeFile({segment})).substr(8)) << segment;
    }
}
