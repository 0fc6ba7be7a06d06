#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "util/UnorderedSet.h"
#include "vd/foundation/Rectangle.h"
#include "vd/terrain/Cell.h"

namespace vd {

// A square of the liquid cell grid: four children, or at the bottom 16 by 16 cell slots.
// Nodes are made when something reaches into them, and every node counts the active cells
// below it so that settled regions cost one comparison. Coordinates are relative to the
// node; on the root they are cell coordinates. Callers keep them inside the node.
class CellNode : public boost::enable_shared_from_this<CellNode> {
public:
    static constexpr std::uint16_t BOTTOM_LEVEL = 4;
    static constexpr std::uint32_t BOTTOM_SIZE = 1u << BOTTOM_LEVEL;

    using Ptr = boost::shared_ptr<CellNode>;
    using Row = std::array<CellPtr, BOTTOM_SIZE>;
    using Rows = std::array<Row, BOTTOM_SIZE>;
    using NodeList = std::vector<Ptr>;
    using NodeSet = util::UnorderedSet<Ptr>;
    using CellList = std::vector<CellPtr>;
    using Areas = std::vector<SubtileRect>;

    CellNode(boost::weak_ptr<CellNode> parent, std::uint16_t level, std::uint32_t x, std::uint32_t y);
    ~CellNode();
    CellNode(const CellNode&) = delete;
    CellNode& operator=(const CellNode&) = delete;

    bool isBottom() const { return level == BOTTOM_LEVEL; }
    bool isPopulated() const { return populated; }
    std::uint32_t getActiveCount() const { return activeCount; }
    SubtileRect getSquare() const;

    void subdivide();
    // x and y become relative to the bottom node returned; the path is built when missing.
    Ptr getBottomNode(std::uint32_t& x, std::uint32_t& y);
    // The same without a reference: the tree keeps the node.
    CellNode& bottomNode(std::uint32_t& x, std::uint32_t& y);
    // The same without building: null where the path is not built.
    CellNode* findBottomNode(std::uint32_t& x, std::uint32_t& y);
    CellPtr getCell(std::uint32_t x, std::uint32_t y);
    // A bottom node's slot.
    CellPtr& slot(std::uint32_t x, std::uint32_t y) { return (*rows)[y][x]; }

    // Bottom node only: switch the slot's cell on or off, keeping every ancestor's count.
    void activate(std::uint32_t x, std::uint32_t y);
    void deactivate(std::uint32_t x, std::uint32_t y);
    // Switches on the cell at (x, y) from above, counting on the way; builds no node.
    bool wakeCell(std::uint32_t x, std::uint32_t y);

    // The rectangles are in cell coordinates; loopWidth > 0 also meets them across the seam.
    std::uint32_t activateCells(const SubtileRect& area, std::int32_t loopWidth);
    void getCells(const SubtileRect& area, CellList& cells, std::int32_t loopWidth) const;
    void getBottomNodes(const SubtileRect& area, NodeList& nodes, std::int32_t loopWidth);
    // Plain test, no seam: a segment's rectangle gives its four bottom nodes.
    void collectBottomNodes(const SubtileRect& area, NodeSet& nodes);
    bool intersectsAny(const Areas& areas, std::int32_t loopWidth) const;
    // Drops every cell below, counts kept exact; an inner node drops its children.
    void clear();

    // Gives a bottom node's slots back for the next one: flowing liquid makes and drops
    // nodes all the time.
    struct RowsRelease {
        void operator()(Rows* rows) const;
    };

    std::array<Ptr, 4> children;
    boost::weak_ptr<CellNode> parent;
    std::uint16_t level;
    std::uint32_t size;
    std::uint32_t x;
    std::uint32_t y;
    bool populated = false;
    // Bottom nodes only, made once with the node.
    std::unique_ptr<Rows, RowsRelease> rows;
    std::uint32_t activeCount = 0;
    // Set while the node is in its automaton's list of changed nodes.
    bool changeListed = false;

private:
    // The child holding (x, y), which become relative to it.
    CellNode& child(std::uint32_t& cx, std::uint32_t& cy) const;
    void addToAncestors(std::int32_t delta);

    // The parent while it holds this node, for counting without a lock per ancestor: the
    // parent's clear and destruction let go of it.
    CellNode* m_up = nullptr;
    // Visits the slots of a bottom node that lie in the overlap, row by row.
    template <class Visit> void forSlotsIn(const SubtileRect& overlap, Visit visit) const
    {
        const int left = overlap.left - static_cast<int>(x);
        const int top = overlap.top - static_cast<int>(y);
        for (int row = top; row < top + overlap.height; ++row) {
            for (int column = left; column < left + overlap.width; ++column) {
                visit((*rows)[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)]);
            }
        }
    }
};

}  // namespace vd
