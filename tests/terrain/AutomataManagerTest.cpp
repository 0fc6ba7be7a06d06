/*
 * Drives the liquid automata of a small realm and checks how cells fall, rest, wake and are
 * counted, when timed steps run, and the bytes of node lists. Tests lay tiles and cells through
 * the fixture, step with simulate or update, then look into the cell tree. Positions are in cells:
 * a cell is 8 pixels, so tile n covers cells 2n and 2n + 1, and the tree's bottom nodes are blocks
 * of 16 by 16 cells. setCell wakes the cell it places, while writing straight into a slot does
 * not, and some tests depend on that difference.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <set>
#include <tuple>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "support/LogCapture.h"
#include "vd/characters/Player.h"
#include "vd/core/GameManager.h"
#include "vd/core/Role.h"
#include "vd/entity/Entity.h"
#include "vd/foundation/DataStream.h"
#include "vd/foundation/Exception.h"
#include "vd/network/NetworkManager.h"
#include "vd/render/RenderComponent.h"
#include "vd/terrain/AutomataManager.h"
#include "vd/terrain/LayerManager.h"
#include "vd/terrain/TileComponent.h"
#include "vd/terrain/TileLayer.h"
#include "vd/world/Realm.h"
#include "terrain/TileKinds.h"

using namespace vd;
using vd::test::LogCapture;

namespace {

std::string bytes(std::initializer_list<int> values)
{
    std::string out;
    for (int value : values) {
        out.push_back(static_cast<char>(value));
    }
    return out;
}

// Most significant byte first, as node lists have it: 48 becomes 0, 0, 0, 48.
std::string u32(std::uint32_t value)
{
    return bytes({static_cast<int>(value >> 24), static_cast<int>((value >> 16) & 255),
                  static_cast<int>((value >> 8) & 255), static_cast<int>(value & 255)});
}

// Copies from the read position on without moving it, so a stream compared here can still be
// loaded afterwards.
std::string contents(const DataStream& stream)
{
    return std::string(stream.data() + stream.readPosition(), stream.size() - stream.readPosition());
}

DataStream streamOf(const std::string& data)
{
    DataStream stream;
    stream.append(data.data(), data.size());
    return stream;
}

class AutomataManagerTest : public testing::Test {
protected:
    void SetUp() override
    {
        game = GameManager::get();
        game->registerCoreSubsystems();
        network.setupPassthrough();
        ASSERT_TRUE(role::isHost());
        // One region wide (512 cells), 128 cells high.
        realm = Realm::create(game, 7, "Pond", RealmSize(PixelVector(4096, 1024)), nullptr, 10);
        automata = realm->getAutomata();
        ground = realm->getLayers()->getTileLayer(LayerType::Ground);
        TileDefinition definition;
        definition.collisions = 15;
        stone = kinds.add(5, definition, "stone");
        ground->tileSystem = kinds.system;
    }

    void TearDown() override { network.reset(); }

    // A ground tile that blocks liquid on every side, put straight into its segment.
    void wall(int tileX, int tileY)
    {
        // Unlike setTile, this plain write wakes no cell. Tile (10, 20) covers cells 20..21 in
        // rows 40..41.
        TilePosition position(tileX, tileY, realm->getRealmSize());
        ground->tiles[position.segment][position.x][position.y].id = 5;
    }

    CellPtr water(std::uint32_t x, std::uint32_t y, int quantity = 8)
    {
        // 8 units fill a cell. The cell is returned so that a test can tell whether the same
        // object is still in the tree.
        CellPtr cell = boost::make_shared<WaterCell>(static_cast<std::uint8_t>(quantity));
        automata->setCell(x, y, cell);
        return cell;
    }

    int volume() const
    {
        // Adds up units rather than cells: spreading changes the number of cells but must not
        // change this total.
        int total = 0;
        for (const CellPtr& cell : automata->getCells(SubtileRect(0, 0, 512, 128))) {
            total += cell->getQuantity();
        }
        return total;
    }

    // Steps until nothing is active; false when it is still flowing after the limit.
    bool settle(int limit = 3000)
    {
        for (int step = 0; step < limit && !automata->isSettled(); ++step) {
            automata->simulate();
        }
        return automata->isSettled();
    }

    boost::shared_ptr<GameManager> game;
    NetworkManager network;
    boost::shared_ptr<Realm> realm;
    boost::shared_ptr<AutomataManager> automata;
    boost::shared_ptr<TileLayer> ground;
    test::TileKinds kinds;
    boost::shared_ptr<TileComponent> stone;
};

// Every node's count equals the active cells below it; returns that number.
std::uint32_t checkCounts(const CellNode& node, std::string& fault)
{
    if (!node.isPopulated()) {
        if (node.getActiveCount() != 0) {
            fault = "an unpopulated node counts cells";
        }
        return 0;
    }
    std::uint32_t active = 0;
    if (node.isBottom()) {
        for (const CellNode::Row& row : *node.rows) {
            for (const CellPtr& cell : row) {
                active += cell && cell->isActive() ? 1 : 0;
            }
        }
    } else {
        for (const auto& child : node.children) {
            active += checkCounts(*child, fault);
        }
    }
    // Children were checked first, and a message already there is kept, so a mismatch is reported
    // at its deepest node rather than at an ancestor.
    if (active != node.getActiveCount() && fault.empty()) {
        fault = "node at " + std::to_string(node.x) + ", " + std::to_string(node.y) + " level " +
                std::to_string(node.level) + " counts " + std::to_string(node.getActiveCount()) + " for " +
                std::to_string(active) + " active cells";
    }
    // The recount goes up, not the node's own counter, so a parent is compared with real cells
    // even when a child's counter is wrong.
    return active;
}

}  // namespace

TEST_F(AutomataManagerTest, TheRootCoversTheRealmWithASquareOfAPowerOfTwo)
{
    // Level n is 2^n cells wide, so level 10 gives 1024. That is more than the realm's 512 by 128,
    // which leaves tree area outside the realm.
    EXPECT_EQ(automata->getRoot()->level, 10);
    EXPECT_EQ(automata->getRoot()->size, 1024u);
    EXPECT_TRUE(automata->isSettled());
    EXPECT_EQ(automata->getActiveCount(), 0u);
}

TEST_F(AutomataManagerTest, AMidAirCellFallsInOneStep)
{
    CellPtr cell = water(100, 50, 4);
    EXPECT_EQ(automata->getActiveCount(), 1u);
    automata->simulate();
    EXPECT_FALSE(automata->getRoot()->getCell(100, 50));
    CellPtr below = automata->getRoot()->getCell(100, 51);
    ASSERT_TRUE(below);
    EXPECT_TRUE(below->isActive());
    EXPECT_EQ(below->getQuantity(), 4);
    EXPECT_FALSE(automata->isSettled());
    // activeCells tells how many cells the step handled, getActiveCount how many are awake in the
    // tree.
    EXPECT_EQ(automata->activeCells, 1u);
    // It falls to the realm's bottom row and no further.
    settle();
    EXPECT_TRUE(automata->getCells(SubtileRect(0, 0, 512, 127)).empty());
    EXPECT_EQ(volume(), 4);
}

TEST_F(AutomataManagerTest, ACellThatMovesNothingGoesToSleep)
{
    // Two full cells fill the width of tile (10, 19), on a tile and between two.
    wall(10, 20);
    wall(9, 19);
    wall(11, 19);
    CellPtr left = water(20, 39, 8);
    CellPtr right = water(21, 39, 8);
    // Each cell has a wall on one side, a full cell on the other and stone below, so one step
    // finds nothing to move and puts both to sleep. They stay in the tree as the same objects.
    automata->simulate();
    EXPECT_FALSE(left->isActive());
    EXPECT_FALSE(right->isActive());
    EXPECT_EQ(automata->getActiveCount(), 0u);
    EXPECT_EQ(automata->getRoot()->getCell(20, 39), left);
    EXPECT_EQ(automata->getRoot()->getCell(21, 39), right);
}

TEST_F(AutomataManagerTest, APoolInAClosedBasinSettlesKeepsItsVolumeAndWakesWhenAWallGoes)
{
    // A basin of tiles 100..110 on a floor at row 40 with walls at tiles 100 and 110,
    // rows 35..39; beyond the right wall an empty one to 120.
    for (int x = 100; x <= 120; ++x) {
        wall(x, 40);
    }
    for (int y = 35; y < 40; ++y) {
        wall(100, y);
        wall(110, y);
        wall(120, y);
    }
    // Poured in from above the basin floor: cells 202..219, rows 70..77.
    for (std::uint32_t x = 202; x < 220; x += 1) {
        for (std::uint32_t y = 72; y < 78; y += 2) {
            water(x, y, 5);
        }
    }
    const int poured = volume();
    ASSERT_EQ(poured, 18 * 3 * 5);
    ASSERT_TRUE(settle());
    EXPECT_EQ(volume(), poured);
    // Everything rests on the floor: nothing below row 79.
    EXPECT_TRUE(automata->getCells(SubtileRect(0, 80, 512, 48)).empty());

    // Taking the right wall's lowest tile out wakes the cells beside it.
    ground->setTile(TilePosition(110, 39, realm->getRealmSize()), 0);
    // Only setTile ran since the pool settled, so the waking comes from the tile change itself and
    // not from a step.
    EXPECT_FALSE(automata->isSettled());
    ASSERT_TRUE(settle());
    EXPECT_EQ(volume(), poured);
    // Cells 222..239 lie between the wall at tile 110 (cells 220, 221) and the one at tile 120
    // (240, 241).
    EXPECT_FALSE(automata->getCells(SubtileRect(222, 0, 18, 80)).empty());
    EXPECT_TRUE(automata->getCells(SubtileRect(0, 80, 512, 48)).empty());
}

TEST_F(AutomataManagerTest, AGroundChangeAtTheFarRightColumnWakesColumnZero)
{
    // Sleeping cells, put straight into their slots.
    CellPtr upper = boost::make_shared<WaterCell>(8);
    CellPtr lower = boost::make_shared<WaterCell>(8);
    CellPtr above = boost::make_shared<WaterCell>(8);
    CellPtr aside = boost::make_shared<WaterCell>(8);
    // Tile (255, 10) covers cells 510..511 in rows 20..21. The realm wraps sideways, so column 0
    // is its right neighbour; the other two cells lie above it and to its left.
    for (auto [x, y, cell] : {std::tuple{0u, 20u, upper}, std::tuple{0u, 21u, lower}, std::tuple{510u, 19u, above},
                              std::tuple{509u, 20u, aside}}) {
        std::uint32_t localX = x;
        std::uint32_t localY = y;
        // getBottomNode takes the position by reference and turns it into one within the node:
        // 509, 20 becomes 13, 4 in the node at 496, 16. slot needs the changed values, which holds
        // because C++17 evaluates the object expression before the call's arguments.
        automata->getRoot()->getBottomNode(localX, localY)->slot(localX, localY) = cell;
    }
    ASSERT_EQ(automata->getActiveCount(), 0u);
    const TilePosition position(255, 10, realm->getRealmSize());
    // The result is unused: indexing is there for its side effect, making the segment exist before
    // setTile works on it.
    ground->tiles[position.segment];
    ground->setTile(position, 5);
    EXPECT_TRUE(upper->isActive());
    EXPECT_TRUE(lower->isActive());
    EXPECT_TRUE(above->isActive());
    EXPECT_TRUE(aside->isActive());
    EXPECT_EQ(automata->getActiveCount(), 4u);
    std::string fault;
    checkCounts(*automata->getRoot(), fault);
    EXPECT_EQ(fault, "");
}

TEST_F(AutomataManagerTest, ActiveCountsStayExactThroughRandomSetsStepsAndClears)
{
    // The fixed seed lets a failing round come back when the same build runs again.
    std::mt19937 random(27);
    for (int x = 0; x < 256; x += 7) {
        wall(x, 60);
    }
    auto pick = [&random](int limit) { return static_cast<std::uint32_t>(random() % static_cast<unsigned>(limit)); };
    for (int round = 0; round < 400; ++round) {
        switch (random() % 6) {
        case 0:
        case 1:
            for (int count = 0; count < 20; ++count) {
                const std::uint32_t quantity = 1 + pick(8);
                CellPtr cell = random() % 4 == 0 ? CellPtr(boost::make_shared<LavaCell>(quantity))
                                                 : CellPtr(boost::make_shared<WaterCell>(quantity));
                automata->setCell(pick(512), pick(128), random() % 8 == 0 ? CellPtr() : cell);
            }
            break;
        case 2:
            automata->simulate();
            break;
        case 3:
            automata->clearNode(pick(512), pick(128));
            break;
        case 4:
            // The left edge runs from -40 to 559 and the lower edge can pass row 128, so areas
            // hanging over the realm's edges are tried too.
            automata->activateCells(SubtileRect(static_cast<int>(pick(600)) - 40, static_cast<int>(pick(128)), 60, 30));
            break;
        default: {
            const TilePosition position(static_cast<int>(pick(256)), static_cast<int>(pick(64)),
                                        realm->getRealmSize());
            ground->tiles[position.segment];
            ground->setTile(position, random() % 2 == 0 ? 5u : 0u);
            break;
        }
        }
        std::string fault;
        checkCounts(*automata->getRoot(), fault);
        ASSERT_EQ(fault, "") << "round " << round;
    }
}

TEST_F(AutomataManagerTest, TimedStepsRunOnTheHostAtSixtyAFrameAtMostFive)
{
    // Rows 0..15 are one node: a cell crossing into the node below falls on in it.
    CellPtr cell = water(50, 2, 3);
    // 120 ms at 60 steps a second are 7.2 steps. The five that run take the cell from row 2 to 7;
    // the 0.2 of a step left over is 0.00333 s.
    automata->update(120);
    // 7 steps' worth: 5 run, 2 are dropped.
    EXPECT_TRUE(automata->getRoot()->getCell(50, 7));
    EXPECT_NEAR(automata->stepAccumulator, 0.0033333, 1e-5);
    EXPECT_NEAR(automata->stepFraction, 0.2, 1e-3);
    EXPECT_TRUE(automata->reverseColumns);
    EXPECT_EQ(automata->activeCells, 1u);

    // Less than a step: nothing moves, the time is kept.
    automata->update(10);
    EXPECT_TRUE(automata->getRoot()->getCell(50, 7));
    // 3.3 + 10 + 4 = 17.3 ms, just over the 16.7 ms of one step.
    automata->update(4);
    EXPECT_TRUE(automata->getRoot()->getCell(50, 8));

    // simulate adds to the counters; the next timed step starts them again.
    water(300, 2, 3);
    automata->simulate();
    automata->simulate();
    // 1 from the last timed step, plus 2 cells in each of the 2 steps.
    EXPECT_EQ(automata->activeCells, 5u);
    automata->update(17);
    EXPECT_EQ(automata->activeCells, 2u);

    // A client never steps on its own.
    role::setHost(false);
    automata->update(1000);
    // Row 8, two simulate steps and one timed step make 11. The 1000 ms on a client add nothing,
    // while simulate still works there.
    EXPECT_TRUE(automata->getRoot()->getCell(50, 11));
    automata->simulate();
    EXPECT_TRUE(automata->getRoot()->getCell(50, 12));
    // The role outlives this test and SetUp asserts it, so it must go back. The checks above are
    // EXPECTs, which do not leave the test early, so a failed one still gets here.
    role::setHost(true);
}

TEST_F(AutomataManagerTest, StepsReachOnlyTheAreasAroundPlayers)
{
    auto player = boost::make_shared<Player>();
    player->entity = boost::make_shared<Entity>("player", 900, nullptr);
    player->entity->addRender(boost::make_shared<RenderComponent>());
    player->entity->setPosition(Vector(100, 100));
    realm->players.push_back(player);
    // 2000 cells from (100 - 8000) / 8: cells -987 .. 1012, wrapping round the realm of 512.
    CellPtr near = water(5, 5, 3);
    automata->update(17);
    EXPECT_TRUE(automata->getRoot()->getCell(5, 6));
    // 30000 pixels are cell row 3750, far below the realm's 128 rows. 17 ms are again one step,
    // and it handles no cell.
    player->entity->setPosition(Vector(100, 30000));
    automata->update(17);
    EXPECT_TRUE(automata->getRoot()->getCell(5, 6));
    EXPECT_EQ(automata->activeCells, 0u);
    realm->players.clear();
}

TEST_F(AutomataManagerTest, NodeListsAreWrittenByteForByte)
{
    AutomataManager::NodeSet nodes;
    DataStream empty;
    automata->writeNodes(empty, nodes);
    // A list is a count, then for each node its x, its y and a flag for content. Content is 16
    // rows, each a flag and, when that is set, 16 slots: a 0 for an empty one, else a kind and a
    // quantity.
    EXPECT_EQ(contents(empty), u32(0));
    EXPECT_EQ(automata->load(empty), 0u);
    EXPECT_TRUE(automata->isSettled());

    std::uint32_t x = 32;
    std::uint32_t y = 48;
    boost::shared_ptr<CellNode> node = automata->getRoot()->getBottomNode(x, y);
    nodes.insert(node);
    DataStream blank;
    automata->writeNodes(blank, nodes);
    EXPECT_EQ(contents(blank), u32(1) + u32(32) + u32(48) + bytes({1}) + std::string(16, '\0'));

    water(34, 49, 5);
    DataStream one;
    automata->writeNodes(one, nodes);
    // Cell 34, 49 is slot 2, 1 of the node at 32, 48. Row 0 is blank; row 1 holds two empty slots,
    // water (1) of 5 units and 13 empty slots; 14 blank rows follow.
    const std::string row = bytes({1, 0, 0, 1, 5}) + std::string(13, '\0');
    EXPECT_EQ(contents(one), u32(1) + u32(32) + u32(48) + bytes({1, 0}) + row + std::string(14, '\0'));

    // Loading the blank node empties it again, counts included.
    EXPECT_EQ(automata->load(blank), 1u);
    EXPECT_FALSE(node->slot(2, 1));
    EXPECT_TRUE(automata->isSettled());
}

TEST_F(AutomataManagerTest, LoadingWakesEveryCellAndReplacesOnlyOtherKinds)
{
    auto kept = boost::make_shared<WaterCell>(2);
    kept->direction = WaterCell::TOWARDS_EAST;
    kept->settle = 7;
    automata->setCell(16, 0, kept);
    automata->setCell(17, 0, boost::make_shared<WaterCell>(2));
    automata->getRoot()->clear();
    std::uint32_t x = 16;
    std::uint32_t y = 0;
    boost::shared_ptr<CellNode> node = automata->getRoot()->getBottomNode(x, y);
    node->slot(0, 0) = kept;
    auto replaced = boost::make_shared<WaterCell>(2);
    node->slot(1, 0) = replaced;

    const std::string row = bytes({1, 1, 6, 2, 3}) + std::string(14, '\0');
    DataStream stream = streamOf(u32(1) + u32(16) + u32(0) + bytes({1}) + row + std::string(15, '\0'));
    EXPECT_EQ(automata->load(stream), 1u);
    // For the same kind the object stays and takes the new quantity. Direction and settle are not
    // in the stream, so a new cell would lose them.
    EXPECT_EQ(node->slot(0, 0), kept);
    EXPECT_EQ(kept->getQuantity(), 6);
    EXPECT_EQ(kept->direction, WaterCell::TOWARDS_EAST);
    EXPECT_EQ(kept->settle, 7);
    CellPtr lava = node->slot(1, 0);
    ASSERT_TRUE(lava);
    EXPECT_NE(lava, replaced);
    EXPECT_EQ(lava->getType(), Cell::LAVA);
    EXPECT_EQ(lava->getQuantity(), 3);
    // A cell made by loading starts with settle at 100. The cast relies on a lava cell being a
    // WaterCell too.
    EXPECT_EQ(static_cast<WaterCell&>(*lava).settle, 100);
    EXPECT_EQ(automata->getActiveCount(), 2u);
}

TEST_F(AutomataManagerTest, DamagedNodeListsAreRefusedFromTheBadNodeOn)
{
    const std::string fullRow = bytes({1, 1, 4}) + std::string(15, '\0');
    auto node = [&](std::uint32_t x, std::uint32_t y, const std::string& firstRow) {
        return u32(x) + u32(y) + bytes({1}) + firstRow + std::string(15, '\0');
    };
    struct Case {
        const char* name;
        std::string bad;
        const char* reason;
        // Set when nothing may follow the bad node: a cut one would otherwise take its missing
        // bytes from the next.
        bool last = false;
    };
    const Case cases[] = {
        {"x not a multiple of 16", node(40, 0, fullRow), "places a node at 40, 0"},
        {"y not a multiple of 16", node(48, 8, fullRow), "places a node at 48, 8"},
        {"x past the realm", node(512, 0, fullRow), "places a node at 512, 0"},
        {"y past the realm", node(0, 128, fullRow), "places a node at 0, 128"},
        {"quantity 0", node(48, 0, bytes({1, 1, 0}) + std::string(15, '\0')), "a cell of 0 units"},
        {"quantity 9", node(48, 0, bytes({1, 2, 9}) + std::string(15, '\0')), "a cell of 9 units"},
        {"unknown kind", node(48, 0, bytes({1, 3}) + std::string(16, '\0')), "unknown cell kind 3"},
        {"cut short", node(48, 0, fullRow).substr(0, 20), "ends before its 3 nodes", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        automata->getRoot()->clear();
        // A good node, the bad one, and a good one after it that must not be read.
        DataStream stream =
            streamOf(u32(3) + node(16, 0, fullRow) + c.bad + (c.last ? std::string() : node(496, 112, fullRow)));
        LogCapture log;
        EXPECT_THROW(automata->load(stream), FileReadError);
        EXPECT_EQ(log.find(c.reason).size(), 1u);
        EXPECT_EQ(automata->getRoot()->getCell(16, 0)->getQuantity(), 4);
        EXPECT_FALSE(automata->getRoot()->getCell(496, 112));
        // A node goes in only once it was read in full: the 20 bytes of the cut one still include
        // its first cell (1, 4), yet nothing may appear at 48, 0.
        EXPECT_FALSE(automata->getRoot()->getCell(48, 0));
        EXPECT_EQ(automata->getActiveCount(), 1u);
    }
    // The edge cases that are fine: the last block of the realm, quantities 1 and 8.
    automata->getRoot()->clear();
    // 496 + 16 = 512 and 112 + 16 = 128, so this block ends right at the realm's edges.
    DataStream good = streamOf(u32(2) + node(496, 112, bytes({1, 1, 1}) + std::string(15, '\0')) +
                               node(0, 0, bytes({1, 2, 8}) + std::string(15, '\0')));
    EXPECT_EQ(automata->load(good), 2u);
    EXPECT_EQ(automata->getActiveCount(), 2u);
}

TEST_F(AutomataManagerTest, ARegionSavesEveryPopulatedBottomNodeOfItsColumns)
{
    auto wide = Realm::create(game, 8, "Wide", RealmSize(PixelVector(8192, 1024)), nullptr, 10);
    boost::shared_ptr<AutomataManager> liquid = wide->getAutomata();
    // The realm has two regions of 512 columns. This cell is in region 0 and must not show up in
    // the save of region 1.
    liquid->setCell(3, 3, boost::make_shared<WaterCell>(1));
    liquid->setCell(600, 100, boost::make_shared<WaterCell>(2));
    liquid->setCell(1023, 5, boost::make_shared<LavaCell>(3));
    DataStream stream;
    liquid->save(stream, 1);
    DataStream::Reader reader(stream);
    const std::uint32_t count = reader.readUint32();
    // Two level-5 nodes were built in region 1, four bottom nodes each.
    EXPECT_EQ(count, 8u);
    std::set<std::uint32_t> xs;
    for (std::uint32_t index = 0; index < count; ++index) {
        const std::uint32_t x = reader.readUint32();
        reader.readUint32();
        ASSERT_TRUE(reader.readBool());
        // A node's length depends on what it holds, so its rows must be read through to reach the
        // next x.
        for (int row = 0; row < 16; ++row) {
            if (reader.readBool()) {
                for (int slot = 0; slot < 16; ++slot) {
                    if (reader.readUint8() != 0) {
                        reader.readUint8();
                    }
                }
            }
        }
        EXPECT_GE(x, 512u);
        EXPECT_LT(x, 1024u);
        xs.insert(x);
    }
    EXPECT_TRUE(reader.good());
    EXPECT_TRUE(xs.count(592) && xs.count(1008));
}

TEST_F(AutomataManagerTest, SegmentNodesAreTheFourBottomNodesOfEachBuiltSegment)
{
    water(40, 70, 3);  // segment column 1, row 2: segment 1 * 4 + 2
    AutomataManager::NodeSet nodes;
    // Segments are 32 by 32 cells, four to a column: 40 / 32 = 1 and 70 / 32 = 2. Segment 0 has
    // nothing built and 1000000 lies past the realm; both must add no node.
    automata->collectSegmentNodes({6u, 0u, 1000000u}, nodes);
    ASSERT_EQ(nodes.size(), 4u);
    for (const auto& node : nodes) {
        EXPECT_TRUE(node->x == 32 || node->x == 48);
        EXPECT_TRUE(node->y == 64 || node->y == 80);
    }
}

TEST_F(AutomataManagerTest, StepsRecordTheNodesTheyChanged)
{
    // On a floor at the right edge of the node at x 16: it spreads into the node at 32.
    wall(15, 6);
    // The tile covers cells 30..31 in rows 12..13, so this water rests on it in the last column of
    // its node.
    water(31, 11, 8);
    automata->simulate();
    std::set<std::uint32_t> xs;
    for (const auto& node : automata->changedNodes) {
        xs.insert(node->x);
    }
    EXPECT_TRUE(xs.count(16));
    EXPECT_TRUE(xs.count(32));

    // Each node once however often it changed, and again after the replication took them.
    for (int step = 0; step < 3; ++step) {
        automata->simulate();
    }
    // Plays the part of the replication: copies the set, then empties it, after which steps must
    // fill it afresh.
    const AutomataManager::NodeSet taken = automata->changedNodes;
    EXPECT_EQ(taken.size(), automata->changedNodes.size());
    automata->changedNodes.clear();
    EXPECT_TRUE(automata->changedNodes.empty());
    water(31, 10, 8);
    automata->simulate();
    ASSERT_FALSE(automata->changedNodes.empty());
    for (const auto& node : automata->changedNodes) {
        EXPECT_EQ(automata->changedNodes.count(node), 1u);
    }
    const AutomataManager::NodeSet again = automata->changedNodes;
    EXPECT_EQ(again.size(), automata->changedNodes.size());
}

TEST_F(AutomataManagerTest, LiquidNeverLeavesTheRealmWithoutABlockingDirt)
{
    // No "dirt" content exists here: the edges of the realm still hold the liquid. A
    // shaft one tile wide at the bottom row keeps it together.
    wall(99, 63);
    wall(101, 63);
    water(200, 127, 8);
    water(201, 127, 8);
    water(201, 0, 8);
    ASSERT_TRUE(settle());
    EXPECT_EQ(volume(), 24);
    // 24 units in a shaft two cells wide: 16 fill row 127, and the last 8 must be spread over both
    // cells of row 126, which makes four cells.
    EXPECT_EQ(automata->getCells(SubtileRect(200, 126, 2, 2)).size(), 4u);
    // The tree reaches below the realm (1024 rows); nothing may be written there.
    CellNode::CellList below;
    automata->getRoot()->getCells(SubtileRect(0, 128, 512, 896), below, 512);
    EXPECT_TRUE(below.empty());
    std::string fault;
    checkCounts(*automata->getRoot(), fault);
    EXPECT_EQ(fault, "");
}
