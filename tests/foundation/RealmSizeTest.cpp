/*
 * Checks the sizes a RealmSize derives from a pixel size: halves, subtiles, tiles, segments,
 * chunks and regions, each with a count. Every row of the table gives the expected sides, and the
 * counts are computed from those.
 */
#include <gtest/gtest.h>

#include "vd/foundation/RealmSize.h"

using vd::PixelVector;
using vd::RealmSize;

TEST(RealmSize, EveryUnitFromThePixelSize)
{
    struct Case {
        int w, h;
        // Halves, subtiles and tiles list the width first; segments, chunks and regions list the
        // height first. A new row must keep to this.
        int halfW, halfH, subW, subH, tileW, tileH, segH, segW, chunkH, chunkW, regionH, regionW;
    };
    const Case cases[] = {
        // The remainder of every unit is lost: 3000 pixels are 187 tiles and 11 segments.
        {10000, 3000, 5000, 1500, 1250, 375, 625, 187, 11, 39, 2, 9, 0, 2},
        {1001, 4096, 500, 2048, 125, 512, 62, 256, 16, 3, 4, 0, 1, 0},
        {8192, 4096, 4096, 2048, 1024, 512, 512, 256, 16, 32, 4, 8, 1, 2},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        RealmSize size(PixelVector(c.w, c.h));
        EXPECT_EQ(size.size.x, static_cast<unsigned>(c.w));
        EXPECT_EQ(size.size.y, static_cast<unsigned>(c.h));
        EXPECT_EQ(size.width, c.w);
        EXPECT_EQ(size.height, c.h);
        EXPECT_EQ(size.halfWidth, c.halfW);
        EXPECT_EQ(size.halfHeight, c.halfH);
        EXPECT_EQ(size.subtileWidth, c.subW);
        EXPECT_EQ(size.subtileHeight, c.subH);
        EXPECT_EQ(size.subtileCount, c.subW * c.subH);
        EXPECT_EQ(size.tileWidth, c.tileW);
        EXPECT_EQ(size.tileHeight, c.tileH);
        EXPECT_EQ(size.tileCount, c.tileW * c.tileH);
        EXPECT_EQ(size.segmentHeight, c.segH);
        EXPECT_EQ(size.segmentWidth, c.segW);
        // Counts multiply the sides after rounding down. At 10000 x 3000 that is 11 * 39 segments,
        // and 0 * 2 regions, so a realm can have no region at all.
        EXPECT_EQ(size.segmentCount, c.segH * c.segW);
        EXPECT_EQ(size.chunkHeight, c.chunkH);
        EXPECT_EQ(size.chunkWidth, c.chunkW);
        EXPECT_EQ(size.chunkCount, c.chunkH * c.chunkW);
        EXPECT_EQ(size.regionHeight, c.regionH);
        EXPECT_EQ(size.regionWidth, c.regionW);
        EXPECT_EQ(size.regionCount, c.regionH * c.regionW);
    }
}
