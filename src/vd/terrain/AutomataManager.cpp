/*
 * Steps, edits, stores and draws the liquid cells of a realm, kept in a quadtree whose bottom
 * nodes hold 16 by 16 slots. On the host, update turns frame time into whole steps, and each step
 * walks the tree through stepNode down to stepBottom, which fills four neighbour records, lets a
 * cell update itself against them and writes the outcome back into the slots. Cells with nothing
 * happening around them go inactive and the walk passes over subtrees without active cells, so
 * flows, tile changes and script edits have to wake what they affect. A slot is deactivated before
 * its cell is taken out, because the nodes count their active cells. Node lists written by
 * writeNodes or save share one format, which load reads back.
 */
#include "vd/terrain/AutomataManager.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <boost/make_shared.hpp>
#include <boost/python.hpp>
#include <SFML/Graphics/RenderTarget.hpp>

#include "vd/core/GameManager.h"
#include "vd/core/Role.h"
#include "vd/entity/Entity.h"
#include "vd/foundation/Assert.h"
#include "vd/foundation/DataStream.h"
#include "vd/foundation/Exception.h"
#include "vd/foundation/Log.h"
#include "vd/foundation/ScriptError.h"
#include "vd/terrain/LayerManager.h"
#include "vd/terrain/TileComponent.h"
#include "vd/terrain/TileLayer.h"

namespace bp = boost::python;

namespace vd {

namespace {

// Indexes into m_neighbors, in the order the constructor builds them: offsets (0, -1), (0, 1),
// (-1, 0) and (1, 0). The two orders must change together, since stepBottom picks the records for
// a cell's update by these names.
enum Record { NORTH, SOUTH, EAST, WEST };

constexpr std::uint32_t BOTTOM = CellNode::BOTTOM_SIZE;
// The edge tile has to block on both sides: its top faces the liquid in the lowest row of the
// realm, its bottom the liquid in the highest row.
constexpr std::uint8_t EDGE_SIDES = Neighbor::TOP | Neighbor::BOTTOM;

// The smallest power of two above the count, as a level: 1024 cells give level 11.
std::uint16_t rootLevel(std::uint32_t cells)
{
    std::uint16_t level = 1;
    while (cells > 1) {
        cells /= 2;
        level += 1;
    }
    // A realm smaller than one bottom node, or one of size 0, still gets a root that is a bottom
    // node.
    return std::max<std::uint16_t>(level, CellNode::BOTTOM_LEVEL);
}

}  // namespace

// Room for the nodes of a flow 256 cells across without growing.
ChangedNodes::ChangedNodes()
{
    m_nodes.reserve(256);
}

// The nodes can outlive this list, so their marks are taken off; a mark left behind would make a
// later insert skip the node.
ChangedNodes::~ChangedNodes()
{
    clear();
}

// The node must already be owned by a shared_ptr, as shared_from_this requires. The list then
// shares ownership, so a node dropped from the tree stays alive until clear.
void ChangedNodes::insert(CellNode& node)
{
    if (!node.changeListed) {
        node.changeListed = true;
        m_nodes.push_back(node.shared_from_this());
    }
}

// Answers from the mark on the node instead of searching the list. That holds only as long as a
// node is put in no more than one such list at a time.
std::size_t ChangedNodes::count(const CellNode::Ptr& node) const
{
    return node && node->changeListed ? 1 : 0;
}

void ChangedNodes::clear()
{
    // The marks go first, while the list still keeps the nodes alive; afterwards each node can be
    // inserted again.
    for (const CellNode::Ptr& node : m_nodes) {
        node->changeListed = false;
    }
    m_nodes.clear();
}

// Builds a separate set; the list and its marks stay until clear is called.
ChangedNodes::operator CellNode::NodeSet() const
{
    return CellNode::NodeSet(m_nodes.begin(), m_nodes.end());
}

// The ground layer must exist here, as its signal is connected at once; later it is held only
// weakly. The sizes are computed from m_realmSize, which therefore has to stay declared before
// them in the class. Negative sizes count as 0, and a width of 0 turns off drawing and waking on
// tile changes.
AutomataManager::AutomataManager(const boost::shared_ptr<LayerManager>& layers, StepCentres centres)
    : m_centres(std::move(centres))
    , m_ground(layers->getTileLayer(LayerType::Ground))
    , m_realmSize(layers->getRealmSize())
    , subtileWidth(static_cast<std::uint32_t>(std::max(m_realmSize->subtileWidth, 0)))
    , subtileHeight(static_cast<std::uint32_t>(std::max(m_realmSize->subtileHeight, 0)))
    , m_neighbors{Neighbor(0, -1), Neighbor(0, 1), Neighbor(-1, 0), Neighbor(1, 0)}
    , m_vertices(sf::Quads)
{
    pixelSnap = true;
    // A realm taller than wide would otherwise reach below the tree.
    m_root = boost::make_shared<CellNode>(boost::weak_ptr<CellNode>(), rootLevel(std::max(subtileWidth, subtileHeight)),
                                          0, 0);
    m_dirt = layers->getDirt();
    m_edge = m_dirt;
    // The dirt tile itself serves as the edge when it blocks at both its top and bottom; otherwise
    // a tile that blocks on all four sides takes its place.
    if (!m_dirt || (m_dirt->hasCollisions() & EDGE_SIDES) != EDGE_SIDES) {
        // Liquid must never leave the realm at its top or bottom, whatever the content says.
        TileDefinition edge;
        edge.collisions = Neighbor::TOP | Neighbor::BOTTOM | Neighbor::LEFT | Neighbor::RIGHT;
        m_edge = boost::make_shared<TileComponent>(edge, nullptr, "edge", 0);
    }
    // The lambda holds a bare this, which is sound because the scoped connection disconnects when
    // the manager is destroyed.
    m_tileChanged = getGround()->tileChanged.connect(
        [this](TilePosition position, std::uint32_t, std::uint32_t) { onTileChanged(position); });
}

AutomataManager::~AutomataManager() = default;

// Takes signed 64-bit values so that negative coordinates from scripts and wrapped sums are
// rejected as they are, before anyone narrows them to unsigned.
bool AutomataManager::contains(std::int64_t x, std::int64_t y) const
{
    return x >= 0 && y >= 0 && x < static_cast<std::int64_t>(subtileWidth) &&
           y < static_cast<std::int64_t>(subtileHeight);
}

// ---- stepping ----

void AutomataManager::update(std::uint32_t frameTime)
{
    if (!role::isHost()) {
        return;
    }
    // Read once: all steps run in this frame pass the same tick to the cells.
    const std::uint32_t tick = GameManager::getStep();
    stepAccumulator += static_cast<float>(frameTime) / 1000.0f;
    // Whole steps due. With an empty accumulator, a frame of 40 ms gives floor(2.4) = 2 steps and
    // leaves about 6.7 ms, a stepFraction of 0.4.
    const float steps = std::floor(stepAccumulator / STEP_SECONDS);
    if (steps > 0) {
        stepAccumulator -= steps * STEP_SECONDS;
    }
    // Float rounding after a huge frame must not leave a negative or whole step behind.
    if (!(stepAccumulator >= 0.0f)) {
        stepAccumulator = 0.0f;
    } else if (stepAccumulator >= STEP_SECONDS) {
        stepAccumulator = std::fmod(stepAccumulator, STEP_SECONDS);
    }
    stepFraction = stepAccumulator / STEP_SECONDS;
    // Compared as a float before the cast, so a huge step count never reaches the integer
    // conversion. A frame of 210 ms owes 12 steps: 5 run, the other 7 are dropped because their
    // time has already left the accumulator.
    const std::uint32_t count = steps >= MAX_STEPS ? MAX_STEPS : static_cast<std::uint32_t>(std::max(steps, 0.0f));

    m_centreList.clear();
    if (m_centres) {
        m_centres(m_centreList);
    }
    for (std::uint32_t step = 0; step < count; ++step) {
        // Flipped before each timed step, so that stepBottom walks the columns in alternating
        // directions and neither side is favoured by being visited first.
        reverseColumns = !reverseColumns;
        // Both counters start over with each step, so after a frame they describe its last step
        // only.
        activeCells = 0;
        skippedCells = 0;
        m_areas.clear();
        for (const Vector& position : m_centreList) {
            // Centres the square on the position: 8000 pixels are 1000 cells, half of AREA_CELLS.
            // A position at x = 12000 gives a left edge of 500, so the square spans cells 500 to
            // 2499 around cell 1500. Near the left or top border the values go negative.
            m_areas.emplace_back(detail::truncateTo<int>((position.x - 8000.0f) * 0.125f),
                                 detail::truncateTo<int>((position.y - 8000.0f) * 0.125f), AREA_CELLS, AREA_CELLS);
        }
        stepNode(m_root, tick, m_areas);
    }
}

void AutomataManager::simulate()
{
    // An empty area list limits nothing, so stepNode visits every node with active cells.
    m_areas.clear();
    stepNode(m_root, 0, m_areas);
}

// Returns whether the subtree may still hold cells. The answer decides about clearing one level
// up, so a node that was merely passed over, for being inactive or outside the areas, has to
// report true or its liquid would be wiped.
bool AutomataManager::stepNode(const boost::shared_ptr<CellNode>& node, std::uint32_t tick,
                               const CellNode::Areas& areas)
{
    if (!node->isPopulated()) {
        return false;
    }
    if (node->getActiveCount() == 0) {
        return true;
    }
    const std::int32_t loopWidth = static_cast<std::int32_t>(subtileWidth);
    // The root is exempt from the area test. The width is passed so that areas reaching over the
    // left or right border can meet nodes on the other side of the seam.
    if (node != m_root && !areas.empty() && !node->intersectsAny(areas, loopWidth)) {
        return true;
    }
    if (node->isBottom()) {
        // The shared pointer keeps the layer alive while groundTile uses the bare m_stepGround. If
        // the layer is gone, groundTile finds no tile anywhere.
        boost::shared_ptr<TileLayer> ground = m_ground.lock();
        m_stepGround = ground.get();
        const bool result = stepBottom(*node, tick);
        m_stepGround = nullptr;
        return result;
    }
    bool result = false;
    for (std::size_t index = 0; index < 4; ++index) {
        // Copied: a neighbour's flow may rebuild this node's children under us.
        boost::shared_ptr<CellNode> child = node->children[index];
        if (child) {
            // The call stands left of the || on purpose: the other way round, the first child to
            // return true would keep its siblings from being stepped.
            result = stepNode(child, tick, areas) || result;
        }
    }
    // Reached when none of the four children reported cells, so the whole subtree can be emptied
    // at once.
    if (!result) {
        node->clear();
    }
    return result;
}

// Finds the ground tile over a cell, or null where there is none. A tile is 2 by 2 cells, so cell
// (7, 4) lies in tile (3, 2). The coordinates must already be wrapped and inside the realm, since
// they are cast to unsigned.
const TileComponent* AutomataManager::groundTile(std::int32_t cellX, std::int32_t cellY) const
{
    if (m_stepGround == nullptr) {
        return nullptr;
    }
    const std::uint32_t tileX = static_cast<std::uint32_t>(cellX) / 2;
    const std::uint32_t tileY = static_cast<std::uint32_t>(cellY) / 2;
    const std::uint32_t segmentHeight = static_cast<std::uint32_t>(m_realmSize->segmentHeight);
    const std::uint32_t perSegment = Sizes::SEGMENT_TILE;
    // Segments are numbered down the columns: the segment column times the realm's height in
    // segments, plus the segment row. collectSegmentNodes undoes the same numbering.
    const TileSegment* segment =
        m_stepGround->tiles.find((tileX / perSegment) * segmentHeight + tileY / perSegment);
    if (segment == nullptr) {
        return nullptr;
    }
    const std::uint32_t id = segment->id(TileSegment::index(tileX % perSegment, tileY % perSegment));
    return id != 0 ? m_stepGround->kindOf(id) : nullptr;
}

// Resets the records completely, as they are reused for every cell and a flag left from the
// previous one would be written back as a change. x wraps around the realm, y does not: beyond the
// top or bottom the record gets the edge tile, no cell and m_inside false.
void AutomataManager::prepareNeighbors(CellNode& node, std::uint32_t column, std::uint32_t row)
{
    const std::int32_t cx = static_cast<std::int32_t>(node.x + column);
    const std::int32_t cy = static_cast<std::int32_t>(node.y + row);
    const std::int32_t width = static_cast<std::int32_t>(subtileWidth);
    for (std::size_t index = 0; index < m_neighbors.size(); ++index) {
        Neighbor& record = m_neighbors[index];
        record.replaced = false;
        record.bigChange = false;
        record.smallChange = false;
        record.cellX = cx + record.offsetX;
        record.cellY = cy + record.offsetY;
        record.tile = nullptr;
        if (record.made) {
            // Made for a record above or below the realm: there is no slot to store it in.
            record.made.reset();
        }
        if (record.cellY < 0 || record.cellY >= static_cast<std::int32_t>(subtileHeight)) {
            record.cell = nullptr;
            record.sameTile = false;
            record.tile = m_edge.get();
            m_inside[index] = false;
            continue;
        }
        m_inside[index] = true;
        if (record.cellX < 0) {
            record.cellX += width;
        } else if (record.cellX >= width) {
            record.cellX -= width;
        }
        // Two cells share a tile when halving gives the same number: from x = 5, the cell at 4 is
        // in the same tile (2) and the cell at 6 in the next (3).
        record.sameTile = record.offsetY != 0 ? record.cellY / 2 == cy / 2 : record.cellX / 2 == cx / 2;
        const std::int32_t localX = static_cast<std::int32_t>(column) + record.offsetX;
        const std::int32_t localY = static_cast<std::int32_t>(row) + record.offsetY;
        if (localX < 0 || localY < 0 || localX >= static_cast<std::int32_t>(BOTTOM) ||
            localY >= static_cast<std::int32_t>(BOTTOM)) {
            std::uint32_t x = static_cast<std::uint32_t>(record.cellX);
            std::uint32_t y = static_cast<std::uint32_t>(record.cellY);
            // Builds the node if needed, because the update may let liquid flow into a slot there.
            // The call turns x and y into positions within that node.
            record.node = nodeAround(node, x, y, true);
            record.localX = static_cast<std::int32_t>(x);
            record.localY = static_cast<std::int32_t>(y);
        } else {
            record.node = &node;
            record.localX = localX;
            record.localY = localY;
        }
        record.cell = record.node->slot(static_cast<std::uint32_t>(record.localX),
                                        static_cast<std::uint32_t>(record.localY))
                          .get();
        // Within one tile there is no tile border to cross, so the lookup is skipped and the
        // record's tile stays null.
        if (!record.sameTile) {
            record.tile = groundTile(record.cellX, record.cellY);
        }
    }
}

// Steps the cells of one bottom node and returns whether it may still hold any or has written to a
// neighbouring slot. Each cell is updated and written back before the next is looked at, so later
// cells see the slots as the earlier ones left them.
bool AutomataManager::stepBottom(CellNode& node, std::uint32_t tick)
{
    bool result = false;
    bool changed = false;
    // Nodes remembered for the previous bottom node may have been dropped since, so the bare
    // pointers are forgotten. Index 4 is the middle of the 3 by 3 square.
    m_nodesAround.fill(nullptr);
    m_nodesAround[4] = &node;
    for (std::uint32_t step = 0; step < BOTTOM; ++step) {
        // Rows go from the lowest up, so a cell made in the slot below lands in a row already done
        // and is not moved again in the same pass.
        const std::uint32_t row = BOTTOM - 1 - step;
        for (std::uint32_t walk = 0; walk < BOTTOM; ++walk) {
            const std::uint32_t column = reverseColumns ? BOTTOM - 1 - walk : walk;
            CellPtr& slot = node.slot(column, row);
            if (!slot) {
                continue;
            }
            if (!slot->isActive() || !slot->shouldUpdate(tick)) {
                skippedCells += 1;
                // A skipped cell still occupies its slot, so the node must not count as empty.
                result = true;
                continue;
            }
            activeCells += 1;
            // Not held: no record's write-back can empty this slot (a record only empties the
            // slot above, and only makes cells in empty slots), and the cell is read only
            // during its update.
            Cell* const cell = slot.get();
            prepareNeighbors(node, column, row);
            const bool hasLiquid = cell->update(m_neighbors[NORTH], m_neighbors[SOUTH], m_neighbors[EAST],
                                                m_neighbors[WEST]);

            bool anyFlagged = false;
            for (std::size_t index = 0; index < m_neighbors.size(); ++index) {
                Neighbor& record = m_neighbors[index];
                // Above or below the realm there is no slot to write, whatever the update did.
                if (!m_inside[index]) {
                    continue;
                }
                const std::uint32_t localX = static_cast<std::uint32_t>(record.localX);
                const std::uint32_t localY = static_cast<std::uint32_t>(record.localY);
                if (record.replaced) {
                    // The slot above is empty or has just been emptied, so the cells around it may
                    // now be able to flow. This runs before the write-back, while the slot still
                    // holds its old content.
                    if (!record.cell && index == NORTH) {
                        wakeAround(node, record.cellX, record.cellY);
                    }
                    CellPtr& target = record.node->slot(localX, localY);
                    // record.cell was read from this very slot, so a filled slot with a null
                    // record.cell means the update took the cell away. Its active flag goes first,
                    // also when wakeAround has only just set it, so that the counts do not keep a
                    // cell that is gone.
                    if (!record.cell && target && target->isActive()) {
                        record.node->deactivate(localX, localY);
                    }
                    // Empty when the update emptied the slot.
                    target = std::move(record.made);
                    // The slot may lie in a sibling node that was stepped earlier and reported
                    // itself empty. Without this, the parent could clear the liquid that has just
                    // flowed there.
                    result = true;
                }
                const bool flagged = record.bigChange || record.replaced || record.smallChange;
                // The stepping node itself is inserted once after the loop, through changed.
                if (flagged && record.node != &node) {
                    changedNodes.insert(*record.node);
                }
                anyFlagged = anyFlagged || flagged;
                // A cell that ran dry is a change too, even if no record was flagged.
                if (flagged || !hasLiquid) {
                    changed = true;
                }
            }
            // Any change at one of the four sides wakes the sleeping cells on all of them. If
            // nothing changed, the cell itself goes to sleep until a flow, a tile change or a
            // script wakes it.
            if (anyFlagged) {
                for (std::size_t index = 0; index < m_neighbors.size(); ++index) {
                    Neighbor& record = m_neighbors[index];
                    if (m_inside[index] && record.cell && !record.cell->isActive()) {
                        record.node->activate(static_cast<std::uint32_t>(record.localX),
                                              static_cast<std::uint32_t>(record.localY));
                    }
                }
            } else {
                node.deactivate(column, row);
            }
            if (!hasLiquid) {
                // Deactivated while the cell is still in the slot, so that the active counts come
                // out right; only then is the cell released.
                node.deactivate(column, row);
                slot.reset();
            }
            ENGINE_ASSERT(!slot || slot->getQuantity() > 0, "!cell || cell->getQuantity() > 0");
            result = result || hasLiquid;
        }
    }
    if (changed) {
        changedNodes.insert(node);
    }
    return result;
}

CellNode* AutomataManager::nodeAround(const CellNode& node, std::uint32_t& x, std::uint32_t& y, bool build)
{
    // Sorts the cell into left, same or right by comparing x with the stepping node, and likewise
    // for rows. The seam blurs this: for a node at x = 0 in a realm 4800 cells wide, cell 4799
    // falls into column 2, just like cell 16.
    const std::size_t column = x < node.x ? 0 : (x - node.x < BOTTOM ? 1 : 2);
    const std::size_t row = y < node.y ? 0 : (y - node.y < BOTTOM ? 1 : 2);
    CellNode*& known = m_nodesAround[row * 3 + column];
    // Checks that the remembered node really holds the cell, since two nodes can share an entry
    // across the seam. The differences are unsigned, so a cell left of or above the node gives a
    // huge number and fails the test too. On a mismatch the tree is searched and the entry
    // replaced.
    if (known != nullptr && x - known->x < BOTTOM && y - known->y < BOTTOM) {
        x -= known->x;
        y -= known->y;
        return known;
    }
    CellNode* found = build ? &m_root->bottomNode(x, y) : m_root->findBottomNode(x, y);
    if (found != nullptr) {
        known = found;
    }
    return found;
}

// Switches on the cells of the 3 by 3 square around the cell (centreX, centreY), x
// wrapped; builds no node.
void AutomataManager::wakeAround(CellNode& node, std::int32_t centreX, std::int32_t centreY)
{
    const std::int64_t left = static_cast<std::int64_t>(centreX) - node.x - 1;
    const std::int64_t top = static_cast<std::int64_t>(centreY) - node.y - 1;
    // All nine cells must fall inside the node: local x from 1 to 14 and the same for y. A centre
    // in row 0 has top = -1 and takes the slower way below.
    if (left >= 0 && left + 3 <= BOTTOM && top >= 0 && top + 3 <= BOTTOM) {
        // Mostly the square lies in the stepping node: its slots straight away.
        for (auto y = static_cast<std::uint32_t>(top); y < top + 3; ++y) {
            for (auto x = static_cast<std::uint32_t>(left); x < left + 3; ++x) {
                const CellPtr& cell = node.slot(x, y);
                if (cell && !cell->isActive()) {
                    node.activate(x, y);
                }
            }
        }
        return;
    }
    const std::int64_t width = subtileWidth;
    for (std::int32_t dy = -1; dy <= 1; ++dy) {
        for (std::int32_t dx = -1; dx <= 1; ++dx) {
            const std::int64_t cellX = static_cast<std::int64_t>(centreX) + dx;
            const std::int64_t cellY = static_cast<std::int64_t>(centreY) + dy;
            const std::int64_t wrapped = cellX < 0 ? cellX + width : (cellX >= width ? cellX - width : cellX);
            if (wrapped < 0 || wrapped >= width || cellY < 0 || cellY >= static_cast<std::int64_t>(subtileHeight)) {
                continue;
            }
            auto x = static_cast<std::uint32_t>(wrapped);
            auto y = static_cast<std::uint32_t>(cellY);
            CellNode* holder = nodeAround(node, x, y, false);
            // Where no node is built there are no cells to wake.
            if (holder == nullptr) {
                continue;
            }
            const CellPtr& cell = holder->slot(x, y);
            if (cell && !cell->isActive()) {
                holder->activate(x, y);
            }
        }
    }
}

// ---- waking on tile changes ----

void AutomataManager::onTileChanged(const TilePosition& position)
{
    if (!position.isValid || subtileWidth == 0) {
        return;
    }
    const TileVector tile = position.getWorld();
    const std::int64_t cx = 2 * static_cast<std::int64_t>(tile.x);
    const std::int64_t cy = 2 * static_cast<std::int64_t>(tile.y);
    const std::int64_t width = subtileWidth;
    // The sides wrap around the seam: tile column 0 has the realm's last cell column to its left,
    // and the last tile column has cell column 0 to its right.
    const std::int64_t left = cx == 0 ? width - 1 : cx - 1;
    const std::int64_t right = cx + 2 == width ? 0 : cx + 2;
    auto wake = [this](std::int64_t x, std::int64_t y) {
        if (contains(x, y)) {
            m_root->wakeCell(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
        }
    };
    wake(left, cy);
    wake(left, cy + 1);
    wake(right, cy);
    wake(right, cy + 1);
    // cy is even, so this leaves out just the topmost tile row, which has no cells above it.
    if (cy >= 2) {
        wake(cx, cy - 1);
        wake(cx + 1, cy - 1);
    }
}

// ---- script operations ----

void AutomataManager::setCell(std::uint32_t x, std::uint32_t y, const CellPtr& cell)
{
    // Turns x and y into positions within the node, which the calls after it rely on.
    boost::shared_ptr<CellNode> node = m_root->getBottomNode(x, y);
    // Has to come before the assignment, while the slot still holds the old cell, or that cell
    // would stay in the active counts.
    node->deactivate(x, y);
    node->slot(x, y) = cell;
    node->activate(x, y);
}

void AutomataManager::clearNode(std::uint32_t x, std::uint32_t y)
{
    m_root->getBottomNode(x, y)->clear();
}

CellNode::CellList AutomataManager::getCells(const SubtileRect& area) const
{
    CellNode::CellList cells;
    m_root->getCells(area, cells, static_cast<std::int32_t>(subtileWidth));
    return cells;
}

std::uint32_t AutomataManager::activateCells(const SubtileRect& area)
{
    return m_root->activateCells(area, static_cast<std::int32_t>(subtileWidth));
}

// ---- node lists ----

namespace {

// Writes the node count, then for each node its x, y and a populated flag, then a flag per row
// and, for rows with cells, one entry per column: 0 for an empty slot, else the kind followed by
// the quantity. A row with a single water cell of 5 units is a true flag, 15 zero bytes and the
// pair kind, 5. load reads exactly this layout, so both must change together.
template <class Writer, class Nodes>
void writeNodeList(Writer& out, const Nodes& nodes)
{
    out.writeUint32(static_cast<std::uint32_t>(nodes.size()));
    for (const boost::shared_ptr<CellNode>& node : nodes) {
        out.writeUint32(node->x);
        out.writeUint32(node->y);
        out.writeBool(node->isPopulated());
        // An unpopulated node is still worth sending: its false flag makes load empty that block.
        if (!node->isPopulated() || !node->rows) {
            continue;
        }
        for (const CellNode::Row& row : *node->rows) {
            const bool any = std::any_of(row.begin(), row.end(), [](const CellPtr& cell) { return bool(cell); });
            out.writeBool(any);
            if (!any) {
                continue;
            }
            for (const CellPtr& cell : row) {
                if (cell) {
                    out.writeUint8(static_cast<std::uint8_t>(cell->type));
                    out.writeUint8(cell->getQuantity());
                } else {
                    out.writeUint8(0);
                }
            }
        }
    }
}

// Gathers the populated bottom nodes of the region whose first cell column is start, going down
// one half of each node but through both its upper and lower child. For start 1536 under a root
// 4096 cells wide, it takes the left half, then the right half from 1024, then the right half from
// 1536, which is the region's 512 columns.
void collectRegion(const boost::shared_ptr<CellNode>& node, std::uint32_t start, CellNode::NodeList& nodes)
{
    if (!node->isPopulated()) {
        return;
    }
    if (node->isBottom()) {
        nodes.push_back(node);
        return;
    }
    // A region is one level-9 node wide: below it, every populated node belongs to it.
    if (node->level <= 9) {
        for (const boost::shared_ptr<CellNode>& child : node->children) {
            collectRegion(child, start, nodes);
        }
        return;
    }
    const bool leftHalf = start < node->x + node->size / 2;
    collectRegion(node->children[leftHalf ? 0 : 1], start, nodes);
    collectRegion(node->children[leftHalf ? 2 : 3], start, nodes);
}

// One node as read, applied only when all of it was read and valid.
struct NodeRecord {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    bool populated = false;
    std::array<std::uint8_t, CellNode::BOTTOM_SIZE * CellNode::BOTTOM_SIZE> kinds{};
    std::array<std::uint8_t, CellNode::BOTTOM_SIZE * CellNode::BOTTOM_SIZE> quantities{};
};

// Takes the slot's cell away, its active flag first so that the counts stay exact.
void emptySlot(CellNode& node, std::uint32_t x, std::uint32_t y)
{
    node.deactivate(x, y);
    node.slot(x, y).reset();
}

}  // namespace

void AutomataManager::writeNodes(DataStream& stream, const NodeSet& nodes) const
{
    DataStream::Writer writer(stream);
    writeNodeList(writer, nodes);
}

void AutomataManager::save(DataStream& stream, std::uint32_t region)
{
    CellNode::NodeList nodes;
    collectRegion(m_root, region * REGION_CELLS, nodes);
    DataStream::Writer writer(stream);
    writeNodeList(writer, nodes);
}

// Reads each node completely into record before touching the tree, so a bad node changes nothing.
// Reading stops at the first refusal, as nothing after it can be relied on to start where a node
// should.
std::uint32_t AutomataManager::load(DataStream& stream)
{
    NodeRecord record;
    std::uint32_t count = 0;
    // Holds the reason for refusing, so that the exception is raised only after the block below
    // has ended and the reader is gone. Empty means no fault so far.
    std::string refusal;
    {
        DataStream::Reader reader(stream);
        count = reader.readUint32();
        for (std::uint32_t index = 0; index < count && refusal.empty(); ++index) {
            record.x = reader.readUint32();
            record.y = reader.readUint32();
            record.populated = reader.readBool();
            // Kinds left at 0 empty their slots later, so an unpopulated node or a row without
            // cells clears what was there. The old quantities may stay, as they are read only
            // where a kind is set.
            record.kinds.fill(0);
            for (std::uint32_t row = 0; row < BOTTOM && record.populated && refusal.empty(); ++row) {
                if (!reader.readBool()) {
                    continue;
                }
                for (std::uint32_t column = 0; column < BOTTOM; ++column) {
                    const std::size_t slot = row * BOTTOM + column;
                    const std::uint8_t kind = reader.readUint8();
                    if (kind == 0) {
                        continue;
                    }
                    if (kind != Cell::WATER && kind != Cell::LAVA) {
                        // Nothing tells how long its record is: the bytes after it mean nothing.
                        refusal = "Automata data holds an unknown cell kind " + std::to_string(kind) +
                                  " in the node at " + std::to_string(record.x) + ", " + std::to_string(record.y);
                        break;
                    }
                    const std::uint8_t quantity = reader.readUint8();
                    // A quantity read past the end of the data means nothing, so it is judged only
                    // while the reader is good.
                    if (reader.good() && (quantity < 1 || quantity > Cell::MAX_QUANTITY)) {
                        refusal = "Automata data holds a cell of " + std::to_string(quantity) +
                                  " units, not 1 to 8, in the node at " + std::to_string(record.x) + ", " +
                                  std::to_string(record.y);
                        break;
                    }
                    record.kinds[slot] = kind;
                    record.quantities[slot] = quantity;
                }
            }
            // Tested before refusal, and overwrites it: data that ended early is reported as such
            // even if the failed reads also looked like a bad kind.
            if (!reader.good()) {
                refusal = "Automata data ends before its " + std::to_string(count) + " nodes";
                break;
            }
            if (!refusal.empty()) {
                break;
            }
            // Nodes start at multiples of 16, so one at x = 24 is refused. Checking the range
            // before getBottomNode also keeps the tree from being asked for a place outside the
            // realm.
            if (record.x % BOTTOM != 0 || record.y % BOTTOM != 0 || !contains(record.x, record.y)) {
                refusal = "Automata data places a node at " + std::to_string(record.x) + ", " +
                          std::to_string(record.y) + ", not a 16-cell block of the realm's " +
                          std::to_string(subtileWidth) + " by " + std::to_string(subtileHeight) + " cells";
                break;
            }

            // Copies, because getBottomNode rewrites its arguments to positions within the node.
            std::uint32_t x = record.x;
            std::uint32_t y = record.y;
            boost::shared_ptr<CellNode> node = m_root->getBottomNode(x, y);
            for (std::uint32_t row = 0; row < BOTTOM; ++row) {
                for (std::uint32_t column = 0; column < BOTTOM; ++column) {
                    const std::size_t slot = row * BOTTOM + column;
                    const std::uint8_t kind = record.kinds[slot];
                    if (kind == 0) {
                        emptySlot(*node, column, row);
                        continue;
                    }
                    const CellPtr& present = node->slot(column, row);
                    // A cell of the same kind stays the same object and just takes the new
                    // quantity, so whoever else holds it keeps seeing the live cell. Otherwise a
                    // new one takes its place.
                    if (present && present->type == kind) {
                        present->setQuantity(record.quantities[slot]);
                    } else {
                        boost::shared_ptr<WaterCell> made =
                            kind == Cell::LAVA ? boost::make_shared<LavaCell>(record.quantities[slot])
                                               : boost::make_shared<WaterCell>(record.quantities[slot]);
                        made->settle = 100;
                        emptySlot(*node, column, row);
                        node->slot(column, row) = made;
                    }
                    node->activate(column, row);
                }
            }
        }
    }
    if (!refusal.empty()) {
        VD_REFUSE(FileReadError(), refusal);
    }
    return count;
}

// Turns segment numbers back into cell squares. With 10 segments per column, segment 23 is column
// 2, row 3, so its square starts at cell (2 * side, 3 * side). Segments that start outside the
// realm are skipped, and a height of 0 returns early because it is the divisor.
void AutomataManager::collectSegmentNodes(const SegmentSet& segments, NodeSet& nodes) const
{
    const std::uint32_t segmentHeight = static_cast<std::uint32_t>(std::max(m_realmSize->segmentHeight, 0));
    if (segmentHeight == 0) {
        return;
    }
    const std::uint32_t side = Sizes::SEGMENT_SUBTILE;
    for (std::uint32_t segment : segments) {
        const std::int64_t x = static_cast<std::int64_t>(segment / segmentHeight) * side;
        const std::int64_t y = static_cast<std::int64_t>(segment % segmentHeight) * side;
        if (!contains(x, y)) {
            continue;
        }
        m_root->collectBottomNodes(
            SubtileRect(static_cast<int>(x), static_cast<int>(y), static_cast<int>(side), static_cast<int>(side)),
            nodes);
    }
}

void AutomataManager::release(std::uint32_t) {}

// ---- drawing ----

void AutomataManager::render(boost::shared_ptr<sf::RenderTarget> target)
{
    if (!target || subtileWidth == 0) {
        return;
    }
    const sf::View& view = getView();
    const float left = std::floor(view.getCenter().x - view.getSize().x / 2.0f);
    const float top = std::floor(view.getCenter().y - view.getSize().y / 2.0f);
    // The view in cells: multiplying by 0.125 divides the pixels by 8.
    const SubtileRect area(detail::truncateTo<int>(left * 0.125f), detail::truncateTo<int>(top * 0.125f),
                           detail::truncateTo<int>(std::ceil(view.getSize().x) * 0.125f),
                           detail::truncateTo<int>(std::ceil(view.getSize().y) * 0.125f));
    const std::int64_t width = subtileWidth;
    m_visible.clear();
    m_root->getBottomNodes(area, m_visible, static_cast<std::int32_t>(width));
    m_vertices.clear();
    for (const boost::shared_ptr<CellNode>& node : m_visible) {
        std::int64_t nodeX = node->x;
        // Moves a node to the side of the seam nearest to the view. With a width of 4800 and the
        // view starting at cell 4790, the node at 0 is more than 2400 away and is drawn at 4800,
        // right after the last column.
        if (nodeX - area.left > width / 2) {
            nodeX -= width;
        } else if (area.left - nodeX > width / 2) {
            nodeX += width;
        }
        for (std::uint32_t row = 0; row < BOTTOM; ++row) {
            for (std::uint32_t column = 0; column < BOTTOM; ++column) {
                const CellPtr& cell = node->slot(column, row);
                if (!cell) {
                    continue;
                }
                const sf::Color color = cell->type == Cell::LAVA ? sf::Color(255, 0, 0, 255) : sf::Color(0, 0, 255, 125);
                const float x = static_cast<float>((nodeX + column) * 8);
                const float bottom = static_cast<float>((node->y + row) * 8 + 8);
                // One unit is one pixel of height, measured up from the cell's bottom edge. A cell
                // of 3 units in row 10 has its bottom at 88 and its top at 85; 8 units fill the
                // cell.
                const float y = bottom - static_cast<float>(cell->getQuantity());
                m_vertices.append(sf::Vertex(sf::Vector2f(x, y), color));
                m_vertices.append(sf::Vertex(sf::Vector2f(x + 8, y), color));
                m_vertices.append(sf::Vertex(sf::Vector2f(x + 8, bottom), color));
                m_vertices.append(sf::Vertex(sf::Vector2f(x, bottom), color));
            }
        }
    }
    if (m_vertices.getVertexCount() > 0) {
        target->draw(m_vertices);
    }
    // Lets go of the nodes, so that the list does not keep them alive between frames.
    m_visible.clear();
}

// ---- script face ----

namespace {

// Cell coordinates from scripts must lie in the realm: the tree has no slot elsewhere.
void checkCell(const AutomataManager& automata, std::int64_t x, std::int64_t y)
{
    if (!automata.contains(x, y)) {
        raiseScriptError(PyExc_ValueError, "The cell " + std::to_string(x) + ", " + std::to_string(y) +
                                               " lies outside the realm's " +
                                               std::to_string(automata.getSubtileWidth()) + " by " +
                                               std::to_string(automata.getSubtileHeight()) + " cells");
    }
}

// Checks the signed coordinates before the casts; a negative one would otherwise turn into a large
// unsigned number.
void setCellAt(AutomataManager& automata, std::int64_t x, std::int64_t y, const CellPtr& cell)
{
    checkCell(automata, x, y);
    automata.setCell(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), cell);
}

std::int64_t toCell(float pixel)
{
    return detail::truncateTo<std::int64_t>(static_cast<double>(pixel) * 0.125);
}

void setCellAtPixel(AutomataManager& automata, const Vector& position, const CellPtr& cell)
{
    setCellAt(automata, toCell(position.x), toCell(position.y), cell);
}

void clearNodeAt(AutomataManager& automata, std::int64_t x, std::int64_t y)
{
    checkCell(automata, x, y);
    automata.clearNode(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
}

// Position and size are divided separately, in integers: left 20 gives cell 2, width 20 gives 2
// cells, and a side under 8 pixels gives 0.
SubtileRect cellArea(const PixelRect& area)
{
    return SubtileRect(area.left / 8, area.top / 8, area.width / 8, area.height / 8);
}

// Sizes are rounded up to whole pixels before the division, so a width of 15.5 becomes 16 and
// gives 2 cells instead of 1.
SubtileRect cellArea(const Rect& area)
{
    return cellArea(PixelRect(detail::truncateTo<int>(area.left), detail::truncateTo<int>(area.top),
                              detail::truncateTo<int>(std::ceil(area.width)),
                              detail::truncateTo<int>(std::ceil(area.height))));
}

template <class R>
CellNode::CellList getCellsIn(const AutomataManager& automata, const R& area)
{
    return automata.getCells(cellArea(area));
}

template <class R>
std::uint32_t activateCellsIn(AutomataManager& automata, const R& area)
{
    return automata.activateCells(cellArea(area));
}

// Looks through a 1 by 1 area instead of addressing a slot, so unlike setCell it needs no range
// check and answers None when nothing is found. A position at x = 100.7 is cut to pixel 100 and
// gives cell 12.
bp::object getCellAt(const AutomataManager& automata, const Vector& position)
{
    const SubtileRect area(detail::truncateTo<int>(std::trunc(position.x) / 8.0f),
                           detail::truncateTo<int>(std::trunc(position.y) / 8.0f), 1, 1);
    CellNode::CellList cells = automata.getCells(area);
    if (cells.empty()) {
        return bp::object();
    }
    if (cells.size() > 1) {
        VD_INFO("vd::AutomataManager::getCell got more than 1 cell.");
    }
    return bp::object(cells.front());
}

}  // namespace

void exportAutomataManager()
{
    using bp::arg;
    // Scripts get the manager from the engine and cannot construct one. For the calls registered
    // twice, Boost.Python tries the overload registered last first, so the Rect form comes before
    // the PixelRect form.
    bp::class_<AutomataManager, boost::shared_ptr<AutomataManager>, bp::bases<Renderable>, boost::noncopyable>(
        "AutomataManager", bp::no_init)
        .def("simulate", &AutomataManager::simulate, "One untimed step of every liquid cell.")
        .def("isSettled", &AutomataManager::isSettled, "Whether no cell is active.")
        .def("getActiveCount", &AutomataManager::getActiveCount, "The number of active cells.")
        .def("setCell", &setCellAt, (arg("x"), arg("y"), arg("cell")),
             "Puts the cell (or None) at cell coordinates and wakes it.")
        .def("setCell", &setCellAtPixel, (arg("position"), arg("cell")),
             "Puts the cell (or None) at the cell under a pixel position and wakes it.")
        .def("getCell", &getCellAt, (arg("position")), "The cell under a pixel position, or None.")
        .def("getCells", &getCellsIn<PixelRect>, (arg("area")), "The cells of a pixel rectangle.")
        .def("getCells", &getCellsIn<Rect>, (arg("area")), "The cells of a pixel rectangle.")
        .def("activateCells", &activateCellsIn<PixelRect>, (arg("area")), "Wakes the cells of a pixel rectangle.")
        .def("activateCells", &activateCellsIn<Rect>, (arg("area")), "Wakes the cells of a pixel rectangle.")
        .def("clearNode", &clearNodeAt, (arg("x"), arg("y")), "Empties the 16 by 16 block holding the cell.")
        .def_readonly("activeCells", &AutomataManager::activeCells)
        .def_readonly("skippedCells", &AutomataManager::skippedCells)
        .def("__setattr__", &strictSetattr);
    exportAutomataCell();
}

}  // namespace vd
