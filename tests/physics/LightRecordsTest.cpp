/*
 * Tests the data behind the lighting without a running game: the light record of a segment, a
 * light source with its field of such records, and the spatial index that finds sources by
 * rectangle. The field ties them together: its split tiles give the source its bounds, and the
 * bounds choose the cells the index files it under. Changing a source drops its field but neither
 * updates the bounds nor refiles it, so these steps are tested one by one.
 */
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "vd/foundation/RealmSize.h"
#include "vd/physics/LightSource.h"
#include "vd/physics/LightSpatial.h"
#include "vd/physics/LightTileSegment.h"

namespace vd {
namespace {

TEST(LightRecordTest, TileReadsItsOwnLevelUntilAQuarterIsWritten)
{
    LightTileSegment segment(7);
    EXPECT_EQ(segment.index, 7u);
    for (const LightTile& tile : segment.tiles) {
        ASSERT_EQ(tile.level, LIGHT_DARK);
        ASSERT_EQ(tile.opacity, 0);
        ASSERT_FALSE(tile.hasSubtiles());
    }

    LightTile& tile = segment.getTile(3, 5);
    // Tiles lie row by row, 16 to a row, so (3, 5) is entry 83. The reference stays usable below
    // because splitting happens inside the tile.
    EXPECT_EQ(&tile, &segment.tiles[5 * 16 + 3]);
    tile.level = 40;
    tile.red = 0.5f;
    EXPECT_EQ(tile.getLevel(1, 1), 40);

    // Asking for a quarter is what splits the tile, even before anything is written to it, so code
    // that only wants to read uses getLevel.
    tile.getSubtile(1, 0).level = 10;
    ASSERT_TRUE(tile.hasSubtiles());
    // The other quarters are copies of the tile as it was, without edges.
    EXPECT_EQ(tile.getLevel(1, 0), 10);
    EXPECT_EQ(tile.subtiles[1].level, 10);
    for (int q : {0, 2, 3}) {
        EXPECT_EQ(tile.subtiles[q].level, 40) << q;
        EXPECT_EQ(tile.subtiles[q].red, 0.5f) << q;
        EXPECT_EQ(tile.subtiles[q].edge, 0) << q;
    }
    // Once split only the quarters count: the tile's own level no longer reads through.
    tile.level = 0;
    EXPECT_EQ(tile.getLevel(0, 0), 40);
    // A second getSubtile must not split again: that would copy the tile's level over the 10
    // already written to quarter (1, 0).
    tile.getSubtile(0, 0).level = 20;
    EXPECT_EQ(tile.getLevel(1, 0), 10);
}

TEST(LightRecordTest, LastSeenFollowsTheReplaceableClock)
{
    std::uint64_t now = 1000;
    // The clock is shared by all segments and has to be set before the segment is built, so that
    // its first stamp is 1000 and the age at 61000 is 60000. The lambda refers to the local
    // variable, so the clock is replaced before the test returns.
    LightTileSegment::setClock([&] { return now; });
    LightTileSegment segment(0);
    now = 61000;
    EXPECT_EQ(segment.getUnseenMilliseconds(), 60000u);
    segment.see();
    EXPECT_EQ(segment.getUnseenMilliseconds(), 0u);
    LightTileSegment::setClock({});
}

// A source with a field holding one lit tile.
boost::shared_ptr<LightSource> validSource()
{
    auto source = boost::make_shared<LightSource>();
    // Indexing creates the record for segment 3, so the field has exactly one entry, which the
    // size checks below count on.
    source->getSegments()[3].getTile(0, 0).getSubtile(0, 0).level = 0;
    source->setValid(true);
    return source;
}

TEST(LightSourceTest, OnlyNewValuesOfWhatShapesTheFieldDropIt)
{
    struct Case {
        const char* name;
        void (*change)(LightSource&);
        bool keeps;
    };
    // The first four cases set the value a new source already has, so a setter must compare before
    // it drops anything. Brightness, colour and the enabled flag may change freely because they do
    // not alter how far the light reaches.
    const Case cases[] = {
        {"same position", [](LightSource& s) { s.setPosition(Vector(0, 0)); }, true},
        {"same intensity", [](LightSource& s) { s.setIntensity(0); }, true},
        {"same falloff", [](LightSource& s) { s.setFalloff(0); }, true},
        {"same size", [](LightSource& s) { s.setSize(1); }, true},
        {"brightness", [](LightSource& s) { s.setBrightness(7); }, true},
        {"color", [](LightSource& s) { s.setColor(sf::Color(255, 0, 0)); }, true},
        {"enabled", [](LightSource& s) { s.setEnabled(false); }, true},
        {"position x", [](LightSource& s) { s.setPosition(Vector(1, 0)); }, false},
        {"position y", [](LightSource& s) { s.setPosition(Vector(0, -1)); }, false},
        {"intensity", [](LightSource& s) { s.setIntensity(1); }, false},
        {"falloff", [](LightSource& s) { s.setFalloff(2); }, false},
        {"size", [](LightSource& s) { s.setSize(2); }, false},
        {"invalidate", [](LightSource& s) { s.invalidate(); }, false},
    };
    for (const Case& c : cases) {
        auto source = validSource();
        source->setBounds(Rect(1, 2, 3, 4));
        c.change(*source);
        EXPECT_EQ(source->isValid(), c.keeps) << c.name;
        EXPECT_EQ(source->getSegments().size(), c.keeps ? 1u : 0u) << c.name;
        // Only the handler refiles: dropping the field leaves the bounds.
        EXPECT_EQ(source->getBounds(), Rect(1, 2, 3, 4)) << c.name;
    }
}

TEST(LightSourceTest, ColourIsNormalisedByTheMeanOfItsChannels)
{
    struct Case {
        sf::Color color;
        Vector3 expected;
    };
    // Each channel is divided by the mean of red, green and blue; alpha does not count. For (10,
    // 20, 30) the mean is 20, giving 0.5, 1 and 1.5. Black has mean 0 and must give zeros, and (0,
    // 0, 1) has mean 1/3, which whole-number division would lose.
    const Case cases[] = {
        {sf::Color(255, 255, 255), Vector3(1, 1, 1)},
        {sf::Color(255, 0, 0), Vector3(3, 0, 0)},
        {sf::Color(10, 20, 30, 0), Vector3(0.5f, 1, 1.5f)},
        {sf::Color(0, 0, 0), Vector3(0, 0, 0)},
        {sf::Color(0, 0, 1), Vector3(0, 0, 3)},
    };
    for (const Case& c : cases) {
        LightSource source(true, 0, 100, 0, 1, c.color);
        EXPECT_FLOAT_EQ(source.getNormalizedColor().x, c.expected.x) << int(c.color.r);
        EXPECT_FLOAT_EQ(source.getNormalizedColor().y, c.expected.y) << int(c.color.g);
        EXPECT_FLOAT_EQ(source.getNormalizedColor().z, c.expected.z) << int(c.color.b);
    }

    LightSource plain;
    EXPECT_EQ(plain.getColor(), sf::Color(0, 0, 0, 255));
    plain.setColor(sf::Color(255, 255, 255));
    EXPECT_FLOAT_EQ(plain.getNormalizedColor().y, 1);
}

TEST(LightSourceTest, DefaultsAndDefinitionValues)
{
    LightSource plain;
    EXPECT_EQ(plain.getPosition(), Vector(0, 0));
    EXPECT_TRUE(plain.isEnabled());
    // A new source is enabled but has no field yet, so being enabled says nothing about being
    // valid.
    EXPECT_FALSE(plain.isValid());
    EXPECT_EQ(plain.getBrightness(), 100);
    EXPECT_EQ(plain.getSize(), 1u);
    EXPECT_EQ(plain.getNormalizedColor().x, 0);

    LightSource made(false, 64, 90, 2, 3, sf::Color(255, 255, 255, 255));
    EXPECT_FALSE(made.isEnabled());
    EXPECT_EQ(made.getIntensity(), 64);
    EXPECT_EQ(made.getBrightness(), 90);
    EXPECT_EQ(made.getFalloff(), 2);
    EXPECT_EQ(made.getSize(), 3u);
    EXPECT_FALSE(made.isValid());
    EXPECT_FLOAT_EQ(made.getNormalizedColor().z, 1);
}

// 8192 x 4096 pixels: 16 segments per column.
class LightBoundsTest : public testing::Test {
protected:
    // Splitting alone makes a tile count as lit here, since the bounds look for quarters and not
    // at levels.
    void light(std::uint32_t segment, int x, int y) { source.getSegments()[segment].getTile(x, y).splitSubtiles(); }

    RealmSize size{PixelVector(8192, 4096)};
    LightSource source;
};

TEST_F(LightBoundsTest, SpanTheTopLeftPixelsOfTheOutermostLitTiles)
{
    // Segment 17 is column 1, row 1: its tile (2, 3) is world tile (18, 19).
    light(17, 2, 3);
    light(17, 2, 9);
    // A tile without quarters, however bright, is not part of the bounds.
    source.getSegments()[17].getTile(15, 15).level = 0;
    source.updateBounds(size);
    // The size is the distance between top-left pixels, without the last tile's own 16. Both tiles
    // are in world column 18, so the width is 0, and rows 19 to 25 give 6 * 16.
    EXPECT_EQ(source.getBounds(), Rect(18 * 16, 19 * 16, 0, 6 * 16));

    // A second segment, one column left and one row down: world tile (5, 33).
    light(2, 5, 1);
    source.updateBounds(size);
    // Columns 5 to 18 give a width of 13 tiles, rows 19 to 33 a height of 14.
    EXPECT_EQ(source.getBounds(), Rect(5 * 16, 19 * 16, 13 * 16, 14 * 16));
}

TEST_F(LightBoundsTest, AFieldWithoutLitTilesGetsEmptyBounds)
{
    source.setBounds(Rect(1, 1, 1, 1));
    source.updateBounds(size);
    EXPECT_EQ(source.getBounds(), Rect(0, 0, 0, 0));
    // A record with no split tile must count like no record at all.
    source.getSegments()[4];
    source.updateBounds(size);
    EXPECT_EQ(source.getBounds(), Rect(0, 0, 0, 0));
}

// 8192 x 4096 pixels: eight columns of four cells.
class LightSpatialTest : public testing::Test {
protected:
    boost::shared_ptr<LightSource> at(const Rect& bounds)
    {
        auto source = boost::make_shared<LightSource>();
        source->setBounds(bounds);
        return source;
    }

    // Keys come in the order the cells are iterated, and the comparison with {0, 4} relies on that
    // order.
    std::vector<int> cellsOf(const boost::shared_ptr<LightSource>& source) const
    {
        std::vector<int> keys;
        for (const auto& [key, lights] : spatial.getCells()) {
            if (lights.has(source)) {
                keys.push_back(key);
            }
        }
        return keys;
    }

    RealmSize size{PixelVector(8192, 4096)};
    // Takes the address of size, so size is declared first and outlives it.
    LightSpatial spatial{&size};
};

TEST_F(LightSpatialTest, FilesByBoundsWidthOnly)
{
    auto none = at(Rect(0, 0, 0, 0));
    auto flat = at(Rect(100, 100, 10, 0));
    auto tall = at(Rect(100, 100, 0, 3000));
    for (const auto& source : {none, flat, tall}) {
        spatial.add(source);
    }
    EXPECT_EQ(spatial.getLights().size(), 3u);
    EXPECT_TRUE(cellsOf(none).empty());
    EXPECT_TRUE(cellsOf(tall).empty());
    // Cells are 1024 pixels wide and numbered down each column of four, so 0 and 4 are the top
    // cells of columns 0 and 1. The span from 100 to 110 ends in column 0, yet the next column is
    // filed too.
    EXPECT_EQ(cellsOf(flat), (std::vector<int>{0, 4}));
    EXPECT_EQ(spatial.getInRect(Rect(0, 0, 8192, 4096)), LightSpatial::Lights({flat}));
}

TEST_F(LightSpatialTest, SourcesAcrossTheSeamAnswerAtTheLeftEdge)
{
    // Runs from 8100 to 8300, past the realm's width of 8192, so it belongs to column 7 and,
    // wrapped, to column 0.
    auto seam = at(Rect(8100, 200, 200, 16));
    auto far = at(Rect(4000, 200, 16, 16));
    spatial.add(seam);
    spatial.add(far);
    EXPECT_EQ(spatial.getInRect(Rect(0, 100, 50, 50)), LightSpatial::Lights({seam}));
    EXPECT_EQ(spatial.getInRect(Rect(8150, 100, 10, 10)), LightSpatial::Lights({seam}));
}

TEST_F(LightSpatialTest, RemovingIgnoresChangedBoundsAndKeepsCells)
{
    auto moved = at(Rect(100, 100, 2000, 16));
    auto other = at(Rect(100, 100, 16, 16));
    spatial.add(moved);
    spatial.add(other);
    // The new bounds point to other cells, so remove cannot work out from them where the source
    // was filed.
    moved->setBounds(Rect(5000, 3000, 16, 16));
    spatial.remove(moved);
    EXPECT_TRUE(cellsOf(moved).empty());
    EXPECT_FALSE(spatial.getLights().has(moved));
    EXPECT_EQ(spatial.getInRect(Rect(0, 0, 8192, 4096)), LightSpatial::Lights({other}));

    spatial.remove(other);
    // Cells stay once made, empty.
    EXPECT_EQ(spatial.getCells().size(), 6u);
    EXPECT_TRUE(spatial.getInRect(Rect(0, 0, 8192, 4096)).empty());
    // Removing what is not there is harmless.
    spatial.remove(other);
}

TEST_F(LightSpatialTest, QueriesAreStable)
{
    std::vector<boost::shared_ptr<LightSource>> sources;
    for (int i = 0; i < 20; ++i) {
        sources.push_back(at(Rect(i * 300.0f, 50, 40, 40)));
        spatial.add(sources.back());
    }
    const auto first = spatial.getInRect(Rect(0, 0, 3000, 100));
    const auto second = spatial.getInRect(Rect(0, 0, 3000, 100));
    ASSERT_EQ(std::vector(first.begin(), first.end()), std::vector(second.begin(), second.end()));
    // Cell-coarse: everything in the covered cells, even outside the rectangle.
    EXPECT_TRUE(first.has(sources[13]));
    // The query's 3000 pixels reach columns 0 to 3. Source 13 starts at 3900, in column 3, and
    // source 14 at 4200, in column 4.
    EXPECT_FALSE(first.has(sources[14]));
}

}  // namespace
}  // namespace vd
