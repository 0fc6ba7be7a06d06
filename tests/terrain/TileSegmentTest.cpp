#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "vd/terrain/Tile.h"

namespace {

using vd::TileSegment;

// Ids at and around the 16-bit code that stands for a wide one, written over each other
// in every order: each tile reads back what was written last.
TEST(TileSegment, WideAndNarrowIdsReplaceEachOther)
{
    const std::vector<std::uint32_t> ids = {0, 1, 0xFFFE, 0xFFFF, 0x10000, 0xFFFFFFFF};
    for (std::uint32_t first : ids) {
        for (std::uint32_t second : ids) {
            SCOPED_TRACE(testing::Message() << first << " then " << second);
            TileSegment segment;
            segment.setId(3, first);
            segment.setId(4, 0x12345);
            segment.setId(3, second);
            EXPECT_EQ(segment.id(3), second);
            EXPECT_EQ(segment.id(4), 0x12345u);
            segment.setId(4, 2);
            EXPECT_EQ(segment.wideIds().size(), second >= TileSegment::WIDE ? 1u : 0u);
        }
    }
}

// A WIDE code written without its entry is a writer's fault: reading or replacing the
// tile stops the program instead of reading past the overflow.
TEST(TileSegmentDeathTest, AWideCodeWithoutItsEntryIsABrokenInvariant)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            TileSegment segment;
            segment.codes()[5] = TileSegment::WIDE;
            (void)segment.id(5);
        },
        "");
    EXPECT_DEATH(
        {
            TileSegment segment;
            segment.setId(2, 0x10000);
            segment.codes()[5] = TileSegment::WIDE;
            (void)segment.id(5);
        },
        "");
    EXPECT_DEATH(
        {
            TileSegment segment;
            segment.codes()[5] = TileSegment::WIDE;
            segment.setId(5, 1);
        },
        "");
}

}  // namespace
