// Liquid steps against their anchors: a settled lake of a million cells against an empty
// tree, a 64 by 64 dam break against the same rules on plain arrays, and the allocations
// a step makes (counted, 0 expected).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/python.hpp>

#include "vd/core/GameManager.h"
#include "vd/core/Interpreter.h"
#include "vd/network/NetworkManager.h"
#include "vd/terrain/AutomataManager.h"
#include "vd/world/Realm.h"

#include "AllocationCount.h"

// Times the water automaton at rest, on an empty realm and on a falling block of water, drawing
// every realm from one shared scene that starts the interpreter and the game on first use.
// PlainFlow runs the same water rules on flat arrays, moving units in place between a cell and its
// four neighbours, as a baseline for the falling block. After its timed loop the baseline is
// compared cell by cell with a fresh automaton run, so a rule changed on one side alone fails that
// benchmark. Allocations are measured as differences of a running total read before and after the
// steps.
extern "C" PyObject* PyInit_vardo();

namespace {

struct Scene {
    Scene()
    {
        vd::startInterpreter(&PyInit_vardo);
        boost::python::import("vardo");
        game = vd::GameManager::get();
        game->registerCoreSubsystems();
        network.setupPassthrough();
    }

    // 1024 by 1024 cells.
    boost::shared_ptr<vd::Realm> realm(std::uint32_t uid)
    {
        // 8192 pixels make 1024 cells at 8 pixels each. PlainFlow::SIDE has to match this size, or
        // the two flows would wrap and end at different edges.
        return vd::Realm::create(game, uid, "Bench" + std::to_string(uid), vd::RealmSize(vd::PixelVector(8192, 8192)),
                                 nullptr, 10);
    }

    boost::shared_ptr<vd::GameManager> game;
    vd::NetworkManager network;
};

// Built on the first call and kept for the whole process, so the interpreter is started once
// however many benchmarks ask for a realm.
Scene& scene()
{
    static Scene made;
    return made;
}

// Sleeping full cells, put straight into their slots.
void fillAsleep(vd::AutomataManager& automata, std::uint32_t width, std::uint32_t height, std::uint32_t top)
{
    for (std::uint32_t y = top; y < top + height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            // The lookup and the slot access share this pair, so they get copies and the loop
            // counters stay untouched.
            std::uint32_t localX = x;
            std::uint32_t localY = y;
            // Writing the slot directly leaves the cell asleep; setCell would put an active one
            // there, and the lake would not start settled.
            automata.getRoot()->getBottomNode(localX, localY)->slot(localX, localY) =
                boost::make_shared<vd::WaterCell>(8);
        }
    }
}

void BM_SettledLakeOfAMillionCells(benchmark::State& state)
{
    // The library may call this function several times while it looks for an iteration count, so
    // the lake is static and its cells are made once.
    static boost::shared_ptr<vd::Realm> lake = [] {
        auto made = scene().realm(101);
        // Rows 47 to 1023 across the full width: 1024 * 977 = 1,000,448 cells, resting on the
        // realm's lower edge.
        fillAsleep(*made->getAutomata(), 1024, 977, 47);
        return made;
    }();
    boost::shared_ptr<vd::AutomataManager> automata = lake->getAutomata();
    const std::uint64_t before = bench::allocations();
    for (auto _ : state) {
        automata->simulate();
    }
    // kAvgIterations divides the difference by the number of iterations, and one iteration is one
    // step.
    state.counters["allocations/step"] =
        benchmark::Counter(static_cast<double>(bench::allocations() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SettledLakeOfAMillionCells);

void BM_EmptyTreeAnchor(benchmark::State& state)
{
    static boost::shared_ptr<vd::Realm> empty = scene().realm(102);
    boost::shared_ptr<vd::AutomataManager> automata = empty->getAutomata();
    for (auto _ : state) {
        automata->simulate();
    }
}
BENCHMARK(BM_EmptyTreeAnchor);

// Also used as the top row, so the block covers cells 400 to 463 both ways. That is 4 by 4 whole
// blocks of PlainFlow, since 400 / 16 = 25 with no remainder.
constexpr int DAM_LEFT = 400;
constexpr int DAM_SIDE = 64;
constexpr int DAM_STEPS = 30;

// A 64 by 64 block of water let go in mid-air: 30 steps of its fall and spread per run.
void BM_DamBreak64(benchmark::State& state)
{
    std::uint32_t uid = 200;
    std::uint64_t allocations = 0;
    std::uint64_t steps = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Each run needs a new realm because the steps before it have already spread the water;
        // counting uid up gives each realm of this loop its own id and name.
        auto realm = scene().realm(uid++);
        boost::shared_ptr<vd::AutomataManager> automata = realm->getAutomata();
        for (int y = DAM_LEFT; y < DAM_LEFT + DAM_SIDE; ++y) {
            for (int x = DAM_LEFT; x < DAM_LEFT + DAM_SIDE; ++x) {
                automata->setCell(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
                                  boost::make_shared<vd::WaterCell>(8));
            }
        }
        // Read after the cells are placed, so that making the realm and its 4096 cells does not
        // count towards the steps.
        const std::uint64_t before = bench::allocations();
        state.ResumeTiming();
        for (int step = 0; step < DAM_STEPS; ++step) {
            automata->simulate();
        }
        state.PauseTiming();
        allocations += bench::allocations() - before;
        steps += DAM_STEPS;
        realm.reset();
        state.ResumeTiming();
    }
    // The divisor falls back to 1 so that a call without a finished run does not divide by zero.
    state.counters["allocations/step"] = static_cast<double>(allocations) / static_cast<double>(steps ? steps : 1);
}
BENCHMARK(BM_DamBreak64)->Unit(benchmark::kMicrosecond);

// The automaton's rules for water on plain arrays: a realm of 1024 by 1024 cells with no
// ground, one 4-byte record per cell and an active count per 16 by 16 block. Blocks are
// visited in the tree's order (a Z curve) and passed over when nothing in them is active,
// rows from the bottom, as the tree visits its bottom nodes; a tile mask per tile is read
// wherever a neighbour lies in another tile, and a block is marked when its cells change.
class PlainFlow {
public:
    static constexpr int SIDE = 1024;
    static constexpr int BLOCK = 16;
    static constexpr int BLOCKS = SIDE / BLOCK;

    struct Cell {
        std::uint8_t units = 0;
        std::uint8_t direction = 0;
        std::uint8_t settle = 0;
        std::uint8_t flags = 0;
    };
    // ACTIVE is set only together with PRESENT, and an empty slot has no flags at all;
    // compareWithAutomaton counts cells by that.
    enum Flag : std::uint8_t { PRESENT = 1, ACTIVE = 2 };

    PlainFlow()
        : cells(SIDE * SIDE)
        , tiles((SIDE / 2) * (SIDE / 2))
        , blockActive(BLOCKS * BLOCKS)
        , blockChanged(BLOCKS * BLOCKS)
    {
        for (int block = 0; block < BLOCKS * BLOCKS; ++block) {
            order.push_back(block);
        }
        // Sorted once here, so a step just walks the list.
        std::sort(order.begin(), order.end(), [](int a, int b) { return zOrder(a) < zOrder(b); });
    }

    // The ground masks in tiles are left as they are. Cells and active counts must be reset
    // together, since each count has to equal the number of ACTIVE flags in its block.
    void clear()
    {
        std::fill(cells.begin(), cells.end(), Cell());
        std::fill(blockActive.begin(), blockActive.end(), 0);
        std::fill(blockChanged.begin(), blockChanged.end(), 0);
    }

    // An active cell, as setCell puts it.
    void set(int x, int y, std::uint8_t units)
    {
        // Overwrites the flags without lowering the block's count, so the slot must not hold an
        // active cell; fillDam clears the flow first.
        cells[index(x, y)] = Cell{units, 0, 0, PRESENT};
        activate(index(x, y));
    }

    void step()
    {
        for (int block : order) {
            // Tested when the block's turn comes, so a block woken by an earlier one in the same
            // step is still visited.
            if (blockActive[block] == 0) {
                continue;
            }
            const int left = block % BLOCKS * BLOCK;
            const int top = block / BLOCKS * BLOCK;
            bool changed = false;
            // Bottom row first: water that drops one row lands in a row already done and does not
            // fall through the whole block in one step. Columns run upwards, so a cell made at
            // column + 1 is active in time for its own turn in the same pass.
            for (int row = BLOCK - 1; row >= 0; --row) {
                for (int column = 0; column < BLOCK; ++column) {
                    const Cell& cell = cells[index(left + column, top + row)];
                    if ((cell.flags & ACTIVE) != 0) {
                        // The update stands before the || because a changed flag that is already
                        // true would otherwise skip it.
                        changed = update(left + column, top + row, block) || changed;
                    }
                }
            }
            if (changed) {
                blockChanged[block] = 1;
            }
        }
    }

    std::vector<Cell> cells;
    // Collision masks of the ground tiles, as a tile kind's.
    std::vector<std::uint8_t> tiles;
    // A count reaches 16 * 16 = 256 in a full block, one more than a byte holds.
    std::vector<std::uint16_t> blockActive;
    std::vector<std::uint8_t> blockChanged;

private:
    enum Side : std::uint8_t { TOP = 1, BOTTOM = 2, LEFT = 4, RIGHT = 8 };
    enum Direction : std::uint8_t { NONE = 0, DOWN = 2, TOWARDS_EAST = 3, TOWARDS_WEST = 4 };

    // One neighbour as seen by a single update. The flags collect what was done to it: replaced
    // when its cell was created or removed, bigChange and smallChange when units moved. They
    // decide afterwards who is woken and which blocks are marked.
    struct Record {
        // The cell's index; -1 above or below the realm.
        int at = -1;
        int x = 0;
        int y = 0;
        std::uint8_t mask = 0;
        bool replaced = false;
        bool bigChange = false;
        bool smallChange = false;
    };

    // Interleaves the bits of the block's column (even places) and row (odd places). Block 1 gives
    // 1, block 64 (column 0, row 1) gives 2, block 65 gives 3 and block 2 gives 4, so each 2 by 2
    // group is finished before the next begins.
    static std::uint32_t zOrder(int block)
    {
        std::uint32_t code = 0;
        for (int bit = 0; bit < 16; ++bit) {
            code |= static_cast<std::uint32_t>((block % BLOCKS >> bit) & 1) << (2 * bit);
            code |= static_cast<std::uint32_t>((block / BLOCKS >> bit) & 1) << (2 * bit + 1);
        }
        return code;
    }
    static int index(int x, int y) { return y * SIDE + x; }
    static int blockOf(int at) { return at / SIDE / BLOCK * BLOCKS + at % SIDE / BLOCK; }
    // Each fall adds 30 up to a ceiling of 100: 0 becomes 30, and 80 becomes 100. The sum is taken
    // as int, before the narrowing.
    static std::uint8_t raised(std::uint8_t settle) { return static_cast<std::uint8_t>(std::min(settle + 30, 100)); }

    bool present(const Record& record) const { return record.at >= 0 && (cells[record.at].flags & PRESENT) != 0; }
    Cell& at(const Record& record) { return cells[record.at]; }
    std::uint8_t unitsAt(const Record& record) const { return present(record) ? cells[record.at].units : 0; }

    void activate(int at)
    {
        // Holds for a present cell that is asleep, so empty slots are ignored and waking a cell
        // twice counts it once.
        if ((cells[at].flags & (PRESENT | ACTIVE)) == PRESENT) {
            cells[at].flags |= ACTIVE;
            blockActive[blockOf(at)] += 1;
        }
    }
    void deactivate(int at)
    {
        if ((cells[at].flags & ACTIVE) != 0) {
            cells[at].flags &= static_cast<std::uint8_t>(~ACTIVE);
            blockActive[blockOf(at)] -= 1;
        }
    }
    void remove(int at)
    {
        // Must come before the slot is cleared: once the ACTIVE flag is gone, the block's count
        // could no longer be lowered.
        deactivate(at);
        cells[at] = Cell();
    }
    void make(Record& record, std::uint8_t units, std::uint8_t settle)
    {
        // The new cell starts asleep and uncounted; update wakes it at the end. Callers check that
        // the slot is empty, since overwriting an active cell would leave the count too high.
        at(record) = Cell{units, NONE, settle, PRESENT};
        record.replaced = true;
    }

    void prepare(Record& record, int x, int y, int dx, int dy)
    {
        record = Record();
        record.y = y + dy;
        // Columns wrap round the realm, so x = 0 with dx = -1 gives 1023. Rows do not wrap: above
        // and below the realm the record keeps at = -1 and a mask closed on all sides, which keeps
        // every flow away from it.
        record.x = (x + dx + SIDE) % SIDE;
        if (record.y < 0 || record.y >= SIDE) {
            record.mask = TOP | BOTTOM | LEFT | RIGHT;
            return;
        }
        record.at = index(record.x, record.y);
        // A tile is 2 by 2 cells. From x = 401 the neighbour 400 lies in the same tile (both 200)
        // and its mask stays 0, while 402 lies in tile 201 and that tile's mask is read.
        const bool sameTile = dy != 0 ? record.y / 2 == y / 2 : record.x / 2 == x / 2;
        if (!sameTile) {
            record.mask = tiles[(record.y / 2) * (SIDE / 2) + record.x / 2];
        }
    }

    // Fills the cell from the one above, as far as 8 units. With 2 here and 5 above, the cell
    // takes all and the upper one is removed; with 5 here and 6 above, it ends at 8 and leaves 3.
    // A full cell, a closed bottom side or an empty slot changes nothing.
    void pullFromAbove(Cell& cell, Record& north)
    {
        if ((north.mask & BOTTOM) != 0 || cell.units == 8 || !present(north)) {
            return;
        }
        Cell& above = at(north);
        if (above.units + cell.units <= 8) {
            cell.units = static_cast<std::uint8_t>(cell.units + above.units);
            remove(north.at);
            north.replaced = true;
            north.bigChange = true;
        } else {
            (above.units > cell.units + 2 ? north.bigChange : north.smallChange) = true;
            // Needs the cell's old units, so it precedes the line that sets them to 8; the size
            // test before it relies on them too.
            above.units = static_cast<std::uint8_t>(above.units + cell.units - 8);
            cell.units = 8;
            above.direction = DOWN;
        }
        cell.settle = raised(cell.settle);
        cell.direction = DOWN;
    }

    // Evens the cell out with one neighbour. The odd unit goes to the neighbour: 8 against 3
    // becomes 5 and 6, and 4 against 3 becomes 3 and 4. Such a difference of one could be passed
    // on for ever, so settle limits it.
    void flowInto(Cell& cell, Record& side, std::uint8_t blockingSide)
    {
        const int mine = cell.units;
        const int theirs = unitsAt(side);
        if ((side.mask & blockingSide) == 0 && mine > theirs) {
            // With settle used up, a difference of one stays where it is. Nothing is flagged,
            // which lets the cell fall asleep.
            if (cell.settle == 0 && mine - theirs == 1) {
                return;
            }
            if (!present(side)) {
                make(side, 0, 0);
            }
            (mine >= theirs + 3 ? side.bigChange : side.smallChange) = true;
            Cell& other = at(side);
            const int sum = mine + other.units;
            cell.units = static_cast<std::uint8_t>(sum / 2);
            other.units = static_cast<std::uint8_t>(sum / 2 + sum % 2);
            // Passing water on in a new direction costs one settle, never going below 0. The
            // neighbour's old direction is compared here, so it may be overwritten only
            // afterwards.
            other.settle = static_cast<std::uint8_t>(cell.settle -
                                                     (cell.direction != other.direction && cell.settle > 0 ? 1 : 0));
            other.direction = cell.direction;
        } else if (present(side) && (at(side).flags & ACTIVE) == 0 && mine < theirs) {
            // A sleeping neighbour that holds more is woken, so that it can flow this way in its
            // own update.
            activate(side.at);
        }
        // A direction lasts only through a big change; after a small one, or none, the neighbour
        // has no preferred side at its next update.
        if (!side.bigChange && present(side)) {
            at(side).direction = NONE;
        }
    }

    // The cell's update and what the automaton does after it; true when the block changed.
    bool update(int x, int y, int block)
    {
        Record north;
        Record south;
        Record east;
        Record west;
        // The record called east is the cell at x - 1 and west the one at x + 1. The masks follow
        // that: the side of east that faces this cell is RIGHT, and that of west is LEFT.
        prepare(north, x, y, 0, -1);
        prepare(south, x, y, 0, 1);
        prepare(east, x, y, -1, 0);
        prepare(west, x, y, 1, 0);
        // This reference and those from at() stay valid throughout, because the array never
        // changes size and removing a cell only resets its slot.
        Cell& cell = cells[index(x, y)];

        pullFromAbove(cell, north);
        if ((south.mask & TOP) == 0) {
            if (present(south)) {
                Cell& below = at(south);
                if (below.units != 8) {
                    const int mine = cell.units;
                    const int theirs = below.units;
                    if (theirs + mine <= 8) {
                        below.units = static_cast<std::uint8_t>(theirs + mine);
                        cell.units = 0;
                        south.bigChange = true;
                    } else {
                        (mine > theirs + 2 ? south.bigChange : south.smallChange) = true;
                        // Tops the lower cell up to 8 and keeps the rest: 6 units over 5 leave 3
                        // here.
                        cell.units = static_cast<std::uint8_t>(mine - (8 - theirs));
                        below.units = 8;
                    }
                    below.settle = raised(below.settle);
                    below.direction = DOWN;
                    // The cell has just given units away, so it refills from above at once; a
                    // falling column thus closes up behind its lower end.
                    pullFromAbove(cell, north);
                }
            } else {
                cell.direction = DOWN;
                make(south, cell.units, raised(0));
                cell.units = 0;
                south.bigChange = true;
                pullFromAbove(cell, north);
            }
        }
        const int eastUnits = unitsAt(east);
        const int westUnits = unitsAt(west);
        const int mine = cell.units;
        // Shares between three when the cell holds more than both sides, or when it lies between
        // two cells at least 2 apart: 8, 5, 2 becomes 5, 5, 5.
        const bool splits = (mine > eastUnits && mine > westUnits) ||
                            (present(east) && present(west) && std::abs(eastUnits - westUnits) >= 2);
        if (cell.direction == TOWARDS_WEST) {
            flowInto(cell, west, LEFT);
        } else if (cell.direction == TOWARDS_EAST) {
            flowInto(cell, east, RIGHT);
        } else if ((east.mask & RIGHT) != 0 || (west.mask & LEFT) != 0 || !splits) {
            flowInto(cell, east, RIGHT);
            flowInto(cell, west, LEFT);
        } else {
            const int total = mine + eastUnits + westUnits;
            if (!present(east)) {
                make(east, 0, 0);
            }
            // A total of 1 goes to east alone, so no empty cell is made on the other side.
            if (!present(west) && total > 1) {
                make(west, 0, 0);
            }
            (mine >= eastUnits + 3 ? east.bigChange : east.smallChange) = true;
            (mine >= westUnits + 3 ? west.bigChange : west.smallChange) = true;
            // The remainder goes east first, then west. A total of 8 gives 2 here and 3 to each
            // side; a total of 7 gives 2 here, 3 to east and 2 to west.
            const int share = total / 3;
            cell.units = static_cast<std::uint8_t>(share);
            Cell& left = at(east);
            left.units = static_cast<std::uint8_t>(share + (total % 3 >= 1 ? 1 : 0));
            left.direction = TOWARDS_EAST;
            left.settle = static_cast<std::uint8_t>(cell.settle - (cell.direction != TOWARDS_EAST && cell.settle > 0));
            if (total > 1) {
                Cell& right = at(west);
                right.units = static_cast<std::uint8_t>(share + (total % 3 == 2 ? 1 : 0));
                right.direction = TOWARDS_WEST;
                right.settle =
                    static_cast<std::uint8_t>(cell.settle - (cell.direction != TOWARDS_WEST && cell.settle > 0));
            }
        }
        // Sideways flow may have made room again. Whether the cell is empty is decided only after
        // this last refill.
        pullFromAbove(cell, north);
        const bool hasLiquid = cell.units > 0;

        // What the automaton does with the records.
        bool changed = false;
        bool anyFlagged = false;
        Record* records[] = {&north, &south, &east, &west};
        for (Record* record : records) {
            if (record->at < 0) {
                continue;
            }
            // The slot above was emptied by a pull. Sleeping cells get no update, so those around
            // the gap are woken, or they would hang there unsupported.
            if (record == &north && record->replaced && !present(north)) {
                for (int dy = -1; dy <= 1; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int wakeY = north.y + dy;
                        if (wakeY >= 0 && wakeY < SIDE) {
                            activate(index((north.x + dx + SIDE) % SIDE, wakeY));
                        }
                    }
                }
            }
            const bool flagged = record->bigChange || record->replaced || record->smallChange;
            // The return value reports only the cell's own block, so a neighbour changed across a
            // block border is marked here.
            if (flagged && blockOf(record->at) != block) {
                blockChanged[blockOf(record->at)] = 1;
            }
            anyFlagged = anyFlagged || flagged;
            changed = changed || flagged || !hasLiquid;
        }
        // Any movement wakes the present neighbours and leaves this cell active. Without movement
        // it goes to sleep, which is how settled water drops out of the steps.
        if (anyFlagged) {
            for (Record* record : records) {
                if (present(*record)) {
                    activate(record->at);
                }
            }
        } else {
            deactivate(index(x, y));
        }
        // Comes last, since the records and the wake-ups above are worked out while the emptied
        // cell still holds its slot.
        if (!hasLiquid) {
            remove(index(x, y));
        }
        return changed;
    }

    // Blocks in the order the tree visits its bottom nodes.
    std::vector<int> order;
};

void fillDam(PlainFlow& flow)
{
    flow.clear();
    for (int y = DAM_LEFT; y < DAM_LEFT + DAM_SIDE; ++y) {
        for (int x = DAM_LEFT; x < DAM_LEFT + DAM_SIDE; ++x) {
            flow.set(x, y, 8);
        }
    }
}

// Where the plain flow and the automaton differ after the same steps of the dam; empty
// when they hold the same cells, units, directions, settle and active flags.
std::string compareWithAutomaton(const PlainFlow& flow)
{
    // Repeats the dam on a realm of its own. The flow passed in must have run exactly DAM_STEPS
    // steps since fillDam, as the last timed run leaves it.
    auto realm = scene().realm(199);
    boost::shared_ptr<vd::AutomataManager> automata = realm->getAutomata();
    for (int y = DAM_LEFT; y < DAM_LEFT + DAM_SIDE; ++y) {
        for (int x = DAM_LEFT; x < DAM_LEFT + DAM_SIDE; ++x) {
            automata->setCell(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
                              boost::make_shared<vd::WaterCell>(8));
        }
    }
    for (int step = 0; step < DAM_STEPS; ++step) {
        automata->simulate();
    }
    std::size_t seen = 0;
    vd::CellNode::NodeList nodes;
    automata->getRoot()->getBottomNodes(vd::SubtileRect(0, 0, PlainFlow::SIDE, PlainFlow::SIDE), nodes, 0);
    for (const vd::CellNode::Ptr& node : nodes) {
        for (std::uint32_t row = 0; row < vd::CellNode::BOTTOM_SIZE; ++row) {
            for (std::uint32_t column = 0; column < vd::CellNode::BOTTOM_SIZE; ++column) {
                const vd::CellPtr& cell = node->slot(column, row);
                if (!cell || node->y + row >= PlainFlow::SIDE) {
                    continue;
                }
                seen += 1;
                // The cast relies on the dam being made of WaterCell alone.
                const auto& water = static_cast<const vd::WaterCell&>(*cell);
                const PlainFlow::Cell& plain =
                    flow.cells[(node->y + row) * PlainFlow::SIDE + node->x + column];
                if (plain.flags != (PlainFlow::PRESENT | (cell->isActive() ? PlainFlow::ACTIVE : 0)) ||
                    plain.units != cell->getQuantity() || plain.direction != water.direction ||
                    plain.settle != water.settle) {
                    return "the cell " + std::to_string(node->x + column) + ", " + std::to_string(node->y + row) +
                           " differs";
                }
            }
        }
    }
    // The loop above visits cells the automaton holds, so a cell present only in the plain flow
    // would go unnoticed; comparing the totals finds it.
    const auto present = std::count_if(flow.cells.begin(), flow.cells.end(),
                                       [](const PlainFlow::Cell& cell) { return cell.flags != 0; });
    if (static_cast<std::size_t>(present) != seen) {
        return "the plain flow holds " + std::to_string(present) + " cells, the automaton " + std::to_string(seen);
    }
    return "";
}

// The anchor: the same 4096 cells under the same rules for the same 30 steps, on plain
// arrays; checked once against the automaton's result.
void BM_DamBreak64PlainArrayAnchor(benchmark::State& state)
{
    // Static, so the arrays and the sorted block order are built once; fillDam brings it back to
    // the starting state before each run.
    static PlainFlow flow;
    for (auto _ : state) {
        state.PauseTiming();
        fillDam(flow);
        state.ResumeTiming();
        for (int step = 0; step < DAM_STEPS; ++step) {
            flow.step();
        }
        benchmark::DoNotOptimize(flow.cells.data());
    }
    const std::string difference = compareWithAutomaton(flow);
    if (!difference.empty()) {
        // Marks the benchmark as failed with the first difference found, as a time for other rules
        // would be no anchor.
        state.SkipWithError(difference.c_str());
    }
}
BENCHMARK(BM_DamBreak64PlainArrayAnchor)->Unit(benchmark::kMicrosecond);

}  // namespace
