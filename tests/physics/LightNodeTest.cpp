/*
 * Tests how light moves from one quarter tile to the next. makeLightNeighbors builds the table of
 * steps, and LightNode::step applies one entry of it to a position made of segment, tile and
 * quarter. The realm size tells step where to change segment, where to wrap sideways over the seam
 * and where to refuse.
 */
#include "vd/physics/LightNode.h"

#include <gtest/gtest.h>

#include "vd/foundation/RealmSize.h"

namespace vd {
namespace {

TEST(LightNeighborsTest, GroupsAreConesAndTheLastIsEveryDirection)
{
    const LightNeighbors table = makeLightNeighbors();
    // Row d lists d - 1, d and d + 1 on the circle of eight, in that order, so row 0 starts with 7
    // and row 7 ends with 0.
    const int cones[8][3] = {{7, 0, 1}, {0, 1, 2}, {1, 2, 3}, {2, 3, 4}, {3, 4, 5}, {4, 5, 6}, {5, 6, 7}, {6, 7, 0}};
    for (int d = 0; d < 8; ++d) {
        ASSERT_EQ(table[d].size(), 3u);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(table[d][i].direction, cones[d][i]) << d;
        }
    }
    ASSERT_EQ(table[8].size(), 8u);
    // Codes run clockwise from the upper left, with y growing downwards. Odd codes are the
    // straight steps at cost 1, even codes the diagonals at 1.5.
    const int steps[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}};
    for (int code = 0; code < 8; ++code) {
        const LightNeighbor& n = table[8][code];
        EXPECT_EQ(n.direction, code);
        EXPECT_EQ(n.dx, steps[code][0]) << code;
        EXPECT_EQ(n.dy, steps[code][1]) << code;
        EXPECT_EQ(n.cost, code % 2 == 1 ? 1.0f : 1.5f) << code;
    }
}

// 8192 x 4096 pixels: 32 columns of 16 segments, 512 in all.
class LightNodeTest : public testing::Test {
protected:
    static LightNode node(std::uint32_t segment, int tileX, int tileY, int subX, int subY)
    {
        LightNode n;
        n.segment = segment;
        n.tileX = static_cast<std::uint8_t>(tileX);
        n.tileY = static_cast<std::uint8_t>(tileY);
        n.subX = static_cast<std::uint8_t>(subX);
        n.subY = static_cast<std::uint8_t>(subY);
        return n;
    }

    RealmSize size{PixelVector(8192, 4096)};
    LightNeighbors table = makeLightNeighbors();
};

TEST_F(LightNodeTest, StepsCarryOverQuartersTilesSegmentsAndTheSeam)
{
    struct Case {
        const char* name;
        LightNode from;
        int code;
        LightNode to;
    };
    // Segments are numbered down each column, so a column to the right adds 16 and a row down adds
    // 1. From 20 (column 1, row 4) right gives 36, down 21 and up-left 20 - 16 - 1 = 3. Segment
    // 497 is column 31, row 1, and wraps to segment 1.
    const Case cases[] = {
        {"within a tile", node(20, 3, 3, 0, 0), 4, node(20, 3, 3, 1, 1)},
        {"into the next tile", node(20, 3, 3, 1, 1), 3, node(20, 4, 3, 0, 1)},
        {"up into the tile above", node(20, 3, 3, 0, 0), 1, node(20, 3, 2, 0, 1)},
        {"right into the next column", node(20, 15, 3, 1, 0), 3, node(36, 0, 3, 0, 0)},
        {"down into the next row", node(20, 3, 15, 0, 1), 5, node(21, 3, 0, 0, 0)},
        {"diagonally over a segment corner", node(20, 0, 0, 0, 0), 0, node(3, 15, 15, 1, 1)},
        {"right over the seam", node(497, 15, 7, 1, 1), 4, node(1, 0, 8, 0, 0)},
        {"left over the seam", node(1, 0, 8, 0, 0), 0, node(497, 15, 7, 1, 1)},
    };
    for (const Case& c : cases) {
        LightNode n = c.from;
        ASSERT_TRUE(n.step(table[8][c.code], size)) << c.name;
        EXPECT_EQ(n.segment, c.to.segment) << c.name;
        EXPECT_EQ(n.tileX, c.to.tileX) << c.name;
        EXPECT_EQ(n.tileY, c.to.tileY) << c.name;
        EXPECT_EQ(n.subX, c.to.subX) << c.name;
        EXPECT_EQ(n.subY, c.to.subY) << c.name;
        EXPECT_EQ(n.direction, c.code) << c.name;
    }
}

TEST_F(LightNodeTest, NothingPassesAboveTheTopOrBelowTheBottom)
{
    for (int code : {0, 1, 2}) {
        // Row 0 of columns 0, 1 and 31. The row decides, not the number: 16 - 1 is a real segment,
        // but it is the bottom of column 0.
        for (std::uint32_t top : {0u, 16u, 496u}) {
            LightNode n = node(top, 5, 0, 1, 0);
            const LightNode before = n;
            EXPECT_FALSE(n.step(table[8][code], size)) << code << " " << top;
            EXPECT_EQ(n.segment, before.segment);
            EXPECT_EQ(n.tileY, 0);
        }
    }
    for (int code : {4, 5, 6}) {
        for (std::uint32_t bottom : {15u, 31u, 511u}) {
            LightNode n = node(bottom, 5, 15, 0, 1);
            EXPECT_FALSE(n.step(table[8][code], size)) << code << " " << bottom;
        }
    }
    // The same steps from inside the column pass.
    LightNode up = node(17, 5, 0, 1, 0);
    EXPECT_TRUE(up.step(table[8][1], size));
    EXPECT_EQ(up.segment, 16u);
    LightNode down = node(30, 5, 15, 0, 1);
    EXPECT_TRUE(down.step(table[8][5], size));
    EXPECT_EQ(down.segment, 31u);
}

}  // namespace
}  // namespace vd
