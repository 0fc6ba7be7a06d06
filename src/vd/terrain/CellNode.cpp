/*
 * Builds a quadtree of liquid cells on demand and keeps counts of active cells in its nodes. A
 * descent uses child, which picks a quadrant and makes the coordinates relative to it, until a
 * bottom node's slots are reached. Counting works in two ways: activate and deactivate change a
 * bottom node and push the difference up the m_up chain, while wakeCell and activateCells start
 * higher and add on the way back. Parents own their children and the links upwards own nothing, so
 * m_up has to be cut when a parent lets go.
 */
#include "vd/terrain/CellNode.h"

#include <boost/make_shared.hpp>

#include "vd/foundation/Assert.h"
#include "vd/foundation/BlockPool.h"

namespace vd {

// A bottom node has its slots from birth and so counts as populated at once; an inner one waits
// for subdivide. The slot block comes from a pool, and Rows() leaves the slots empty.
CellNode::CellNode(boost::weak_ptr<CellNode> parentNode, std::uint16_t nodeLevel, std::uint32_t nodeX,
                   std::uint32_t nodeY)
    : parent(std::move(parentNode))
    , level(nodeLevel)
    , size(1u << nodeLevel)
    , x(nodeX)
    , y(nodeY)
{
    if (isBottom()) {
        populated = true;
        rows.reset(new (BlockPool<sizeof(Rows), alignof(Rows)>::take()) Rows());
    }
}

CellNode::~CellNode()
{
    // A child may outlive this node in someone's list. Its raw m_up would then dangle, and the
    // next activate on it would write through it.
    for (const Ptr& node : children) {
        if (node) {
            node->m_up = nullptr;
        }
    }
}

void CellNode::RowsRelease::operator()(Rows* rows) const
{
    // Placement new made the object, so its destructor is called by hand before the block goes
    // back to the pool it was taken from.
    rows->~Rows();
    BlockPool<sizeof(Rows), alignof(Rows)>::give(rows);
}

SubtileRect CellNode::getSquare() const
{
    return SubtileRect(static_cast<int>(x), static_cast<int>(y), static_cast<int>(size), static_cast<int>(size));
}

// The node must already be held by a shared_ptr, or self would be empty. A node of level 5 at (32,
// 64) has half 16 and gets children at (32, 64), (48, 64), (32, 80) and (48, 80), the order
// child's index relies on. On a populated node this would replace the children, so the descent
// tests populated first.
void CellNode::subdivide()
{
    if (isBottom()) {
        return;
    }
    const std::uint32_t half = size / 2;
    const std::uint16_t below = static_cast<std::uint16_t>(level - 1);
    boost::weak_ptr<CellNode> self = weak_from_this();
    const PoolAllocator<CellNode> pool;
    children[0] = boost::allocate_shared<CellNode>(pool, self, below, x, y);
    children[1] = boost::allocate_shared<CellNode>(pool, self, below, x + half, y);
    children[2] = boost::allocate_shared<CellNode>(pool, self, below, x, y + half);
    children[3] = boost::allocate_shared<CellNode>(pool, self, below, x + half, y + half);
    for (const Ptr& node : children) {
        node->m_up = this;
    }
    populated = true;
}

// Index bit 0 means the right half, bit 1 the lower half. In a node of size 64, (40, 10) gives
// index 1 and becomes (8, 10). The children must exist.
CellNode& CellNode::child(std::uint32_t& cx, std::uint32_t& cy) const
{
    const std::uint32_t half = size / 2;
    int index = 0;
    if (cx >= half) {
        cx -= half;
        index += 1;
    }
    if (cy >= half) {
        cy -= half;
        index += 2;
    }
    return *children[static_cast<std::size_t>(index)];
}

CellNode& CellNode::bottomNode(std::uint32_t& cx, std::uint32_t& cy)
{
    CellNode* node = this;
    while (!node->isBottom()) {
        if (!node->populated) {
            node->subdivide();
        }
        node = &node->child(cx, cy);
    }
    return *node;
}

CellNode* CellNode::findBottomNode(std::uint32_t& cx, std::uint32_t& cy)
{
    CellNode* node = this;
    while (!node->isBottom()) {
        if (!node->populated) {
            return nullptr;
        }
        node = &node->child(cx, cy);
    }
    return node;
}

CellNode::Ptr CellNode::getBottomNode(std::uint32_t& cx, std::uint32_t& cy)
{
    return bottomNode(cx, cy).shared_from_this();
}

CellPtr CellNode::getCell(std::uint32_t cx, std::uint32_t cy)
{
    if (isBottom()) {
        return slot(cx, cy);
    }
    // Asking for a cell in an unbuilt place builds the path to it; findBottomNode looks without
    // growing the tree.
    Ptr bottom = getBottomNode(cx, cy);
    return bottom->slot(cx, cy);
}

void CellNode::addToAncestors(std::int32_t delta)
{
    for (CellNode* node = m_up; node != nullptr; node = node->m_up) {
        node->activeCount = static_cast<std::uint32_t>(static_cast<std::int64_t>(node->activeCount) + delta);
    }
}

void CellNode::activate(std::uint32_t cx, std::uint32_t cy)
{
    ENGINE_ASSERT(isBottom(), "isBottom()");
    const CellPtr& cell = slot(cx, cy);
    if (cell && !cell->isActive()) {
        cell->setActive(true);
        activeCount += 1;
        addToAncestors(1);
    }
}

void CellNode::deactivate(std::uint32_t cx, std::uint32_t cy)
{
    ENGINE_ASSERT(isBottom(), "isBottom()");
    const CellPtr& cell = slot(cx, cy);
    if (cell && cell->isActive()) {
        cell->setActive(false);
        activeCount -= 1;
        addToAncestors(-1);
    }
}

bool CellNode::wakeCell(std::uint32_t cx, std::uint32_t cy)
{
    if (isBottom()) {
        const CellPtr& cell = slot(cx, cy);
        if (!cell || cell->isActive()) {
            return false;
        }
        cell->setActive(true);
        activeCount += 1;
        return true;
    }
    if (!populated) {
        return false;
    }
    // child has already shifted cx and cy when they are passed on. The count rises only if a cell
    // below really woke, and nodes above the starting one are not told, so start at the root.
    if (child(cx, cy).wakeCell(cx, cy)) {
        activeCount += 1;
        return true;
    }
    return false;
}

std::uint32_t CellNode::activateCells(const SubtileRect& area, std::int32_t loopWidth)
{
    if (!populated) {
        return 0;
    }
    // The overlap comes back in this node's frame, moved across the seam when it had to be.
    SubtileRect overlap;
    if (!area.intersects(getSquare(), overlap, loopWidth)) {
        return 0;
    }
    std::uint32_t count = 0;
    if (isBottom()) {
        forSlotsIn(overlap, [&count](const CellPtr& cell) {
            if (cell && !cell->isActive()) {
                cell->setActive(true);
                count += 1;
            }
        });
    } else {
        for (const Ptr& node : children) {
            count += node->activateCells(area, loopWidth);
        }
    }
    // Bottom nodes do not call addToAncestors here: each level adds its children's sum, and doing
    // both would count twice.
    activeCount += count;
    return count;
}

void CellNode::getCells(const SubtileRect& area, CellList& cells, std::int32_t loopWidth) const
{
    if (!populated) {
        return;
    }
    SubtileRect overlap;
    if (!area.intersects(getSquare(), overlap, loopWidth)) {
        return;
    }
    if (isBottom()) {
        forSlotsIn(overlap, [&cells](const CellPtr& cell) {
            if (cell) {
                cells.push_back(cell);
            }
        });
        return;
    }
    for (const Ptr& node : children) {
        node->getCells(area, cells, loopWidth);
    }
}

void CellNode::getBottomNodes(const SubtileRect& area, NodeList& nodes, std::int32_t loopWidth)
{
    if (!populated || !area.intersects(getSquare(), loopWidth)) {
        return;
    }
    if (isBottom()) {
        nodes.push_back(shared_from_this());
        return;
    }
    for (const Ptr& node : children) {
        node->getBottomNodes(area, nodes, loopWidth);
    }
}

void CellNode::collectBottomNodes(const SubtileRect& area, NodeSet& nodes)
{
    if (!populated || !area.intersects(getSquare())) {
        return;
    }
    // One level above the bottom all four children go in together, even those the area misses; the
    // set absorbs repeats from several calls.
    if (level == BOTTOM_LEVEL + 1) {
        nodes.insert(children.begin(), children.end());
        return;
    }
    if (isBottom()) {
        // Only a root this small gets here.
        nodes.insert(shared_from_this());
        return;
    }
    for (const Ptr& node : children) {
        node->collectBottomNodes(area, nodes);
    }
}

bool CellNode::intersectsAny(const Areas& areas, std::int32_t loopWidth) const
{
    const SubtileRect square = getSquare();
    for (const SubtileRect& area : areas) {
        if (area.intersects(square, loopWidth)) {
            return true;
        }
    }
    return false;
}

void CellNode::clear()
{
    if (!populated) {
        return;
    }
    if (isBottom()) {
        for (std::uint32_t row = 0; row < BOTTOM_SIZE; ++row) {
            for (std::uint32_t column = 0; column < BOTTOM_SIZE; ++column) {
                // Deactivating before the slot is emptied takes the cell out of the counts here
                // and above. The node stays populated, with empty slots.
                deactivate(column, row);
                slot(column, row).reset();
            }
        }
        return;
    }
    for (Ptr& node : children) {
        // Clearing comes first, while m_up still leads upwards, or the ancestors would go on
        // counting the dropped cells.
        node->clear();
        // A dropped node someone still holds must not count into this one any more.
        node->parent.reset();
        node->m_up = nullptr;
        node.reset();
    }
    populated = false;
}

}  // namespace vd
