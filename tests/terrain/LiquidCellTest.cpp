/*
 * Checks what one update of a liquid cell does to itself and to its four neighbours. A test fills
 * the neighbour records with cells and blocking tiles, runs update once, and reads the result from
 * the cell and from the same records, which also carry flags telling how much each neighbour
 * changed. The return value tells whether the cell still holds its place. Water and lava share the
 * flow rules and differ in type, light and the ticks on which they update.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "vd/terrain/Cell.h"
#include "vd/terrain/CellNode.h"
#include "vd/terrain/TileComponent.h"

using namespace vd;

namespace {

// A tile kind whose collisions mask blocks the given sides, kept for the whole run as
// the tile kinds' table keeps the kinds a record points to.
const TileComponent* blocking(std::uint8_t sides)
{
    static std::map<std::uint8_t, boost::shared_ptr<TileComponent>> kinds;
    // The reference is to the table's own entry, created empty on the first call for a mask.
    // Filling it through the reference makes later calls return the same kind.
    boost::shared_ptr<TileComponent>& kind = kinds[sides];
    if (!kind) {
        TileDefinition definition;
        definition.collisions = sides;
        kind = boost::make_shared<TileComponent>(definition, nullptr, "block", 1);
    }
    return kind.get();
}

CellPtr water(int quantity, std::uint8_t settle = 50, std::uint32_t direction = WaterCell::NONE)
{
    auto cell = boost::make_shared<WaterCell>(static_cast<std::uint8_t>(quantity));
    cell->settle = settle;
    cell->direction = direction;
    return cell;
}

WaterCell& asWater(Cell* cell)
{
    // The cast is unchecked, so call this only on a cell known to be water, and never on a record
    // without a cell.
    return static_cast<WaterCell&>(*cell);
}

int quantityOf(const Neighbor& record)
{
    // -1 keeps a missing cell apart from one that holds 0 units.
    return record.cell ? record.cell->getQuantity() : -1;
}

// The four records of one update, each on a node of its own so that wake-ups have a place.
struct Records {
    Records()
    {
        for (Neighbor* record : {&north, &south, &east, &west}) {
            // Level 4 without a parent is a lone bottom node, 16 slots a side, so waking a cell in
            // one record cannot touch the counts of another.
            nodes.push_back(boost::make_shared<CellNode>(boost::weak_ptr<CellNode>(), 4, 0, 0));
            record->node = nodes.back().get();
            record->localX = 1;
            record->localY = 1;
        }
    }

    bool update(WaterCell& cell) { return cell.update(north, south, east, west); }
    // Puts a cell in the record's slot: the slots, here the fixture, hold the cells.
    void put(Neighbor& record, CellPtr cell)
    {
        // The plain pointer has to be taken before the move, which leaves cell empty.
        record.cell = cell.get();
        cells.push_back(std::move(cell));
    }

    // The records point at their nodes, which the tree owns in a realm.
    std::vector<boost::shared_ptr<CellNode>> nodes;
    std::vector<CellPtr> cells;
    // y grows downwards, so north is -1.
    Neighbor north{0, -1};
    Neighbor south{0, 1};
    // East lies at x - 1 and west at x + 1. The side that an east neighbour turns to the cell is
    // therefore its RIGHT, and that of a west neighbour its LEFT, which is why the walls in these
    // tests use those masks.
    Neighbor east{-1, 0};
    Neighbor west{1, 0};
};

}  // namespace

TEST(LiquidCellTest, WorkedCasesMoveTheUnitsTheRulesGive)
{
    // -1: no cell. Side masks block that side of the neighbour's tile.
    struct Case {
        const char* name;
        int mine;
        std::uint8_t settle;
        int south;
        int east;
        int west;
        std::uint8_t eastMask;
        std::uint8_t westMask;
        int keeps;
        int southAfter;
        int eastAfter;
        int westAfter;
        // What update returns. It is false when the whole cell falls, and the cell's own quantity
        // then still reads as before: 3 in the first case.
        bool stillHolds;
    };
    // Falling comes first: 5 over 6 gives the 2 units that fit below and keeps 3. On a full cell
    // the units are shared evenly with both sides, and a spare one goes east: 8 + 3 + 5 = 16 gives
    // 5 each and 1 over, so east ends with 6. With settle at 0 nothing moves sideways.
    const Case cases[] = {
        {"3 over an empty slot", 3, 50, -1, -1, -1, 0, 0, 0, 3, -1, -1, false},
        // Walls at both sides keep the sideways rules out of the fall.
        {"5 over 6", 5, 50, 6, -1, -1, Neighbor::RIGHT, Neighbor::LEFT, 3, 8, -1, -1, true},
        {"7 between empty sides on a full cell", 7, 50, 8, -1, -1, 0, 0, 2, 8, 3, 2, true},
        {"8 between 3 and 5 on a full cell", 8, 50, 8, 3, 5, 0, 0, 5, 8, 6, 5, true},
        {"4 between 4 and 2 on a full cell", 4, 50, 8, 4, 2, 0, 0, 3, 8, 4, 3, true},
        {"2 settled beside 1 and a wall", 2, 0, 8, 1, -1, 0, Neighbor::LEFT, 2, 8, 1, -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Records records;
        auto cell = boost::make_shared<WaterCell>(static_cast<std::uint8_t>(c.mine));
        cell->settle = c.settle;
        if (c.south >= 0) {
            records.put(records.south, water(c.south));
        }
        if (c.east >= 0) {
            records.put(records.east, water(c.east));
        }
        if (c.west >= 0) {
            records.put(records.west, water(c.west));
        }
        // A mask of 0 leaves the record's tile as it was built, which blocks nothing.
        if (c.eastMask) {
            records.east.tile = blocking(c.eastMask);
        }
        if (c.westMask) {
            records.west.tile = blocking(c.westMask);
        }
        EXPECT_EQ(records.update(*cell), c.stillHolds);
        EXPECT_EQ(cell->getQuantity(), c.keeps);
        EXPECT_EQ(quantityOf(records.south), c.southAfter);
        EXPECT_EQ(quantityOf(records.east), c.eastAfter);
        EXPECT_EQ(quantityOf(records.west), c.westAfter);
    }
}

TEST(LiquidCellTest, WorkedCasesSetTheFlagsDirectionsAndSettleTheRulesGive)
{
    {
        SCOPED_TRACE("3 over an empty slot");
        Records records;
        WaterCell cell(3);
        cell.settle = 50;
        records.update(cell);
        ASSERT_TRUE(records.south.cell);
        EXPECT_EQ(asWater(records.south.cell).settle, 30);
        EXPECT_EQ(asWater(records.south.cell).direction, WaterCell::NONE);
        // A slot that gains or loses its cell is marked as replaced with a big change. Units added
        // to a cell already there, as in the next case, make only a small one.
        EXPECT_TRUE(records.south.replaced);
        EXPECT_TRUE(records.south.bigChange);
    }
    {
        SCOPED_TRACE("5 over 6");
        Records records;
        WaterCell cell(5);
        // The lower cell starts at settle 20, so that the rise to 50 caused by the inflow can be
        // seen.
        records.put(records.south, water(6, 20));
        records.east.tile = blocking(Neighbor::RIGHT);
        records.west.tile = blocking(Neighbor::LEFT);
        records.update(cell);
        EXPECT_TRUE(records.south.smallChange);
        EXPECT_FALSE(records.south.bigChange);
        EXPECT_FALSE(records.south.replaced);
        EXPECT_EQ(asWater(records.south.cell).settle, 50);
        EXPECT_EQ(asWater(records.south.cell).direction, WaterCell::DOWN);
    }
    {
        SCOPED_TRACE("7 between empty sides");
        Records records;
        WaterCell cell(7);
        cell.settle = 50;
        records.put(records.south, water(8));
        records.update(cell);
        EXPECT_TRUE(records.east.replaced && records.east.bigChange);
        EXPECT_TRUE(records.west.replaced && records.west.bigChange);
        // Each new side cell carries the direction it was sent in, which later decides where it
        // may flow.
        EXPECT_EQ(asWater(records.east.cell).direction, WaterCell::TOWARDS_EAST);
        EXPECT_EQ(asWater(records.west.cell).direction, WaterCell::TOWARDS_WEST);
        // Turning sideways costs one settle.
        EXPECT_EQ(asWater(records.east.cell).settle, 49);
        // The full cell below takes nothing, so it must not be marked as changed.
        EXPECT_FALSE(records.south.bigChange || records.south.smallChange);
    }
}

TEST(LiquidCellTest, TileSidesBlockOnlyTheFlowTheyFace)
{
    {
        SCOPED_TRACE("top side of the tile below stops the fall");
        Records records;
        WaterCell cell(4);
        records.south.tile = blocking(Neighbor::TOP);
        // With both sides walled as well, a blocked fall leaves the liquid nowhere to go and all 4
        // units stay.
        records.east.tile = blocking(Neighbor::RIGHT);
        records.west.tile = blocking(Neighbor::LEFT);
        EXPECT_TRUE(records.update(cell));
        EXPECT_EQ(cell.getQuantity(), 4);
        EXPECT_FALSE(records.south.cell);
    }
    {
        SCOPED_TRACE("bottom side of the tile below does not");
        Records records;
        WaterCell cell(4);
        // The bottom is the far side of that tile: the liquid enters through the top and fills the
        // slot.
        records.south.tile = blocking(Neighbor::BOTTOM);
        EXPECT_FALSE(records.update(cell));
        EXPECT_EQ(quantityOf(records.south), 4);
    }
    {
        SCOPED_TRACE("bottom side of the tile above stops the pull");
        Records records;
        WaterCell cell(2);
        records.put(records.north, water(3));
        records.north.tile = blocking(Neighbor::BOTTOM);
        // The full cell below keeps the 2 units in place, so only a pull from above could change
        // the quantity.
        records.put(records.south, water(8));
        records.east.tile = blocking(Neighbor::RIGHT);
        records.west.tile = blocking(Neighbor::LEFT);
        records.update(cell);
        EXPECT_EQ(cell.getQuantity(), 2);
        EXPECT_EQ(quantityOf(records.north), 3);
    }
    {
        SCOPED_TRACE("a whole cell above is pulled in");
        Records records;
        WaterCell cell(2);
        records.put(records.north, water(3));
        records.put(records.south, water(8));
        records.east.tile = blocking(Neighbor::RIGHT);
        records.west.tile = blocking(Neighbor::LEFT);
        records.update(cell);
        // 2 + 3 = 5 fits into one cell, so nothing is left above and the record loses its cell.
        EXPECT_EQ(cell.getQuantity(), 5);
        EXPECT_FALSE(records.north.cell);
        EXPECT_TRUE(records.north.replaced && records.north.bigChange);
    }
}

TEST(LiquidCellTest, AFlowGoingOneWayNeverSplits)
{
    Records records;
    WaterCell cell(6);
    // A direction limits the sharing to that side: 6 units are halved into 3 and 3, and the west
    // slot stays untouched although it is empty and open.
    cell.direction = WaterCell::TOWARDS_EAST;
    cell.settle = 10;
    records.put(records.south, water(8));
    records.update(cell);
    EXPECT_EQ(cell.getQuantity(), 3);
    EXPECT_EQ(quantityOf(records.east), 3);
    EXPECT_FALSE(records.west.cell);
    EXPECT_FALSE(records.west.replaced);
}

TEST(LiquidCellTest, AFullCellFallsWholeIntoAnEmptySlot)
{
    Records records;
    WaterCell cell(8);
    // Being full is no bar to falling. All 8 units leave, so the cell no longer holds its place.
    EXPECT_FALSE(records.update(cell));
    EXPECT_EQ(quantityOf(records.south), 8);
}

TEST(LiquidCellTest, KindsMixUnitsButKeepTheirKind)
{
    {
        SCOPED_TRACE("water poured onto lava");
        Records records;
        WaterCell cell(3);
        records.put(records.south, boost::make_shared<LavaCell>(2));
        records.update(cell);
        // The cell that receives decides the kind: 2 units of lava and 3 of water make 5 of lava.
        EXPECT_EQ(records.south.cell->getType(), Cell::LAVA);
        EXPECT_EQ(records.south.cell->getQuantity(), 5);
    }
    {
        SCOPED_TRACE("lava spreading beside water");
        Records records;
        LavaCell cell(6);
        // The full cell below forces the lava sideways. An empty slot gets a cell of the kind that
        // flows in, while the water in the west remains water.
        records.put(records.south, water(8));
        records.put(records.west, water(8));
        records.update(cell);
        ASSERT_TRUE(records.east.cell);
        EXPECT_EQ(records.east.cell->getType(), Cell::LAVA);
        EXPECT_EQ(records.west.cell->getType(), Cell::WATER);
    }
}

TEST(LiquidCellTest, FullnessLightAndTicksOfEachKind)
{
    // Runs from 0 to 8 units, since only the last step makes a cell full. Water absorbs light just
    // then, lava at no quantity.
    for (int quantity = 0; quantity <= 8; ++quantity) {
        WaterCell waterCell(static_cast<std::uint8_t>(quantity));
        LavaCell lavaCell(static_cast<std::uint8_t>(quantity));
        EXPECT_EQ(waterCell.isFull(), quantity == 8);
        EXPECT_EQ(lavaCell.isFull(), quantity == 8);
        EXPECT_EQ(waterCell.getLightAbsorption(), quantity == 8 ? 4 : 0);
        EXPECT_EQ(lavaCell.getLightAbsorption(), 0);
    }
    WaterCell waterCell(1);
    LavaCell lavaCell(1);
    // Nine ticks show the lava's rhythm of four twice over: it updates on 0, 4 and 8, while water
    // updates on each of them.
    for (std::uint32_t tick = 0; tick < 9; ++tick) {
        EXPECT_TRUE(waterCell.shouldUpdate(tick));
        EXPECT_EQ(lavaCell.shouldUpdate(tick), tick % 4 == 0) << tick;
    }
    EXPECT_EQ(waterCell.getType(), Cell::WATER);
    EXPECT_EQ(lavaCell.getType(), Cell::LAVA);
    EXPECT_EQ(lavaCell.getLightIntensity(), 64);
    EXPECT_EQ(lavaCell.getLightColor(), sf::Color(255, 0, 0, 255));
    EXPECT_EQ(lavaCell.getLightBrightness(), 90);
    EXPECT_EQ(lavaCell.getLightFalloff(), 2);
    // Only lava gives off light.
    EXPECT_EQ(waterCell.getLightIntensity(), 0);
}
