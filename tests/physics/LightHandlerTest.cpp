/*
 * Drives a light handler over small hand-made realms and checks the levels it stores for quarters
 * of tiles, where 0 is full light and 128 is dark. The tests go from spreading over hand-made
 * records to ambient records built from tile layers, then to the fields of sources and lava, and
 * last to their composition and dropping. Where these calls meet, updateSegments makes the records
 * for the view, updateSources computes the fields and composeLight merges the two. Positions are
 * pixels, 8 to a quarter and 16 to a tile; a segment is 16 tiles or 32 quarters on a side.
 */
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include <boost/make_shared.hpp>

#include "physics/LightRealm.h"
#include "vd/physics/LightSpatial.h"
#include "vd/terrain/AutomataManager.h"
#include "vd/terrain/Cell.h"

namespace vd::test {
namespace {

// Takes quarter coordinates from 0 to 31 within the segment: sx 11 becomes tile 5 with subX 1.
// Division and remainder split only non-negative values correctly, so a place across an edge is
// named by its own segment.
LightNode node(std::uint32_t segment, int sx, int sy, int direction = 8)
{
    LightNode n;
    n.segment = segment;
    n.tileX = static_cast<std::uint8_t>(sx / 2);
    n.tileY = static_cast<std::uint8_t>(sy / 2);
    n.subX = static_cast<std::uint8_t>(sx % 2);
    n.subY = static_cast<std::uint8_t>(sy % 2);
    n.direction = static_cast<std::uint8_t>(direction);
    return n;
}

// Every tile of a record at one opacity.
LightTileSegment record(std::uint32_t index, std::uint8_t opacity, std::uint8_t tileLevel = LIGHT_DARK)
{
    LightTileSegment made(index);
    for (LightTile& tile : made.tiles) {
        tile.opacity = opacity;
        // Set on the whole tile, without quarters, so that hasSubtiles later tells whether light
        // was written there.
        tile.level = tileLevel;
    }
    return made;
}

using LightPropagationTest = LightRealm;

TEST_F(LightPropagationTest, AStepCostsTheEnteredOpacityStraightAndOneAndAHalfDiagonally)
{
    struct Case {
        std::uint8_t opacity;
        int straight;
        int diagonal;
    };
    for (const Case c : {Case{4, 4, 6}, Case{12, 12, 18}}) {
        LightHandler::Segments segments;
        segments[40] = record(40, c.opacity);
        // The node holds a place and a direction but no level, so the start's level has to be in
        // the record before propagate spreads from it.
        segments[40].getTile(5, 5).getSubtile(1, 1).level = 0;
        LightQueue queue;
        queue.push(node(40, 11, 11));
        light->propagate(queue, segments, false, 0);
        EXPECT_EQ(level(segments[40], 12, 11), c.straight) << int(c.opacity);
        EXPECT_EQ(level(segments[40], 12, 12), c.diagonal) << int(c.opacity);
        // Quarter (10, 10) lies in the start's own tile (5, 5) while (12, 12) lies in tile (6, 6);
        // the cost is the same within a tile and across its border.
        EXPECT_EQ(level(segments[40], 10, 10), c.diagonal) << int(c.opacity);
        // Ambient light takes the colour of its level.
        EXPECT_FLOAT_EQ(segments[40].getTile(6, 5).getSubtile(0, 1).red, (128 - c.straight) / 128.0f);
    }
}

TEST_F(LightPropagationTest, ALevelNeverPassesTheDarkLimit)
{
    LightHandler::Segments segments;
    // The background of 200 is beyond the dark limit, so a result capped at 128 still improves on
    // it and is written. Over the usual 128 the cap would leave no trace.
    segments[40] = record(40, 255, 200);
    segments[40].getTile(5, 5).getSubtile(1, 1).level = 127;
    LightQueue queue;
    queue.push(node(40, 11, 11));
    light->propagate(queue, segments, false, 0);
    // 255 x 1.5 + 127 is stored as 128, which is still below the 200 there.
    EXPECT_EQ(level(segments[40], 12, 12), 128);
    // The straight sum is 127 + 255 = 382, cut to the same 128.
    EXPECT_EQ(level(segments[40], 12, 11), 128);

    // Into a record already dark, 128 is no change and splits nothing.
    segments[41] = record(41, 255);
    segments[41].getTile(0, 0).getSubtile(0, 0).level = 127;
    queue.push(node(41, 0, 0));
    light->propagate(queue, segments, false, 0);
    EXPECT_FALSE(segments[41].getTile(1, 1).hasSubtiles());
}

// Columns 31 and 0 touch, so a step right from quarter 31 of the one lands on quarter 0 of the
// other, in the same row and at the usual cost of 4. Rows have no such neighbour.
TEST_F(LightPropagationTest, LightCrossesTheSeamBothWaysButNeverTheTopOrBottom)
{
    const std::uint32_t last = segment(31, 3);
    const std::uint32_t first = segment(0, 3);
    struct Case {
        const char* name;
        std::uint32_t from;
        int sx;
        std::uint32_t into;
        int intoX;
    };
    for (const Case c : {Case{"rightwards", last, 31, first, 0}, Case{"leftwards", first, 0, last, 31}}) {
        LightHandler::Segments segments;
        segments[last] = record(last, 4);
        segments[first] = record(first, 4);
        segments[c.from].getTile(c.sx / 2, 5).getSubtile(c.sx % 2, 0).level = 0;
        LightQueue queue;
        queue.push(node(c.from, c.sx, 10));
        light->propagate(queue, segments, false, 0);
        EXPECT_EQ(level(segments[c.into], c.intoX, 10), 4) << c.name;
    }

    // The top segment of column 1 follows the bottom segment of column 0 in the index,
    // yet light never steps from one to the other.
    const std::uint32_t top = segment(1, 0);
    // With 16 rows to a column this is index 15 and the top of column 1 is index 16. Finding the
    // segment above by subtracting one would wrongly join them.
    const std::uint32_t bottom = segment(0, 15);
    struct Edge {
        std::uint32_t from;
        int sy;
        std::uint32_t other;
        int otherY;
    };
    for (const Edge e : {Edge{top, 0, bottom, 31}, Edge{bottom, 31, top, 0}}) {
        LightHandler::Segments segments;
        segments[top] = record(top, 4);
        segments[bottom] = record(bottom, 4);
        segments[e.from].getTile(3, e.sy / 2).getSubtile(0, e.sy % 2).level = 0;
        LightQueue queue;
        queue.push(node(e.from, 6, e.sy));
        light->propagate(queue, segments, false, 0);
        // The quarter one row inward, 1 or 30, must be lit. This shows that light did spread, so
        // the untouched record across the edge is not just the result of an idle run.
        EXPECT_EQ(level(segments[e.from], 6, e.sy == 0 ? 1 : 30), 4) << e.from;
        EXPECT_FALSE(segments[e.other].getTile(3, e.otherY / 2).hasSubtiles()) << e.from;
    }
}

// Puts the ground level at tile row 1000, below the realm's 256 rows, so that empty tiles count as
// open air at any height.
class OpenAirTest : public LightRealm {
protected:
    std::uint32_t groundLevel() const override { return 1000; }
};

// The open segment is seeded while the cave has no record, and spreading does not create one. When
// the cave is built later, seeding it has to draw the light in from the levels stored next door.
TEST_F(OpenAirTest, AmbientLightReachesALateSegmentThroughItsBorder)
{
    const std::uint32_t open = segment(4, 2);
    const std::uint32_t cave = segment(5, 2);
    fill(open);
    fill(cave, DIRT);
    light->buildSegment(open);
    light->seedSegment(light->getAmbientSegments().at(open));
    EXPECT_EQ(level(light->getAmbientSegments().at(open), 31, 7), 0);
    EXPECT_EQ(light->getAmbientSegments().count(cave), 0u);

    light->buildSegment(cave);
    light->seedSegment(light->getAmbientSegments().at(cave));
    const LightTileSegment& after = light->getAmbientSegments().at(cave);
    // Dirt costs 12 for each quarter entered: ten of them give 120 at quarter 9, and the eleventh
    // would give 132, which is capped at 128.
    EXPECT_EQ(level(after, 0, 7), 12);
    EXPECT_EQ(level(after, 1, 7), 24);
    EXPECT_EQ(level(after, 9, 7), 120);
    EXPECT_EQ(level(after, 10, 7), 128);
}

TEST_F(OpenAirTest, BuildingReadsOpenAirOpacitiesAndWallEdges)
{
    // Segment (2, 1) starts at tile (32, 16), so tile (37, 20) is read back below as (5, 4) and
    // tile (40, 20) as (8, 4).
    const std::uint32_t index = segment(2, 1);
    fill(index);
    // A wall tile between solid ground left and right, and one with ground above and below.
    put(wall, 37, 20, DIRT);
    put(ground, 36, 20, DIRT);
    put(ground, 38, 20, DIRT);
    put(wall, 40, 20, DIRT);
    put(ground, 40, 19, DIRT);
    put(ground, 40, 21, DIRT);
    put(ground, 42, 20, GLASS);
    light->buildSegment(index);
    const LightTileSegment& built = light->getAmbientSegments().at(index);
    // Open air holds the ambient level with no opacity.
    EXPECT_EQ(built.getTile(0, 0).level, 0);
    EXPECT_EQ(built.getTile(0, 0).opacity, 0);
    EXPECT_FLOAT_EQ(built.getTile(0, 0).red, 1.0f);
    // Ground of opacity 12 stays dark; clear glass without a wall is open air.
    EXPECT_EQ(built.getTile(4, 4).level, 128);
    EXPECT_EQ(built.getTile(4, 4).opacity, 12);
    EXPECT_EQ(built.getTile(10, 4).level, 0);
    // Only the left, and only the upper, quarters are marked.
    const LightTile& between = built.getTile(5, 4);
    // Quarters are numbered across and then down: 0 and 1 above, 2 and 3 below. They are indexed
    // next, so a tile without them must end the test here.
    ASSERT_TRUE(between.hasSubtiles());
    EXPECT_EQ(between.opacity, 4);
    EXPECT_EQ(between.subtiles[0].edge, 32);
    EXPECT_EQ(between.subtiles[2].edge, 32);
    EXPECT_EQ(between.subtiles[1].edge, 0);
    EXPECT_EQ(between.subtiles[3].edge, 0);
    const LightTile& stacked = built.getTile(8, 4);
    EXPECT_EQ(stacked.subtiles[0].edge, 32);
    EXPECT_EQ(stacked.subtiles[1].edge, 32);
    EXPECT_EQ(stacked.subtiles[2].edge, 0);
    EXPECT_EQ(stacked.subtiles[3].edge, 0);
    // Open air lies right beside this tile, yet it is still dark: buildSegment does not spread
    // light, which waits for seedSegment.
    EXPECT_EQ(stacked.subtiles[0].level, 128);

    // A segment whose ground is not loaded is dark everywhere and seeds nothing.
    light->buildSegment(segment(9, 9));
    for (const LightTile& tile : light->getAmbientSegments().at(segment(9, 9)).tiles) {
        ASSERT_EQ(tile.level, 128);
        ASSERT_EQ(tile.opacity, 0);
    }
}

TEST_F(OpenAirTest, AmbientLevelAndColour)
{
    fill(segment(2, 1));
    view(700, 400);
    light->updateSegments();
    ASSERT_GT(light->getAmbientSegments().size(), 0u);
    // The level is 0 already, so the records stay although the colour differs. The next call
    // changes the level, and records built with the old one are dropped.
    light->setAmbient(0, sf::Color::Red);
    EXPECT_GT(light->getAmbientSegments().size(), 0u);
    light->setAmbient(64, sf::Color::Red);
    EXPECT_EQ(light->getAmbientSegments().size(), 0u);
    EXPECT_EQ(light->getAmbient(), 64);
    light->updateSegments();
    // The colour stays white, dimmed by the level.
    const LightTile& tile = light->getAmbientSegments().at(segment(2, 1)).getTile(0, 0);
    EXPECT_EQ(tile.level, 64);
    // (128 - 64) / 128 = 0.5, the same in each channel in spite of the red passed in.
    EXPECT_FLOAT_EQ(tile.red, 0.5f);
    EXPECT_FLOAT_EQ(tile.green, 0.5f);
}

using LightSegmentsTest = LightRealm;

TEST_F(LightSegmentsTest, TheVisibleRangeSpansTheViewWithAMarginAndWrapsColumns)
{
    view(1000, 1000);
    light->updateSegments();
    // Columns 0 to 7, rows 1 to 6.
    const std::vector<std::uint32_t>& visible = light->getVisibleSegments();
    // Eight columns of six rows, listed column by column from the top down, so index 5 ends column
    // 0 and index 6 starts column 1.
    ASSERT_EQ(visible.size(), 48u);
    EXPECT_EQ(visible.front(), segment(0, 1));
    EXPECT_EQ(visible[5], segment(0, 6));
    EXPECT_EQ(visible.back(), segment(7, 6));
    EXPECT_EQ(light->getAmbientSegments().size(), 48u);

    // Left of the seam the columns come from the realm's right end.
    view(100, 100);
    light->updateSegments();
    // Column 28 is column -4 wrapped round the 32 columns. Rows are not wrapped but held at 0, and
    // the next column still starts at index 6.
    EXPECT_EQ(light->getVisibleSegments().front(), segment(28, 0));
    EXPECT_EQ(light->getVisibleSegments()[6], segment(29, 0));
}

TEST_F(LightSegmentsTest, RecordsOutOfViewForAMinuteAreDroppedAndRebuiltOnReturn)
{
    fill(segment(3, 3), DIRT);
    view(1000, 1000);
    light->updateSegments();
    const std::size_t seen = light->getAmbientSegments().size();
    view(5000, 3000);
    now += 59999;
    // An update with the record out of view must not renew its age. It survives at 59999 and goes
    // at 60000, so the limit itself already counts as too old.
    light->updateSegments();
    EXPECT_EQ(light->getAmbientSegments().count(segment(3, 3)), 1u);
    now += 1;
    light->updateSegments();
    EXPECT_EQ(light->getAmbientSegments().count(segment(3, 3)), 0u);
    EXPECT_EQ(light->getAmbientSegments().size(), seen);

    // Back in view it is built again from the tiles, which changed meanwhile.
    put(ground, 48, 48, 0);
    view(1000, 1000);
    light->updateSegments();
    // Dirt has opacity 12 and an emptied tile 4, so this shows that the tile was read again and no
    // old record came back.
    EXPECT_EQ(light->getAmbientSegments().at(segment(3, 3)).getTile(0, 0).opacity, 4);
}

TEST_F(LightSegmentsTest, AHugeOrBrokenViewStaysBounded)
{
    // Wider and taller than the realm: at most every column and row, and a margin.
    for (float size : {1e6f, 1e30f}) {
        view(4096, 2048, size, size);
        light->updateSegments();
        // The realm has 32 columns and 16 rows; the bound allows three more of each.
        EXPECT_LE(light->getVisibleSegments().size(), 35u * 19u) << size;
    }
    view(0, 0, std::numeric_limits<float>::quiet_NaN(), 100);
    light->updateSegments();
    EXPECT_TRUE(light->getVisibleSegments().empty());
    // Flipped without bound, its left edge at 0: the walk must not run from there for ever.
    const float flipped = -1e30f;
    // The left edge is the centre less half the width, -5e29 + 5e29 = 0, while the right edge lies
    // at -1e30.
    view(flipped / 2, 0, flipped, 100);
    light->updateSegments();
    EXPECT_TRUE(light->getVisibleSegments().empty());
}

using LightSourceFieldTest = LightRealm;

// Pixel (644, 652) is quarter (80, 81) of the realm. Segment (2, 2) starts at quarter 64, which
// makes it (16, 17) there. One step into dirt would give 120 + 12 = 132, past the dark limit, so
// nothing else is lit.
TEST_F(LightSourceFieldTest, IntensityOneHundredAndTwentyInGroundLightsOnlyItsSeed)
{
    fill(segment(2, 2), DIRT);
    auto lamp = source(Vector(40 * 16 + 4, 40 * 16 + 12), 120);
    light->computeSource(lamp);
    int lit = 0;
    for (const auto& [index, field] : lamp->getSegments()) {
        for (int sx = 0; sx < 32; ++sx) {
            for (int sy = 0; sy < 32; ++sy) {
                lit += level(field, sx, sy) < 128 ? 1 : 0;
            }
        }
    }
    EXPECT_EQ(lit, 1);
    EXPECT_EQ(level(lamp->getSegments().at(segment(2, 2)), 16, 17), 120);
    // One lit tile: bounds of no width and no height at its top-left pixel.
    EXPECT_EQ(lamp->getBounds(), Rect(640, 640, 0, 0));
}

TEST_F(LightSourceFieldTest, SizeTwoEightPixelsIntoATileSeedsTwoHalves)
{
    fill(segment(2, 2));
    // Pixel (648, 640) is quarter (81, 80), and size 2 seeds two quarters each way: the right half
    // of tile 40 and the left half of tile 41, or 17 and 18 within the segment.
    auto lamp = source(Vector(40 * 16 + 8, 40 * 16), 0, 2);
    light->computeSource(lamp);
    const LightTileSegment& field = lamp->getSegments().at(segment(2, 2));
    for (int sx : {17, 18}) {
        for (int sy : {16, 17}) {
            EXPECT_EQ(level(field, sx, sy), 0) << sx << "," << sy;
        }
    }
    // Clear tiles cost a source what an empty tile costs.
    EXPECT_EQ(level(field, 16, 16), 4);
    EXPECT_EQ(level(field, 19, 17), 4);
    // One diagonal and one straight step from the seed at (18, 17): 6 + 4 = 10.
    EXPECT_EQ(level(field, 20, 18), 10);
}

TEST_F(LightSourceFieldTest, AHugeSizeVisitsOnlyTheRealmAndBoundsStayFinite)
{
    fill(segment(0, 0));
    // Only tile rows 0 to 15 are loaded, and the square starts at row 250, so however wide it is
    // it finds no ground to light.
    auto lamp = source(Vector(-100000, 4000), 120, 0xFFFFFFFFu);
    light->computeSource(lamp);
    // The square covers every column and reaches row 250 to the bottom from y 4000.
    ASSERT_EQ(lamp->getSegments().size(), 0u);
    EXPECT_EQ(lamp->getBounds(), Rect(0, 0, 0, 0));

    auto wide = source(Vector(-8, 0), 120, 0xFFFFFFFFu);
    light->computeSource(wide);
    ASSERT_EQ(wide->getSegments().size(), 1u);
    // Every quarter of the loaded segment is a seed.
    EXPECT_EQ(level(wide->getSegments().at(0), 31, 31), 120);
    // Bounds reach from the corner of the first lit tile to the corner of the last, so tiles 0 to
    // 15 give 15 x 16 = 240 and not 256.
    EXPECT_EQ(wide->getBounds(), Rect(0, 0, 15 * 16, 15 * 16));
}

TEST_F(LightSourceFieldTest, ASourceOverUnloadedGroundHasNoFieldAndEmptyBounds)
{
    auto lamp = source(Vector(300, 300), 0);
    // Starts from bounds that are not empty, to show that a computation without a field resets
    // them.
    lamp->setBounds(Rect(1, 2, 3, 4));
    light->computeSource(lamp);
    EXPECT_TRUE(lamp->getSegments().empty());
    EXPECT_EQ(lamp->getBounds(), Rect(0, 0, 0, 0));
}

TEST_F(LightSourceFieldTest, LavaGlowsByQuantityAndPaysItsFalloffOnEveryStep)
{
    for (std::uint32_t column = 0; column < 4; ++column) {
        for (std::uint32_t row = 0; row < 3; ++row) {
            fill(segment(column, row));
        }
    }
    view(400, 300, 800, 600);
    struct Case {
        std::uint8_t quantity;
        int level;
    };
    const Case cases[] = {{8, 64}, {7, 64}, {6, 74}, {5, 74}, {3, 84}, {1, 94}, {0, 104}};
    auto automata = realm->getAutomata();
    std::uint32_t x = 4;
    for (const Case& c : cases) {
        automata->setCell(x, 20, boost::make_shared<LavaCell>(c.quantity));
        // Sixteen cells keep the glows apart: at 6 a step, 64 + 16 x 6 = 160 is past the dark
        // limit, so each cell shows its own level.
        x += 16;
    }
    light->updateCellLight(Cell::LAVA);
    const LightHandler::Segments& field = light->getCellSource(Cell::LAVA)->getSegments();
    x = 4;
    for (const Case& c : cases) {
        // A cell is as wide as a quarter, so x 36 is quarter 4 of segment column 1. Row 20 stays
        // within segment row 0.
        const LightTileSegment& record = field.at(segment(x / 32, 0));
        EXPECT_EQ(level(record, static_cast<int>(x % 32), 20), c.level) << int(c.quantity);
        x += 16;
    }
    const LightTileSegment& first = field.at(0);
    // An empty tile costs 4 and lava pays 2 more: 64 + 6 = 70 straight, and 64 + 6 x 1.5 = 73
    // diagonally.
    EXPECT_EQ(level(first, 5, 20), 70);
    EXPECT_EQ(level(first, 5, 21), 73);
}

TEST_F(LightSourceFieldTest, LavaJustPastTheViewsRightAndBottomEdgesStillCounts)
{
    // Loads ground up to cell 255 both ways, so that a missing glow is due to the end of the scan
    // and not to unloaded ground.
    for (std::uint32_t column = 0; column < 8; ++column) {
        for (std::uint32_t row = 0; row < 8; ++row) {
            fill(segment(column, row));
        }
    }
    // The view ends at cell 800 / 8 = 100 across and 600 / 8 = 75 down. Adding 32 gives 132 and
    // 107, which lie in the last nodes read.
    view(400, 300, 800, 600);
    struct Case {
        std::uint32_t x;
        std::uint32_t y;
        bool glows;
    };
    // Cells are read by whole nodes of 16: the scan ends 32 cells past the view, within
    // the node of cells 128 to 143 across and 96 to 111 down.
    const Case cases[] = {{143, 40, true}, {144, 40, false}, {40, 111, true}, {40, 112, false}};
    for (const Case& c : cases) {
        auto automata = realm->getAutomata();
        // Without this the lava of an earlier case would still glow and hide a case that expects
        // none.
        automata->getRoot()->clear();
        automata->setCell(c.x, c.y, boost::make_shared<LavaCell>(8));
        light->updateCellLight(Cell::LAVA);
        EXPECT_EQ(!light->getCellSource(Cell::LAVA)->getSegments().empty(), c.glows) << c.x << "," << c.y;
    }
}

// A ground level at tile row 40, or y 640, gives both kinds of place in one realm: the lamp at y
// 1392 stands in the dark, the source at y 200 in open air.
class LightCompositionTest : public LightRealm {
protected:
    std::uint32_t groundLevel() const override { return 40; }
};

TEST_F(LightCompositionTest, ASourceTintsByHowDarkThePlaceWasAndLowersTheLevel)
{
    for (std::uint32_t column = 0; column < 8; ++column) {
        for (std::uint32_t row = 0; row < 8; ++row) {
            fill(segment(column, row));
        }
    }
    view(640, 1200);
    struct Case {
        std::uint8_t intensity;
        float d;
    };
    // D = (128 - intensity) / 8, at least 10.
    const Case cases[] = {{0, 16}, {8, 15}, {41, 10}, {50, 10}};
    for (const Case& c : cases) {
        auto lamp = source(Vector(400, 1392), c.intensity);
        lamp->setColor(sf::Color(255, 0, 0));
        lamp->setBrightness(100);
        light->add(lamp);
        light->updateSegments();
        light->updateSources();
        light->composeLight();
        // Pixel (400, 1392) is the top-left quarter of tile (25, 87), which is tile (9, 7) of
        // segment (1, 5).
        const LightSubtile& seed = light->getLightSegments().at(segment(1, 5)).getTile(9, 7).subtiles[0];
        EXPECT_EQ(seed.level, c.intensity);
        // At intensity 0 this is 100 / 256 x 3, about 1.17, so a tint is not held to 1.
        EXPECT_FLOAT_EQ(seed.red, 100.0f / (c.d * c.d) * 3.0f) << int(c.intensity);
        EXPECT_FLOAT_EQ(seed.green, 0.0f);
        // The next case lights the same spot and must be alone there.
        light->remove(lamp);
    }

    // Where the ambient light is already 0 a source adds nothing.
    auto sky = source(Vector(400, 200), 0);
    sky->setColor(sf::Color(255, 0, 0));
    light->add(sky);
    view(640, 400);
    light->updateSegments();
    light->updateSources();
    light->composeLight();
    const LightTile& open = light->getLightSegments().at(segment(1, 0)).getTile(9, 12);
    EXPECT_EQ(open.getLevel(0, 0), 0);
    // A tile without quarters holds its colour itself, so the check reads whichever form
    // composition left.
    EXPECT_FLOAT_EQ(open.hasSubtiles() ? open.subtiles[0].red : open.red, 1.0f);
}

TEST_F(LightCompositionTest, OnlyTheVisibleRecordsAreComposed)
{
    view(640, 1200);
    light->updateSegments();
    light->updateSources();
    light->composeLight();
    EXPECT_EQ(light->getLightSegments().size(), light->getAmbientSegments().size());
    view(5000, 1200);
    light->updateSegments();
    light->updateSources();
    light->composeLight();
    EXPECT_EQ(light->getLightSegments().size(), light->getVisibleSegments().size());
    // Ambient records outlive their time in view, while the composed ones are cut down to the
    // present view.
    EXPECT_GT(light->getAmbientSegments().size(), light->getLightSegments().size());
}

using LightChangesTest = LightRealm;

TEST_F(LightChangesTest, FillingOrEmptyingGroundDropsAmbientLightAndTheFieldsOverIt)
{
    fill(segment(2, 2));
    fill(segment(6, 6));
    view(700, 700);
    // Tile changes count only while lighting is on; this process hosts.
    light->toggleLighting();
    ASSERT_TRUE(light->isEnabled());
    auto lamp = source(Vector(40 * 16, 40 * 16), 0);
    auto far = source(Vector(100 * 16, 100 * 16), 0);
    light->add(lamp);
    light->add(far);
    light->updateSegments();
    light->updateSources();
    ASSERT_TRUE(lamp->isValid());

    struct Case {
        const char* name;
        std::uint32_t layerType;
        std::uint32_t id;
        bool drops;
    };
    // The cases change one tile in turn, so their order matters. Light is dropped when ground goes
    // from empty to filled or back, and for a wall only while the ground in front of it is empty.
    // Dirt replaced by glass is still filled ground and drops nothing.
    const Case cases[] = {
        {"ground filled", 8, DIRT, true},
        {"ground replaced", 8, GLASS, false},
        {"wall behind ground", 4, DIRT, false},
        {"ground emptied", 8, 0, true},
        {"wall over empty ground", 4, 0, true},
    };
    wall->tiles[segment(2, 2)];
    const TilePosition at(42, 41, realm->getRealmSize());
    for (const Case& c : cases) {
        // A dropping case leaves no ambient records and an invalid lamp, so both are computed
        // again before the next change.
        light->updateSegments();
        light->updateSources();
        ASSERT_TRUE(lamp->isValid()) << c.name;
        const boost::shared_ptr<TileLayer>& layer = c.layerType == 8 ? ground : wall;
        layer->setTile(at, c.id);
        EXPECT_EQ(light->getAmbientSegments().empty(), c.drops) << c.name;
        EXPECT_EQ(lamp->isValid(), !c.drops) << c.name;
        // Full light fades out after 128 / 4 = 32 quarters, or 16 tiles, so the field round tile
        // (100, 100) never covers the changed tile (42, 41).
        EXPECT_TRUE(far->isValid()) << c.name;
    }

    // Lighting off ignores changes.
    light->updateSegments();
    light->updateSources();
    light->toggleLighting();
    // The ground is empty here, so this is the same change as the first case, which did drop
    // light.
    ground->setTile(at, DIRT);
    EXPECT_FALSE(light->getAmbientSegments().empty());
    EXPECT_TRUE(lamp->isValid());
}

TEST_F(LightChangesTest, WithoutAWindowLightingStartsOffAndOnlyTheHostSwitchesIt)
{
    EXPECT_FALSE(light->isEnabled());
    EXPECT_FALSE(light->getTexture());
    EXPECT_FALSE(light->isShaderLoaded());
    // After the reset this process does not count as host and the toggle is refused;
    // setupPassthrough gives it that role again.
    network.reset();
    light->toggleLighting();
    EXPECT_FALSE(light->isEnabled());
    network.setupPassthrough();
    light->toggleLighting();
    EXPECT_TRUE(light->isEnabled());
    // Still nothing to draw into: a frame computes nothing.
    view(700, 700);
    light->render(nullptr);
    EXPECT_TRUE(light->getAmbientSegments().empty());
    light->handleResize(640, 480);
    EXPECT_FALSE(light->getTexture());
}

TEST_F(LightChangesTest, InvalidSourcesAreRecomputedAndRefiledOnce)
{
    fill(segment(2, 2));
    view(700, 700);
    auto lamp = source(Vector(40 * 16, 40 * 16), 80);
    light->add(lamp);
    // Adding alone does not file the source by place, since its bounds are known only once
    // updateSources has computed the field.
    EXPECT_TRUE(light->getLightSpatial()->getInRect(Rect(0, 0, 4000, 4000)).empty());
    light->updateSegments();
    light->updateSources();
    EXPECT_TRUE(lamp->isValid());
    EXPECT_EQ(light->getVisibleSources(), std::vector<boost::shared_ptr<LightSource>>{lamp});
    // Steps of 4 from intensity 80 reach 11 quarters each way: tiles 34 to 45.
    EXPECT_EQ(lamp->getBounds(), Rect(34 * 16, 34 * 16, 11 * 16, 11 * 16));

    // Moving makes the field invalid, and the next updateSources computes it again one tile to the
    // right, over tiles 35 to 46.
    lamp->setPosition(Vector(41 * 16, 40 * 16));
    light->updateSources();
    EXPECT_EQ(lamp->getBounds(), Rect(35 * 16, 34 * 16, 11 * 16, 11 * 16));
    // Takes the source out of both the visible list and the index at once, with no update in
    // between.
    light->remove(lamp);
    EXPECT_TRUE(light->getVisibleSources().empty());
    EXPECT_TRUE(light->getLightSpatial()->getLights().empty());
}

}  // namespace
}  // namespace vd::test
