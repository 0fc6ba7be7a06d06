/*
 * Checks how realm-wide tile coordinates turn into a segment number plus a column and row inside
 * that segment, and back again. The realm closes on itself sideways but has a hard top and bottom,
 * so most tests pair a wrap in x with a refusal or a stop in y. Positions refuse an out-of-range
 * row by becoming invalid, while the iterator stays where it is and keeps its offsets from the
 * start so that its resets can undo them. The tests share only the constant realm size, so they
 * can run in any order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "vd/foundation/DataStream.h"
#include "vd/foundation/Exception.h"
#include "vd/terrain/TilePosition.h"

using namespace vd;

namespace {

// 256 by 64 tiles: 16 segment columns of 4 segments.
const RealmSize REALM(PixelVector(4096, 1024));

// Here x and y count tiles within the segment, 0 to 15, not tiles of the realm. A refused position
// is expected to hold the invalid segment with both at 0.
struct Expected {
    bool valid;
    std::uint32_t segment;
    int x;
    int y;
};

void expectAt(const TilePosition& position, const Expected& expected)
{
    EXPECT_EQ(position.isValid, expected.valid);
    EXPECT_EQ(position.segment, expected.segment);
    EXPECT_EQ(position.x, expected.x);
    EXPECT_EQ(position.y, expected.y);
}

}  // namespace

TEST(TilePositionTest, TileCoordinatesWrapColumnsAndRefuseRowsOutsideTheRealm)
{
    // The segment numbers below are column times 4 plus row, so they mean nothing if the realm has
    // another height in segments.
    ASSERT_EQ(REALM.segmentHeight, 4);
    const std::uint32_t invalid = TilePosition::INVALID_SEGMENT;
    struct Case {
        int x;
        int y;
        Expected expected;
    };
    // Tile (17, 35) lies in segment column 1 and segment row 2, which gives 1 * 4 + 2 = 6, with 1
    // and 3 left over inside the segment. Column -1 wraps to 255, the last tile of segment column
    // 15.
    const Case cases[] = {
        {0, 0, {true, 0, 0, 0}},
        {-1, 0, {true, 15 * 4, 15, 0}},
        {256, 0, {true, 0, 0, 0}},
        {17, 35, {true, 6, 1, 3}},
        // Many laps away, either side.
        {256 * 1000 + 17, 35, {true, 6, 1, 3}},
        {-256 * 1000 - 1, 63, {true, 63, 15, 15}},
        {5, -1, {false, invalid, 0, 0}},
        {5, 64, {false, invalid, 0, 0}},
    };
    for (const Case& c : cases) {
        // The checks sit in a helper, so a failure reports the helper's line; the trace tells
        // which case it was.
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        TilePosition position(c.x, c.y, REALM);
        expectAt(position, c.expected);
        // The size travels with the position, also an invalid one.
        EXPECT_EQ(position.realmSize.tileWidth, 256);
    }
}

TEST(TilePositionTest, ConversionsGiveGridPixelAndCentre)
{
    TilePosition position(TileVector(17, 35), REALM);
    EXPECT_EQ(position.getWorld(), TileVector(17, 35));
    EXPECT_EQ(position.getWorldPosition(), Vector(272, 560));
    EXPECT_EQ(position.getWorldCenter(), Vector(280, 568));

    // Exactly the fields given, without normalising.
    TilePosition raw(6u, 1, 3, REALM);
    // Checked on its own because equality does not compare validity.
    EXPECT_TRUE(raw.isValid);
    EXPECT_EQ(raw, position);

    // Moving past the top gives the invalid position; past column 0 the last column.
    TilePosition top(3, 0, REALM);
    EXPECT_FALSE(top.getNeighbor(0, -1).isValid);
    EXPECT_EQ(TilePosition(0, 9, REALM).getNeighbor(-1, 0).getWorld(), TileVector(255, 9));
    // getNeighbor returned a new position and left this one alone, unlike += and move below, which
    // change it in place.
    EXPECT_EQ(top.getWorld(), TileVector(3, 0));
    top += TileVector(-4, 2);
    EXPECT_EQ(top.getWorld(), TileVector(255, 2));
    top.move(1, 61);
    EXPECT_EQ(top.getWorld(), TileVector(0, 63));
    top.move(0, 1);
    EXPECT_FALSE(top.isValid);
}

TEST(TilePositionTest, APositionWithoutARealmSizeRefusesToConvert)
{
    TilePosition none;
    EXPECT_FALSE(none.isValid);
    EXPECT_EQ(none.segment, TilePosition::INVALID_SEGMENT);
    // No division by a zero segment height.
    EXPECT_THROW(none.getWorld(), BasicException);
    EXPECT_THROW(none.getNeighbor(1, 0), BasicException);
    // Braces are needed: with parentheses the statement would declare a new variable called none.
    EXPECT_THROW(TilePositionIter{none}, BasicException);
    // set only invalidates.
    none.set(1, 1);
    EXPECT_FALSE(none.isValid);
}

TEST(TilePositionTest, EqualityAndOrderLookAtSegmentColumnAndRowOnly)
{
    TilePosition a(7u, 2, 3, REALM);
    // The other realm size and the cleared flag differ on purpose, and neither may affect the
    // result.
    TilePosition b(7u, 2, 3, RealmSize(PixelVector(256, 256)));
    b.isValid = false;
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.compare(b), 0);

    // The order is by segment, then column, then row: in segment 0, (2, 9) comes before (3, 0).
    // The position without a segment sorts last, as its invalid number is above the others.
    std::vector<TilePosition> positions = {TilePosition(REALM), TilePosition(1u, 0, 5, REALM),
                                           TilePosition(0u, 3, 0, REALM), TilePosition(1u, 0, 2, REALM),
                                           TilePosition(0u, 2, 9, REALM)};
    std::sort(positions.begin(), positions.end());
    const std::vector<TilePosition> sorted = {TilePosition(0u, 2, 9, REALM), TilePosition(0u, 3, 0, REALM),
                                              TilePosition(1u, 0, 2, REALM), TilePosition(1u, 0, 5, REALM),
                                              TilePosition(REALM)};
    EXPECT_EQ(positions, sorted);
    EXPECT_EQ(sorted.front().compare(sorted.back()), -1);
    EXPECT_EQ(sorted.back().compare(sorted.front()), 1);
}

TEST(TilePositionTest, TheByteFormIsTheSegmentThenRowAndColumnInOneByte)
{
    DataStream stream;
    TilePosition(5u, 3, 10, REALM).pack(stream);
    ASSERT_EQ(stream.size(), 5u);
    // The length is given because the bytes begin with zeros, which would otherwise end the string
    // at once. The segment is written high byte first; row 10 fills the upper half of the last
    // byte and column 3 the lower, giving 0xA3.
    EXPECT_EQ(std::string(stream.data(), 5), std::string("\x00\x00\x00\x05\xA3", 5));

    // Unpacking leaves validity and size to the reader.
    TilePosition read(REALM);
    read.unpack(stream);
    EXPECT_EQ(read, TilePosition(5u, 3, 10, REALM));
    EXPECT_FALSE(read.isValid);
    EXPECT_EQ(read.realmSize.tileHeight, 64);

    // Bytes a script stored beyond 15 cannot spill into the other half.
    TilePosition wild(5u, 200, 17, REALM);
    DataStream masked;
    wild.pack(masked);
    // Each value keeps its low four bits: row 17 (0x11) leaves 1 and column 200 (0xC8) leaves 8.
    EXPECT_EQ(static_cast<unsigned char>(masked.data()[4]), 0x18);
}

TEST(TilePositionTest, IteratorsWrapSidewaysAndStopAtTopAndBottom)
{
    // Top row stays put.
    TilePositionIter top(TilePosition(40, 0, REALM));
    top.stepUp();
    EXPECT_EQ(top.current.getWorld(), TileVector(40, 0));
    // A refused step must not be counted, or a later resetY would move away from the start row.
    EXPECT_EQ(top.getRowDelta(), 0);

    // Bottom row stays put.
    TilePositionIter bottom(TilePosition(40, 63, REALM));
    bottom.stepDown();
    EXPECT_EQ(bottom.current.getWorld(), TileVector(40, 63));

    // Across a segment boundary downward and back up.
    TilePositionIter vertical(TilePosition(40, 15, REALM));
    vertical.stepDown();
    EXPECT_EQ(vertical.current.getWorld(), TileVector(40, 16));
    EXPECT_EQ(vertical.getRowDelta(), 1);
    // From row 16 these reach 15 and then 14, one above the start, so resetY has to go back
    // downward.
    vertical.stepUp();
    vertical.stepUp();
    EXPECT_EQ(vertical.current.getWorld(), TileVector(40, 14));
    vertical.resetY();
    EXPECT_EQ(vertical.current.getWorld(), TileVector(40, 15));

    // The last column steps onto column 0; resetX undoes exactly that.
    TilePositionIter right(TilePosition(255, 20, REALM));
    right.stepRight();
    EXPECT_EQ(right.current.getWorld(), TileVector(0, 20));
    right.resetX();
    EXPECT_EQ(right.current.getWorld(), TileVector(255, 20));
    EXPECT_EQ(right.getColumnDelta(), 0);

    // Column 0 steps onto the last column.
    TilePositionIter left(TilePosition(0, 20, REALM));
    left.stepLeft();
    EXPECT_EQ(left.current.getWorld(), TileVector(255, 20));
    // One step left and two right leave a net offset of one column, which resetX takes back from
    // column 1 to 0.
    left.stepRight();
    left.stepRight();
    EXPECT_EQ(left.current.getWorld(), TileVector(1, 20));
    left.resetX();
    EXPECT_EQ(left.current.getWorld(), TileVector(0, 20));
}

TEST(TilePositionTest, AWalkOverTwoRowsEndsInTheStartColumnOfTheSecondRow)
{
    // Rows across the seam and across a segment row.
    TilePositionIter walk(TilePosition(250, 15, REALM));
    std::vector<TileVector> seen;
    for (int row = 0; row < 2; ++row) {
        // Each tile is recorded before the step. From column 250, entries 0 to 5 are columns 250
        // to 255 and entries 6 to 19 are columns 0 to 13; the second row repeats this from entry
        // 20.
        for (int step = 0; step < 20; ++step) {
            seen.push_back(walk.current.getWorld());
            walk.stepRight();
        }
        walk.resetX();
        if (row == 0) {
            walk.stepDown();
        }
    }
    EXPECT_EQ(walk.current.getWorld(), TileVector(250, 16));
    EXPECT_EQ(seen[5], TileVector(255, 15));
    EXPECT_EQ(seen[6], TileVector(0, 15));
    EXPECT_EQ(seen[19], TileVector(13, 15));
    EXPECT_EQ(seen[20], TileVector(250, 16));
    EXPECT_EQ(seen[39], TileVector(13, 16));
}

TEST(TilePositionTest, WrappedComparisonsGoTheShortWayRound)
{
    // Directly, 10 and 4090 are 4080 apart, but only 16 across the seam, so 4090 counts as lying
    // before 10.
    EXPECT_FALSE(wrappedLess(10, 4090, 4096));
    EXPECT_TRUE(wrappedLess(4090, 10, 4096));
    EXPECT_TRUE(wrappedGreater(10, 4090, 4096));
    EXPECT_FALSE(wrappedGreater(4090, 10, 4096));
    EXPECT_FLOAT_EQ(wrappedDifference(10, 4090, 4096), 16);
    EXPECT_FLOAT_EQ(wrappedDifference(4090, 10, 4096), -16);
    // Within half the width: plain.
    EXPECT_TRUE(wrappedLess(10, 2058, 4096));
    EXPECT_FLOAT_EQ(wrappedDifference(2058, 10, 4096), 2048);
    // At 2049 apart the way across the seam is shorter, 2047, so the order flips; exactly half the
    // width, 2048, still counts as plain.
    EXPECT_FALSE(wrappedLess(10, 2059, 4096));
}
