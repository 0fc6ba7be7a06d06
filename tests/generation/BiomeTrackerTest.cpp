/*
 * Checks how a realm's biome tracker stores, finds, saves and displays biome areas on a world that
 * wraps horizontally. Most tests build a realm through the fixture's make(), put records in with
 * add(), and then query by position, by rectangle or through the tracker's public containers.
 * Coordinates come in two scales: record areas are in tiles, queries in pixels, 16 pixels to a
 * tile, and the index groups tiles into region columns of 256. The later tests add image files,
 * back layers and a sky, and drive updateCurrentBiome() and update() in turn, because a countdown
 * decides when the next biome check may act. The last test needs no realm and checks calls from
 * C++ into Python subclasses.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/python.hpp>

#include "support/Images.h"
#include "support/LogCapture.h"
#include "support/TempFolder.h"
#include "vd/characters/Player.h"
#include "vd/core/GameManager.h"
#include "vd/entity/Entity.h"
#include "vd/foundation/DataStream.h"
#include "vd/foundation/Random.h"
#include "vd/foundation/RealmSize.h"
#include "vd/network/NetworkManager.h"
#include "vd/physics/PhysicsComponent.h"
#include "vd/render/RenderComponent.h"
#include "vd/terrain/BackLayer.h"
#include "vd/terrain/BackLayerDetails.h"
#include "vd/terrain/LayerManager.h"
#include "vd/world/BiomeTracker.h"
#include "vd/world/Realm.h"
#include "vd/world/World.h"
#include "vd/world/WorldTime.h"

namespace bp = boost::python;
using namespace vd;

namespace {

// The kind is not entered in any tracker's biomes map. Loading looks names up there, so a test
// that wants a loaded record to share this object has to register it first.
boost::shared_ptr<Biome> kind(const std::string& name)
{
    auto made = boost::make_shared<Biome>();
    made->name = name;
    return made;
}

// The default uid 0 can be used for several records in one test: add() keeps a free uid and
// replaces a taken one, so the second such record ends up with 1.
boost::shared_ptr<BiomeData> placed(const boost::shared_ptr<Biome>& biome, TileRect area, std::uint32_t uid = 0)
{
    auto record = boost::make_shared<BiomeData>(biome);
    record->area = area;
    record->uid = uid;
    return record;
}

// Pointer and length are both passed because the stream holds zero bytes, at which a plain C
// string would end.
std::string bytes(const DataStream& stream)
{
    return std::string(stream.data(), stream.size());
}

// Each test gets a new fixture object, but no realm exists until the test calls make(), which lets
// it choose the size, time and ground level.
class BiomeTrackerTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_game = GameManager::get();
        m_game->registerCoreSubsystems();
        m_network.setupPassthrough();
    }

    // Four region columns (1024 tiles) by default.
    boost::shared_ptr<BiomeTracker> make(int width = 4 * 4096, int height = 2048,
                                         boost::shared_ptr<WorldTime> time = nullptr, std::uint32_t groundLevel = 100)
    {
        // A second call replaces m_realm, while a tracker returned earlier lives on through the
        // caller's pointer. The time is moved in, so a test that wants to read it later must keep
        // its own shared pointer.
        m_realm = Realm::create(m_game, 7, "Home", RealmSize(PixelVector(width, height)), std::move(time), groundLevel);
        return m_realm->getBiomeTracker();
    }

    static std::vector<std::uint32_t> keysOf(const BiomeTracker& tracker)
    {
        std::vector<std::uint32_t> keys;
        // Columns whose set is empty are left out, so a check after remove() does not depend on
        // whether the emptied key is erased. The keys come in the index's own order, which the
        // tests compare with ascending lists.
        for (const auto& entry : tracker.regionIndex) {
            if (!entry.second.empty()) {
                keys.push_back(entry.first);
            }
        }
        return keys;
    }

    // Members are destroyed in reverse order of declaration, so the fixture lets go of the realm
    // before the network manager and the game it was created with.
    boost::shared_ptr<GameManager> m_game;
    NetworkManager m_network;
    boost::shared_ptr<Realm> m_realm;
};

}  // namespace

TEST_F(BiomeTrackerTest, RegionColumnsOfTileAreas)
{
    auto tracker = make();  // 4 region columns
    struct Case {
        TileRect area;
        std::vector<std::uint32_t> columns;
    };
    // The expected lists run from floor(left / 256) through ceil(right / 256), both included, then
    // wrap modulo 4. For left 1000 and width 100 the right edge is 1100, giving columns 3 to 5 and
    // so 3, 0, 1. A right edge of exactly 256 stops at column 1, while 257 reaches column 2. The
    // order matters too, as whole vectors are compared.
    const Case cases[] = {
        {TileRect(250, 0, 6, 10), {0, 1}},             // tiles 250..255, one past the last tile's column
        {TileRect(0, 0, 256, 10), {0, 1}},
        {TileRect(0, 0, 257, 10), {0, 1, 2}},
        {TileRect(1000, 0, 100, 10), {3, 0, 1}},       // columns 4 and 5 wrap
        {TileRect(-10, 0, 20, 10), {3, 0, 1}},         // left of the seam starts in the last column
        {TileRect(-256, 0, 256, 10), {3, 0}},
        {TileRect(-257, 0, 1, 10), {2, 3}},
        {TileRect(0, 0, 100000, 10), {0, 1, 2, 3}},    // wider than the realm: each column once
        {TileRect(10, 0, -300, 10), {}},               // ends before it starts
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tracker->getRegionColumns(c.area), c.columns) << c.area.left << "," << c.area.width;
    }
}

TEST_F(BiomeTrackerTest, AddIndexesByColumnAndTakenUidsGetFreshOnes)
{
    auto tracker = make();
    // Asking twice gives the same number: getUid() reports a free uid without reserving it, and
    // only adding a record uses it up.
    EXPECT_EQ(tracker->getUid(), 0u);
    EXPECT_EQ(tracker->getUid(), 0u);
    auto forest = kind("forest");
    auto first = placed(forest, TileRect(1000, 0, 100, 10));
    ASSERT_TRUE(tracker->add(first));
    EXPECT_EQ(tracker->getUid(), 1u);
    // This record also carries uid 0, which the first one holds by now, so add() has to write the
    // fresh uid 1 back into the record itself.
    auto second = placed(forest, TileRect(0, 0, 10, 10));
    ASSERT_TRUE(tracker->add(second));
    EXPECT_EQ(second->uid, 1u);
    EXPECT_EQ(tracker->data.size(), 2u);
    // The first area covers tiles 1000 to 1100 and is indexed under 3, 0 and 1; the second adds
    // itself to 0 and 1. Removing the first must therefore empty only column 3 and leave the
    // second record's entries in the shared columns.
    EXPECT_EQ(keysOf(*tracker), (std::vector<std::uint32_t>{0, 1, 3}));
    EXPECT_EQ(tracker->changedUids, (util::UnorderedSet<std::uint32_t>{0, 1}));
    EXPECT_EQ(tracker->getBiomeData(1), second);

    // A record without a biome kind is refused and nothing changes.
    test::LogCapture log;
    EXPECT_FALSE(tracker->add(placed(nullptr, TileRect(0, 0, 10, 10), 5)));
    EXPECT_EQ(log.find("needs a biome kind").size(), 1u);
    EXPECT_FALSE(tracker->hasBiome(5));

    // Cleared so that the set compared below holds only what the two removals report, without the
    // uids reported by the additions.
    tracker->changedUids.clear();
    tracker->remove(first);
    EXPECT_FALSE(tracker->hasBiome(0));
    EXPECT_EQ(keysOf(*tracker), (std::vector<std::uint32_t>{0, 1}));
    // A record never added: its uid is still told to the replication.
    tracker->remove(placed(forest, TileRect(0, 0, 1, 1), 42));
    EXPECT_EQ(tracker->changedUids, (util::UnorderedSet<std::uint32_t>{0, 42}));
    EXPECT_EQ(tracker->data.size(), 1u);
}

TEST_F(BiomeTrackerTest, LookupsOfUnknownKeysInsertNothing)
{
    auto tracker = make();
    EXPECT_FALSE(tracker->getBiomeInfo("nowhere"));
    EXPECT_FALSE(tracker->getBiomeData(9));
    EXPECT_FALSE(tracker->getBiome(Vector(100, 100)));
    EXPECT_TRUE(tracker->getBiomes(Rect(0, 0, 9000, 9000)).empty());
    // The containers are inspected after the queries because a lookup through a map's operator[]
    // would leave an empty entry behind for each missing key.
    EXPECT_TRUE(tracker->biomes.empty());
    EXPECT_TRUE(tracker->data.empty());
    EXPECT_TRUE(tracker->regionIndex.empty());
}

TEST_F(BiomeTrackerTest, PositionQueriesFollowEdgesAndTheSeam)
{
    auto tracker = make();  // 16384 pixels wide
    auto inside = placed(kind("forest"), TileRect(10, 5, 6, 4));           // pixels 160..256, 80..144
    auto across = placed(kind("desert"), TileRect(1000, 20, 100, 4));      // past the right edge
    auto before = placed(kind("tundra"), TileRect(-10, 40, 20, 4));        // left of the seam
    for (const auto& record : {inside, across, before}) {
        ASSERT_TRUE(tracker->add(record));
    }
    struct Case {
        Vector position;
        boost::shared_ptr<BiomeData> expected;
    };
    // The y values select one record each: 320 to 384 for across, 640 to 704 for before. Across
    // spans tiles 1000 to 1100, so its wrapped part ends at tile 76, or pixel 1216. Before starts
    // at tile -10, which is tile 1014 from the other side, so x 16300 (tile 1018) lies in it. The
    // position -16284 becomes 100 after adding the width of 16384.
    const Case cases[] = {
        {Vector(160, 80), inside},            // left and top edges belong to the area
        {Vector(255.9f, 143.9f), inside},
        {Vector(256, 100), nullptr},          // right edge does not
        {Vector(200, 144), nullptr},          // bottom edge does not
        {Vector(16100, 330), across},
        {Vector(100, 330), across},           // wrapped part, column 0
        {Vector(16384 + 100, 330), across},   // a position past the edge wraps too
        {Vector(-16284, 330), across},
        {Vector(16300, 650), before},         // last column finds the part left of the seam
        {Vector(100, 650), before},
        {Vector(170, 650), nullptr},
        {Vector(std::nanf(""), 650), nullptr},
    };
    // The row with a NaN x has no tile or column to look in, so the query must answer with a null
    // record.
    for (const Case& c : cases) {
        EXPECT_EQ(tracker->getBiome(c.position), c.expected) << c.position.x << "," << c.position.y;
    }
}

TEST_F(BiomeTrackerTest, AreaQueriesNeedStrictOverlap)
{
    auto tracker = make();
    // In pixels, a covers 160 to 320 both ways, b starts at x 4800, and c lies at y 480 to 640,
    // with its wrapped part at x 0 to 96. The wide query ends at x 5000 and y 320, so it meets a
    // and b but stays above c.
    auto a = placed(kind("forest"), TileRect(10, 10, 10, 10));
    auto b = placed(kind("desert"), TileRect(300, 10, 10, 10));
    auto c = placed(kind("tundra"), TileRect(1020, 30, 10, 10));  // across the seam
    for (const auto& record : {a, b, c}) {
        ASSERT_TRUE(tracker->add(record));
    }
    struct Case {
        Rect area;
        std::set<boost::shared_ptr<BiomeData>> expected;
    };
    const Case cases[] = {
        {Rect(0, 0, 160, 160), {}},          // touches a's corner only
        {Rect(0, 0, 176, 176), {a}},
        {Rect(320, 160, 160, 160), {}},      // touches a's right edge
        {Rect(304, 160, 160, 160), {a}},
        {Rect(0, 0, 5000, 320), {a, b}},     // spans columns 0 to 2: a once
        {Rect(0, 480, 32, 32), {c}},         // c wraps over tiles 0..5
    };
    for (const Case& k : cases) {
        // The result is copied into a std::set so that it can be compared with the expected
        // records whatever order the tracker's set iterates in.
        BiomeDataSet found = tracker->getBiomes(k.area);
        EXPECT_EQ(std::set<boost::shared_ptr<BiomeData>>(found.begin(), found.end()), k.expected)
            << k.area.left << "," << k.area.top;
    }
}

TEST_F(BiomeTrackerTest, UndergroundThresholdWeightsColumnsByDepth)
{
    // 8 tiles wide cannot be: the smallest realm is a region; columns 8.. weigh 0.
    auto tracker = make(4096, 1600);  // 256 x 100 tiles
    // The list needs one entry per tile column. A column weighs the realm height minus its
    // threshold: 100 - 40 = 60 for each of the first eight, so 480 in all, and 100 - 100 = 0 for
    // the rest.
    for (int x = 0; x < 256; ++x) {
        tracker->undergroundThreshold.append(x < 8 ? 40 : 100);
    }
    tracker->initializeUndergroundThreshold();
    EXPECT_EQ(tracker->undergroundVolume, 480u);
    // The totals are running sums: they reach 480 at column 7 and stay there, since the later
    // columns add nothing.
    EXPECT_EQ(tracker->thresholdWrg.totals[7], 480u);
    EXPECT_EQ(tracker->thresholdWrg.totals[255], 480u);
    // A fixed seed makes the draws repeatable. With 2000 draws over 60 rows, the checks below can
    // expect each row from 40 to 99 to turn up at least once.
    Random::seed(11);
    std::set<int> rows;
    for (int i = 0; i < 2000; ++i) {
        TileVector drawn = tracker->getRandomUndergroundPosition(0.0f, 1.0f);
        ASSERT_LT(drawn.x, 8);  // a column at the realm's bottom is never drawn
        rows.insert(drawn.y);
    }
    EXPECT_EQ(*rows.begin(), 40);
    EXPECT_EQ(*rows.rbegin(), 99);
    EXPECT_EQ(rows.size(), 60u);
    // Reversed fractions draw from the same rows; the same seed gives the same draws.
    Random::seed(5);
    std::vector<TileVector> forward;
    for (int i = 0; i < 20; ++i) {
        forward.push_back(tracker->getRandomUndergroundPosition(0.25f, 0.75f));
    }
    // Seeding again restarts the same random sequence, so any difference between the two runs
    // could only come from swapping the fractions.
    Random::seed(5);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(tracker->getRandomUndergroundPosition(0.75f, 0.25f), forward[static_cast<std::size_t>(i)]);
    }
}

TEST_F(BiomeTrackerTest, AHalfwayDrawLandsOnOneRow)
{
    auto tracker = make(4096, 1616);  // 101 tiles high
    for (int x = 0; x < 256; ++x) {
        // Only column 3 has any weight, 101 - 20 = 81, so it is the one column that can be drawn.
        // Its underground rows are 20 to 100.
        tracker->undergroundThreshold.append(x == 3 ? 20 : 101);
    }
    tracker->initializeUndergroundThreshold();
    EXPECT_EQ(tracker->undergroundVolume, 81u);
    for (int i = 0; i < 10; ++i) {
        // Equal fractions leave no range to draw from, so no seed is needed. Half of 81 is 40.5,
        // not a whole row; the result must still be steady at row 60, the middle of 20 to 100.
        EXPECT_EQ(tracker->getRandomUndergroundPosition(0.5f, 0.5f), TileVector(3, 60));
    }
}

TEST_F(BiomeTrackerTest, BadThresholdListsRaiseAndKeepThePicker)
{
    auto tracker = make(4096, 1600);  // 256 x 100 tiles
    for (int x = 0; x < 256; ++x) {
        tracker->undergroundThreshold.append(50);
    }
    tracker->initializeUndergroundThreshold();
    // A copy of the working picker: a refused list must leave both these totals and the volume of
    // 256 x 50 = 12800 as they were.
    const std::vector<std::uint32_t> kept = tracker->thresholdWrg.totals;
    ASSERT_EQ(tracker->undergroundVolume, 256u * 50u);

    struct Case {
        int length;
        long value;  // of the last entry
        bool accepted;
    };
    // A list needs exactly 256 entries, each from 0 to the realm height of 100. The value 100
    // itself is valid and gives its column no weight, so that case sums to 255 x 50 = 12750.
    const Case cases[] = {
        {255, 50, false}, {257, 50, false}, {256, 100, true}, {256, 101, false}, {256, -1, false},
    };
    for (const Case& c : cases) {
        bp::list values;
        // Appends one entry fewer than the length, leaving the last place for the value under
        // test.
        for (int x = 0; x + 1 < c.length; ++x) {
            values.append(50);
        }
        values.append(c.value);
        tracker->undergroundThreshold = values;
        if (c.accepted) {
            EXPECT_NO_THROW(tracker->initializeUndergroundThreshold());
            EXPECT_EQ(tracker->undergroundVolume, 255u * 50u);
        } else {
            EXPECT_THROW(tracker->initializeUndergroundThreshold(), bp::error_already_set) << c.length << " " << c.value;
            // The C++ exception only signals that a Python error is set. Without clearing it, the
            // error would stay pending and could surface in a later, unrelated Python call.
            PyErr_Clear();
            EXPECT_EQ(tracker->thresholdWrg.totals, kept);
            EXPECT_EQ(tracker->undergroundVolume, 256u * 50u);
        }
        // Put the picker back for the next case.
        tracker->thresholdWrg.totals = kept;
        tracker->undergroundVolume = 256u * 50u;
    }
}

TEST_F(BiomeTrackerTest, NoUndergroundRaisesOnADraw)
{
    auto tracker = make(4096, 1600);
    // Nothing has been initialized yet, so the picker has no totals. The second half reaches the
    // same error by another way: a valid list in which each column weighs 100 - 100 = 0.
    EXPECT_THROW(tracker->getRandomUndergroundPosition(0, 1), bp::error_already_set);
    PyErr_Clear();
    for (int x = 0; x < 256; ++x) {
        tracker->undergroundThreshold.append(100);
    }
    tracker->initializeUndergroundThreshold();
    EXPECT_EQ(tracker->undergroundVolume, 0u);
    EXPECT_THROW(tracker->getRandomUndergroundPosition(0, 1), bp::error_already_set);
    PyErr_Clear();
}

TEST_F(BiomeTrackerTest, SavedPartIsByteExactAndLoadsBack)
{
    auto tracker = make();
    // Empty: two zero counts.
    DataStream empty;
    tracker->save(empty);
    // Eight bytes are two 32-bit counts, one for the records and one for the threshold entries.
    EXPECT_EQ(bytes(empty), std::string(8, '\0'));

    auto forest = kind("forest");
    tracker->biomes["forest"] = forest;
    ASSERT_TRUE(tracker->add(placed(forest, TileRect(-10, 5, 20, 30), 7)));
    ASSERT_TRUE(tracker->add(placed(forest, TileRect(300, 6, 7, 8), 3)));
    tracker->undergroundThreshold.append(40);
    // Above 2147483647, the largest signed 32-bit value, so it survives only if the entry is read
    // and written as unsigned.
    tracker->undergroundThreshold.append(4000000000u);
    DataStream saved;
    tracker->save(saved);

    // Records are written in ascending uid order, 3 before 7, although 7 was added first. The
    // rectangle is a PixelRect in type, but it carries the tile numbers unscaled, and a negative
    // left edge is kept rather than wrapped.
    DataStream expected;
    expected.writeUint32(2);
    expected.writeUint32(3);
    expected.writeString("forest");
    expected.writePixelRect(PixelRect(300, 6, 7, 8));
    expected.writeUint32(7);
    expected.writeString("forest");
    expected.writePixelRect(PixelRect(-10, 5, 20, 30));
    expected.writeUint32(2);
    expected.writeUint32(40);
    expected.writeUint32(4000000000u);
    EXPECT_EQ(bytes(saved), bytes(expected));

    auto other = make();
    other->biomes["forest"] = forest;
    // Loading appends: one record already holds uid 3, so the loaded one gets a fresh uid.
    auto present = placed(forest, TileRect(0, 0, 1, 1), 3);
    ASSERT_TRUE(other->add(present));
    other->load(saved);
    EXPECT_TRUE(saved.good());
    ASSERT_EQ(other->data.size(), 3u);
    EXPECT_EQ(other->data.get(3), present);
    EXPECT_EQ(other->data.get(7)->area, TileRect(-10, 5, 20, 30));
    // The stream's record 3 meets a taken uid and moves to 0, the free one, while the record
    // already present keeps its number. The ratio is not part of the saved bytes, so a loaded
    // record has 1, 1.
    EXPECT_EQ(other->data.get(0)->area, TileRect(300, 6, 7, 8));
    EXPECT_EQ(other->data.get(0)->ratio, Vector(1, 1));
    EXPECT_EQ(other->data.get(7)->biome, forest);
    EXPECT_EQ(bp::len(other->undergroundThreshold), 2);
    // Loading fills the threshold list but does not build the picker;
    // initializeUndergroundThreshold() has to run before positions can be drawn.
    EXPECT_FALSE(other->thresholdWrg.hasWeights());
    // Shows that loaded records are also indexed by column: pixel 16380 is in tile 1023, which is
    // tile -1 of the area starting at -10.
    EXPECT_EQ(other->getBiome(Vector(16380, 100)), other->data.get(7));
}

TEST_F(BiomeTrackerTest, AnUnregisteredKindKeepsItsNameThroughLoadAndSave)
{
    auto tracker = make();
    auto gone = kind("swamp");
    ASSERT_TRUE(tracker->add(placed(gone, TileRect(1, 2, 3, 4), 1)));
    ASSERT_TRUE(tracker->add(placed(gone, TileRect(5, 6, 7, 8), 2)));
    DataStream saved;
    tracker->save(saved);

    auto reloaded = make();
    test::LogCapture log;
    reloaded->load(saved);
    // Two records name the kind, but it is reported once. The name must not be added to the
    // registered kinds, yet it has to stay on the records so that saving again gives the same
    // bytes.
    EXPECT_EQ(log.find("\"swamp\" is not registered").size(), 1u);
    ASSERT_EQ(reloaded->data.size(), 2u);
    EXPECT_TRUE(reloaded->biomes.empty());
    // One stand-in for both records, so they count as one kind.
    EXPECT_EQ(reloaded->data.get(1)->biome, reloaded->data.get(2)->biome);
    DataStream again;
    reloaded->save(again);
    EXPECT_EQ(bytes(again), bytes(saved));
}

TEST_F(BiomeTrackerTest, AThresholdEntryThatIsNoUnsignedNumberSavesAsZero)
{
    auto tracker = make();
    tracker->undergroundThreshold.append(5);
    tracker->undergroundThreshold.append("deep");
    tracker->undergroundThreshold.append(-1);
    test::LogCapture log;
    DataStream saved;
    ASSERT_NO_THROW(tracker->save(saved));
    EXPECT_EQ(log.find("saved as 0").size(), 2u);
    DataStream expected;
    // Zero records, three entries, then the values. Each bad entry is written as 0 instead of
    // being skipped, so the count stays true and later entries keep their column.
    for (std::uint32_t value : {0u, 3u, 5u, 0u, 0u}) {
        expected.writeUint32(value);
    }
    EXPECT_EQ(bytes(saved), bytes(expected));
}

namespace {

// Background and sky images in the working folder's packages.
class BiomeSwitchTest : public BiomeTrackerTest {
protected:
    void SetUp() override
    {
        // The base setup runs first because hiding it would leave m_game unset, and make() needs
        // it.
        BiomeTrackerTest::SetUp();
        boost::filesystem::create_directories("mods/biomes");
        const sf::Image picture = test::makeImage(32, 8, [](unsigned, unsigned) { return true; });
        for (const char* name : {"a1", "a2", "a3", "b1"}) {
            picture.saveToFile(std::string("mods/biomes/") + name + ".png");
        }
        // Sky and night have the same size and differ only in what the pixel function answers, so
        // the tests tell them apart by path.
        test::makeImage(24, 3, [](unsigned, unsigned) { return true; }).saveToFile("mods/biomes/sky.png");
        test::makeImage(24, 3, [](unsigned, unsigned) { return false; }).saveToFile("mods/biomes/night.png");
    }

    static BiomeBackground back(const std::string& image, std::int32_t offset, Vector scroll)
    {
        BiomeBackground made;
        if (!image.empty()) {
            made.images.push_back("mods/biomes/" + image + ".png");
        }
        made.offset = offset;
        made.scroll = scroll;
        return made;
    }

    static boost::shared_ptr<Entity> walker(Vector position)
    {
        auto made = boost::make_shared<Entity>("hero", 4242, nullptr);
        // A picture of no size: the body's centre is the position.
        made->addRender(boost::make_shared<RenderComponent>());
        // Must follow addRender(), since the physics component is built from the entity's render
        // component.
        made->add(boost::make_shared<PhysicsComponent>(PhysicsDefinition(), made->getRender()));
        made->setPosition(position);
        return made;
    }

    // Reads m_realm, so make() has to come first, and after a second make() this gives the newer
    // realm's layers.
    BackLayer& layer(LayerType type) { return *m_realm->getLayers()->getBackLayer(type); }

    // Constructed with the fixture, so it exists before SetUp() creates the image folder, and it
    // is destroyed before the members of the base fixture.
    test::TempFolder m_folder;
};

}  // namespace

TEST_F(BiomeSwitchTest, BackgroundsAndSkyFollowThePlayer)
{
    auto time = boost::make_shared<WorldTime>();
    auto tracker = make(4 * 4096, 2048, time, 200);  // ground level 3200 pixels
    auto forest = kind("forest");
    forest->back1 = back("a1", 100, Vector(0.25f, 0.5f));
    forest->back2 = back("a2", 0, Vector(0, 0));
    forest->back3 = back("a3", -5, Vector(1, 1));
    forest->sky = "mods/biomes/sky.png";
    auto desert = kind("desert");
    desert->back1 = back("b1", 10, Vector(0, 0));
    desert->sky = "mods/biomes/night.png";
    // In pixels the three areas are x 0 to 1600, 1600 to 3200 and 3200 to 4800. The first two
    // share one kind object, which is what the check for an unneeded transition relies on.
    auto forestWest = placed(forest, TileRect(0, 0, 100, 100));
    auto forestEast = placed(forest, TileRect(100, 0, 100, 100));
    auto dunes = placed(desert, TileRect(200, 0, 100, 100));
    for (const auto& record : {forestWest, forestEast, dunes}) {
        ASSERT_TRUE(tracker->add(record));
    }

    // The first biome found switches at once.
    auto hero = walker(Vector(160, 320));
    tracker->updateCurrentBiome(hero);
    EXPECT_EQ(tracker->getCurrentBiome(), forestWest);
    EXPECT_EQ(tracker->getBiomeCheckCountdown(), 2000);
    EXPECT_EQ(layer(LayerType::BG1).getCurrent()->images, forest->back1.images);
    EXPECT_FLOAT_EQ(layer(LayerType::BG1).getCurrent()->y, 1700.0f);  // 100 + 0.5 x 3200
    EXPECT_EQ(layer(LayerType::BG1).getDuration(), 0);
    EXPECT_EQ(layer(LayerType::BG2).getCurrent()->images, forest->back2.images);
    // The layer height is the offset plus the vertical scroll times the ground level: -5 + 1 x
    // 3200.
    EXPECT_FLOAT_EQ(layer(LayerType::BG3).getCurrent()->y, 3195.0f);
    EXPECT_EQ(time->skyPath, "mods/biomes/sky.png");

    // Nothing while the countdown runs; a long frame ends it without going below 0.
    hero->setPosition(Vector(2000, 320));
    tracker->updateCurrentBiome(hero);
    EXPECT_EQ(tracker->getCurrentBiome(), forestWest);
    tracker->update(1999);
    EXPECT_EQ(tracker->getBiomeCheckCountdown(), 1);
    tracker->update(500);
    EXPECT_EQ(tracker->getBiomeCheckCountdown(), 0);

    // Another record of the same kind starts no transition.
    const auto shown = layer(LayerType::BG1).getCurrent();
    tracker->updateCurrentBiome(hero);
    // The current record stays the western one although the hero stands in the eastern one,
    // because the kind has not changed. The check still counts and restarts the countdown.
    EXPECT_EQ(tracker->getCurrentBiome(), forestWest);
    EXPECT_EQ(layer(LayerType::BG1).getCurrent(), shown);
    EXPECT_EQ(tracker->getBiomeCheckCountdown(), 2000);

    // A later switch takes 2000 milliseconds; back1 only leaves BG2 and BG3 empty.
    tracker->update(2000);
    hero->setPosition(Vector(3300, 320));
    tracker->updateCurrentBiome(hero);
    EXPECT_EQ(tracker->getCurrentBiome(), dunes);
    EXPECT_EQ(layer(LayerType::BG1).getCurrent()->images, desert->back1.images);
    EXPECT_EQ(layer(LayerType::BG1).getDuration(), 2000);
    EXPECT_TRUE(layer(LayerType::BG2).getCurrent()->images.empty());
    EXPECT_TRUE(layer(LayerType::BG3).getCurrent()->images.empty());
    EXPECT_EQ(layer(LayerType::BG2).getDuration(), 2000);
    EXPECT_EQ(time->skyPath, "mods/biomes/night.png");

    // Where no biome lies everything stays; the next check is 2000 milliseconds away.
    tracker->update(2000);
    hero->setPosition(Vector(9000, 320));
    tracker->updateCurrentBiome(hero);
    EXPECT_EQ(tracker->getCurrentBiome(), dunes);
    EXPECT_EQ(tracker->getBiomeCheckCountdown(), 2000);
}

TEST_F(BiomeSwitchTest, ABiomeWithoutBackgroundsChangesOnlyTheSky)
{
    auto time = boost::make_shared<WorldTime>();
    auto tracker = make(4 * 4096, 2048, time);
    auto forest = kind("forest");
    forest->back1 = back("a1", 0, Vector(0, 0));
    auto cave = kind("cave");
    cave->sky = "mods/biomes/night.png";
    ASSERT_TRUE(tracker->add(placed(forest, TileRect(0, 0, 10, 10))));
    auto hollow = placed(cave, TileRect(10, 0, 10, 10));
    ASSERT_TRUE(tracker->add(hollow));

    tracker->updateCurrentBiome(Vector(16, 16));
    const auto current = tracker->getCurrentBiome();
    const auto shown = layer(LayerType::BG1).getCurrent();
    // Uses up the countdown started by the first check; otherwise the call for x 200, which lies
    // in the cave at 160 to 320, would do nothing.
    tracker->update(2000);
    tracker->updateCurrentBiome(Vector(200, 16));
    // A kind with no images in its three backgrounds does not become the current biome, so the
    // forest's record and layer stay while the sky already changes.
    EXPECT_EQ(tracker->getCurrentBiome(), current);
    EXPECT_EQ(layer(LayerType::BG1).getCurrent(), shown);
    EXPECT_EQ(time->skyPath, "mods/biomes/night.png");
}

TEST_F(BiomeSwitchTest, AMissingOrOutsideImageIsLoggedAndTheOtherLayersStillSwitch)
{
    auto tracker = make();
    auto broken = kind("broken");
    broken->back1 = back("missing", 0, Vector(0, 0));
    broken->back2.images = {"/etc/passwd"};
    broken->back3 = back("a3", 0, Vector(0, 0));
    ASSERT_TRUE(tracker->add(placed(broken, TileRect(0, 0, 10, 10))));
    test::LogCapture log;
    ASSERT_NO_THROW(tracker->updateCurrentBiome(Vector(16, 16)));
    // One message for the file that does not exist and one for the path outside the packages.
    // Neither may stop the third layer, and the countdown starts as after any other check.
    EXPECT_EQ(log.find("A background of the biome \"broken\" is refused").size(), 2u);
    EXPECT_EQ(layer(LayerType::BG3).getCurrent()->images, broken->back3.images);
    EXPECT_EQ(tracker->getBiomeCheckCountdown(), 2000);
}

TEST_F(BiomeSwitchTest, TheWorldChecksTheBiomeOfItsLocalPlayer)
{
    auto tracker = make();
    auto forest = kind("forest");
    forest->back1 = back("a1", 0, Vector(0, 0));
    auto glade = placed(forest, TileRect(0, 0, 10, 10));
    ASSERT_TRUE(tracker->add(glade));
    auto world = boost::make_shared<World>(m_game, 77, "Biomes");
    // Without a local player there is nothing to check.
    world->updateCurrentBiome();
    EXPECT_EQ(tracker->getBiomeCheckCountdown(), 0);
    world->player = boost::make_shared<Player>();
    world->player->entity = walker(Vector(16, 16));
    // The entity is placed in the realm made above, whose tracker must then show both the new
    // biome and the started countdown.
    world->player->entity->setRealm(m_realm);
    world->updateCurrentBiome();
    EXPECT_EQ(tracker->getCurrentBiome(), glade);
    EXPECT_EQ(tracker->getBiomeCheckCountdown(), 2000);
}

TEST(BiomeScript, NativeCallsReachTheOverridesOfAScriptSubclass)
{
    // The code runs in the namespace of __main__, so the objects made by the script can be fetched
    // by name from the same dictionary.
    bp::object scope = bp::import("__main__").attr("__dict__");
    bp::exec("from vardo.worldgen import Biome\n"
             "class Cave(Biome):\n"
             "    def isCompatible(self, biome):\n"
             "        return False\n"
             "    def getStamps(self, remainingSpace):\n"
             "        return [remainingSpace]\n"
             "    def getRules(self):\n"
             "        return 3\n"
             "cave = Cave()\n"
             "plain = Biome()\n",
             scope);
    boost::shared_ptr<Biome> cave = bp::extract<boost::shared_ptr<Biome>>(scope["cave"]);
    boost::shared_ptr<Biome> plain = bp::extract<boost::shared_ptr<Biome>>(scope["plain"]);
    // The calls go through native Biome pointers: cave must answer from its Python method, plain
    // from the built-in default.
    EXPECT_FALSE(cave->isCompatible(plain));
    EXPECT_TRUE(plain->isCompatible(cave));
    EXPECT_EQ(bp::len(cave->getStamps(4)), 1);
    // Cave does not override getActions() or getOccurrences(), so these two fall back to the
    // native defaults, an empty list and a maximum of 9999.
    EXPECT_EQ(bp::len(cave->getActions()), 0);
    const Range<std::uint32_t> occurrences = cave->getOccurrences(RealmSize(PixelVector(4096, 1024)));
    EXPECT_EQ(occurrences.max, 9999u);
    // An override that answers the wrong kind raises to the caller.
    EXPECT_THROW(cave->getRules(), bp::error_already_set);
    PyErr_Clear();
}
