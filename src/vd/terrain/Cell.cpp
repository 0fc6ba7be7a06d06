/*
 * Moves liquid between a cell and its four neighbours in whole units. One update pulls from the
 * north, pours into the south, spreads what is left sideways, and pulls again after pouring and
 * after spreading. Quantities change in place, while new or emptied slots and the size of a change
 * are noted in the Neighbor records for the caller. Direction and settle hand the flow on from
 * cell to cell and let it die out. Lava shares this algorithm and differs in timing, kind and
 * light.
 */
#include "vd/terrain/Cell.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/python.hpp>
#include <boost/python/suite/indexing/vector_indexing_suite.hpp>

#include "vd/foundation/BlockPool.h"
#include "vd/foundation/ScriptError.h"
#include "vd/terrain/CellNode.h"
#include "vd/terrain/TileComponent.h"

namespace bp = boost::python;

namespace vd {

namespace {

constexpr int FULL = Cell::MAX_QUANTITY;
constexpr int SETTLE_MAX = 100;
// Falling and feeding from above settle the receiving cell by this much.
constexpr int SETTLE_FALL = 30;

// Every neighbour is moved as water whatever its kind: units mix, kinds stay.
WaterCell& asWater(Cell* cell)
{
    // The cast is unchecked: it holds as long as every cell in a slot is a WaterCell or derived
    // from it. Callers must rule out null first.
    return static_cast<WaterCell&>(*cell);
}

std::uint8_t raisedSettle(std::uint8_t settle)
{
    // The sum is an int, so 80 + 30 gives 110 and is cut to 100 before it goes back into a byte.
    return static_cast<std::uint8_t>(std::min(settle + SETTLE_FALL, SETTLE_MAX));
}

}  // namespace

// ---- Cell ----

Cell::~Cell() = default;

bool Cell::shouldUpdate(std::uint32_t) const
{
    return true;
}

void Cell::setActive(bool value)
{
    active = value;
}

std::uint8_t Cell::getMaxQuantity() const
{
    return 0;
}

std::uint8_t Cell::getLightIntensity() const
{
    return 0;
}

std::uint8_t Cell::getLightAbsorption() const
{
    return 0;
}

bool Cell::isFull() const
{
    return quantity == getMaxQuantity();
}

// ---- Neighbor ----

bool Neighbor::blocks(std::uint8_t side) const
{
    return tile && (tile->hasCollisions() & side) != 0;
}

Cell& Neighbor::replace(CellPtr made)
{
    // The parameter hides the member of the same name. The member owns the new cell, which keeps
    // the plain pointer valid after this call.
    this->made = std::move(made);
    cell = this->made.get();
    replaced = true;
    return *cell;
}

void Neighbor::empty()
{
    // A null cell with replaced set marks a slot to be cleared, unlike one that was empty all
    // along.
    made.reset();
    cell = nullptr;
    replaced = true;
}

// ---- WaterCell ----

WaterCell::WaterCell(std::uint8_t amount)
{
    type = WATER;
    quantity = amount;
}

WaterCell::~WaterCell() = default;

std::uint8_t WaterCell::getMaxQuantity() const
{
    return MAX_QUANTITY;
}

std::uint8_t WaterCell::getLightAbsorption() const
{
    return quantity == MAX_QUANTITY ? 4 : 0;
}

boost::shared_ptr<WaterCell> WaterCell::make(std::uint8_t amount) const
{
    return boost::allocate_shared<WaterCell>(PoolAllocator<WaterCell>(), amount);
}

void WaterCell::pullFromAbove(Neighbor& north)
{
    if (north.blocks(Neighbor::BOTTOM) || quantity == FULL || !north.cell) {
        return;
    }
    WaterCell& above = asWater(north.cell);
    const int mine = quantity;
    const int theirs = above.quantity;
    // With 3 here and 4 above, all 7 units come down and the slot above is emptied. With 6 here
    // and 5 above, this cell fills to 8 and 3 units stay above.
    if (theirs + mine <= FULL) {
        quantity = static_cast<std::uint8_t>(theirs + mine);
        north.empty();
        north.bigChange = true;
    } else {
        (theirs > mine + 2 ? north.bigChange : north.smallChange) = true;
        above.quantity = static_cast<std::uint8_t>(theirs + mine - FULL);
        quantity = FULL;
        above.direction = DOWN;
    }
    settle = raisedSettle(settle);
    direction = DOWN;
}

void WaterCell::flowInto(Neighbor& side, std::uint8_t blockingSide)
{
    const int mine = quantity;
    const int theirs = side.cell ? side.cell->quantity : 0;
    if (!side.blocks(blockingSide) && mine > theirs) {
        // A difference of one cannot be evened out, only passed across: 5 and 4 would become 4 and
        // 5. Once settle has run out the unit stays put, so the liquid can come to rest.
        if (settle == 0 && mine - theirs == 1) {
            return;
        }
        if (!side.cell) {
            side.replace(make(0));
        }
        (mine >= theirs + 3 ? side.bigChange : side.smallChange) = true;
        WaterCell& other = asWater(side.cell);
        const int sum = mine + other.quantity;
        // The odd unit goes to the neighbour: 7 and 2 become 4 here and 5 there, so no unit is
        // lost.
        quantity = static_cast<std::uint8_t>(sum / 2);
        other.quantity = static_cast<std::uint8_t>(sum / 2 + sum % 2);
        // Passing the flow to a cell with another direction costs one settle, and the test for 0
        // keeps the byte from wrapping to 255.
        other.settle = static_cast<std::uint8_t>(settle - (direction != other.direction && settle > 0 ? 1 : 0));
        other.direction = direction;
    } else if (side.cell && !side.cell->active && mine < theirs) {
        // The fuller neighbour must wake to flow back.
        side.node->activate(static_cast<std::uint32_t>(side.localX), static_cast<std::uint32_t>(side.localY));
    }
    // The neighbour keeps a direction only after a big change; otherwise it is left free to spread
    // either way.
    if (!side.bigChange && side.cell) {
        asWater(side.cell).direction = NONE;
    }
}

bool WaterCell::update(Neighbor& north, Neighbor& south, Neighbor& east, Neighbor& west)
{
    pullFromAbove(north);

    if (!south.blocks(Neighbor::TOP)) {
        if (south.cell) {
            WaterCell& below = asWater(south.cell);
            if (below.quantity != FULL) {
                const int mine = quantity;
                const int theirs = below.quantity;
                // With 6 here and 5 below, the lower cell fills to 8 and 3 units remain here. With
                // 3 and 4, all 7 go down.
                if (theirs + mine <= FULL) {
                    below.quantity = static_cast<std::uint8_t>(theirs + mine);
                    quantity = 0;
                    south.bigChange = true;
                } else {
                    (mine > theirs + 2 ? south.bigChange : south.smallChange) = true;
                    quantity = static_cast<std::uint8_t>(mine - (FULL - theirs));
                    below.quantity = FULL;
                }
                below.settle = raisedSettle(below.settle);
                below.direction = DOWN;
                // The room just freed is refilled from above in the same update, so a column can
                // move down together.
                pullFromAbove(north);
            }
        } else {
            direction = DOWN;
            boost::shared_ptr<WaterCell> fallen = make(quantity);
            fallen->settle = raisedSettle(fallen->settle);
            south.replace(std::move(fallen));
            quantity = 0;
            south.bigChange = true;
            pullFromAbove(north);
        }
    }

    const int eastQuantity = east.cell ? east.cell->quantity : 0;
    const int westQuantity = west.cell ? west.cell->quantity : 0;
    const int mine = quantity;
    // A three-way split is made when this cell is higher than both sides, or when the sides differ
    // by at least two and liquid can pass through this cell from one to the other.
    const bool splits =
        (mine > eastQuantity && mine > westQuantity) ||
        (east.cell && west.cell && std::abs(eastQuantity - westQuantity) >= 2);
    if (direction == TOWARDS_WEST) {
        flowInto(west, Neighbor::LEFT);
    } else if (direction == TOWARDS_EAST) {
        flowInto(east, Neighbor::RIGHT);
    } else if (east.blocks(Neighbor::RIGHT) || west.blocks(Neighbor::LEFT) || !splits) {
        // The order matters: the west flow works with what the east flow has left. flowInto tests
        // the blocking of each side itself.
        flowInto(east, Neighbor::RIGHT);
        flowInto(west, Neighbor::LEFT);
    } else {
        const int total = mine + eastQuantity + westQuantity;
        if (!east.cell) {
            east.replace(make(0));
        }
        // A single unit goes to the east side alone, so no empty west cell is made for it.
        if (!west.cell && total > 1) {
            west.replace(make(0));
        }
        (mine >= eastQuantity + 3 ? east.bigChange : east.smallChange) = true;
        (mine >= westQuantity + 3 ? west.bigChange : west.smallChange) = true;
        // 8 units with empty sides give shares of 2 and a rest of 2, so 2 stay and each side gets
        // 3. 23 units give 7, 8 and 8, so no cell goes over its limit.
        const int share = total / 3;
        const int rest = total % 3;
        quantity = static_cast<std::uint8_t>(share);
        // Here left is the cell in the east slot, and right is the one in the west slot.
        WaterCell& left = asWater(east.cell);
        left.quantity = static_cast<std::uint8_t>(share);
        left.direction = TOWARDS_EAST;
        left.settle = static_cast<std::uint8_t>(settle - (direction != TOWARDS_EAST && settle > 0 ? 1 : 0));
        if (total > 1) {
            WaterCell& right = asWater(west.cell);
            right.quantity = static_cast<std::uint8_t>(share);
            right.direction = TOWARDS_WEST;
            right.settle = static_cast<std::uint8_t>(settle - (direction != TOWARDS_WEST && settle > 0 ? 1 : 0));
        }
        if (rest >= 1) {
            left.quantity += 1;
        }
        // A rest of 2 means at least 2 units in all, so the west cell exists by now.
        if (rest == 2) {
            asWater(west.cell).quantity += 1;
        }
    }

    pullFromAbove(north);
    return quantity > 0;
}

// ---- LavaCell ----

LavaCell::LavaCell(std::uint8_t amount)
    : WaterCell(amount)
{
    // Runs after the WaterCell constructor, which has set WATER.
    type = LAVA;
}

LavaCell::~LavaCell() = default;

bool LavaCell::shouldUpdate(std::uint32_t tick) const
{
    return tick % 4 == 0;
}

std::uint8_t LavaCell::getLightIntensity() const
{
    return 64;
}

std::uint8_t LavaCell::getLightAbsorption() const
{
    return 0;
}

boost::shared_ptr<WaterCell> LavaCell::make(std::uint8_t amount) const
{
    return boost::allocate_shared<LavaCell>(PoolAllocator<LavaCell>(), amount);
}

sf::Color LavaCell::getLightColor() const
{
    return sf::Color(255, 0, 0, 255);
}

std::uint8_t LavaCell::getLightBrightness() const
{
    return 90;
}

std::uint8_t LavaCell::getLightFalloff() const
{
    return 2;
}

// ---- script face ----

namespace {

// More than a full cell would overflow the unit arithmetic of the flow.
std::uint8_t checkedQuantity(int value)
{
    // The value arrives as an int so that -1 or 300 can be rejected and named in the message
    // rather than cut to a byte.
    if (value < 0 || value > Cell::MAX_QUANTITY) {
        raiseScriptError(PyExc_ValueError, "A cell holds 0 to 8 units, not " + std::to_string(value));
    }
    return static_cast<std::uint8_t>(value);
}

void setScriptQuantity(Cell& cell, int value)
{
    cell.setQuantity(checkedQuantity(value));
}

template <class C>
boost::shared_ptr<C> makeScriptCell(int value)
{
    return boost::make_shared<C>(checkedQuantity(value));
}

}  // namespace

void exportAutomataCell()
{
    bp::class_<Cell, CellPtr, boost::noncopyable>("AutomataCell", bp::no_init)
        .def("isActive", &Cell::isActive, "Whether the automaton updates the cell.")
        .def("update", &Cell::update, (bp::arg("north"), bp::arg("south"), bp::arg("east"), bp::arg("west")),
             "Moves liquid between the cell and its neighbour records.")
        .def("setActive", &Cell::setActive, (bp::arg("quantity")), "Sets the active flag.")
        .def("getMaxQuantity", &Cell::getMaxQuantity, "The most units the cell holds.")
        .def("isFull", &Cell::isFull, "Whether the cell holds its most units.")
        .add_property("quantity", &Cell::getQuantity, &setScriptQuantity)
        .def("__setattr__", &strictSetattr);
    // The true turns off element proxies, so an item read from the list is the shared pointer
    // itself.
    bp::class_<std::vector<CellPtr>>("CellList").def(bp::vector_indexing_suite<std::vector<CellPtr>, true>());
}

void exportWaterCell()
{
    // AutomataCell must already be registered as the base. no_init gives the class no default
    // constructor, and the __init__ added here makes cells from a checked quantity.
    bp::class_<WaterCell, boost::shared_ptr<WaterCell>, bp::bases<Cell>, boost::noncopyable>("WaterCell", bp::no_init)
        .def("__init__", bp::make_constructor(&makeScriptCell<WaterCell>, bp::default_call_policies(),
                                              (bp::arg("quantity"))));
    bp::implicitly_convertible<boost::shared_ptr<WaterCell>, CellPtr>();
}

void exportLavaCell()
{
    bp::class_<LavaCell, boost::shared_ptr<LavaCell>, bp::bases<WaterCell>, boost::noncopyable>("LavaCell",
                                                                                             bp::no_init)
        .def("__init__", bp::make_constructor(&makeScriptCell<LavaCell>, bp::default_call_policies(),
                                              (bp::arg("quantity"))));
    // Lets a LavaCell made by a script be passed where C++ expects a CellPtr.
    bp::implicitly_convertible<boost::shared_ptr<LavaCell>, CellPtr>();
}

}  // namespace vd
