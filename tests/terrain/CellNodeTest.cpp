/*
 * Checks a tree of square nodes that holds cells in the slots of its bottom nodes and fills in
 * inner nodes when a place is first read. Nodes count the active cells below them, and the tests
 * compare these counts from the bottom node up to the root after cells are activated, woken or
 * cleared. Area queries are tried at edges and across the wrap of the world's width. Cells are
 * placed by finding the bottom node, filling its slot and only then activating it, since an empty
 * slot counts nothing.
 */
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "vd/terrain/Cell.h"
#include "vd/terrain/CellNode.h"

using namespace vd;

namespace {

// A tree of 64 by 64 cells: root level 6, two inner levels, bottom nodes of 16.
boost::shared_ptr<CellNode> makeTree()
{
    // The empty parent makes this node the root, where counting upwards ends. Level 6 gives 2^6 =
    // 64 cells a side.
    return boost::make_shared<CellNode>(boost::weak_ptr<CellNode>(), 6, 0, 0);
}

// Populated inner nodes: bottom nodes are populated from birth.
int populatedNodes(const CellNode& node)
{
    if (!node.isPopulated() || node.isBottom()) {
        return 0;
    }
    int count = 1;
    if (!node.isBottom()) {
        for (const auto& child : node.children) {
            count += populatedNodes(*child);
        }
    }
    return count;
}

// Puts a cell into the slot of the cell coordinates, active or not, keeping the counts.
CellPtr put(CellNode& root, std::uint32_t x, std::uint32_t y, bool active = true)
{
    auto cell = boost::make_shared<WaterCell>(4);
    // getBottomNode changes x and y in place into coordinates within the node it returns: (40, 20)
    // becomes (8, 4) in the node at (32, 16). The slot and activate calls below need these changed
    // values.
    boost::shared_ptr<CellNode> bottom = root.getBottomNode(x, y);
    bottom->slot(x, y) = cell;
    if (active) {
        bottom->activate(x, y);
    }
    return cell;
}

}  // namespace

TEST(CellNodeTest, ReadingACellBuildsOneChainDownToItsBottomNode)
{
    auto root = makeTree();
    EXPECT_FALSE(root->isPopulated());
    // The slot is empty, yet reading it populates the nodes on the way down.
    EXPECT_FALSE(root->getCell(40, 20));
    // The root and one level-5 node, whose siblings stay unpopulated.
    EXPECT_EQ(populatedNodes(*root), 2);
    EXPECT_TRUE(root->children[1]->isPopulated());
    EXPECT_FALSE(root->children[0]->isPopulated());
    std::uint32_t x = 40;
    std::uint32_t y = 20;
    boost::shared_ptr<CellNode> bottom = root->getBottomNode(x, y);
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(8u, 4u));
    EXPECT_EQ(std::make_pair(bottom->x, bottom->y), std::make_pair(32u, 16u));
    EXPECT_EQ(bottom->size, 16u);
    EXPECT_TRUE(bottom->isPopulated());
    EXPECT_EQ(populatedNodes(*root), 2);
}

TEST(CellNodeTest, ActivatingCountsEachSwitchOnceAllTheWayUp)
{
    auto root = makeTree();
    put(*root, 5, 5, false);
    std::uint32_t x = 5;
    std::uint32_t y = 5;
    boost::shared_ptr<CellNode> bottom = root->getBottomNode(x, y);
    bottom->activate(x, y);
    bottom->activate(x, y);
    bottom->activate(6, 6);  // an empty slot
    EXPECT_EQ(bottom->getActiveCount(), 1u);
    EXPECT_EQ(root->children[0]->getActiveCount(), 1u);
    EXPECT_EQ(root->getActiveCount(), 1u);
    // A second deactivation must not be counted, or the counts would drop below the number of
    // active cells.
    bottom->deactivate(x, y);
    bottom->deactivate(x, y);
    EXPECT_EQ(root->getActiveCount(), 0u);

    // Waking from above counts along the path; it builds nothing.
    EXPECT_TRUE(root->wakeCell(5, 5));
    EXPECT_FALSE(root->wakeCell(5, 5));
    // False stands both for a cell that is already awake and for a place whose nodes were never
    // populated.
    EXPECT_FALSE(root->wakeCell(60, 60));
    EXPECT_EQ(root->getActiveCount(), 1u);
    EXPECT_EQ(bottom->getActiveCount(), 1u);
    EXPECT_FALSE(root->children[3]->isPopulated());
}

TEST(CellNodeTest, ActivateCellsCountsOnlyTheCellsItSwitchedOn)
{
    auto root = makeTree();
    put(*root, 14, 3, false);
    put(*root, 17, 3, false);
    put(*root, 17, 9, true);
    put(*root, 40, 40, false);
    const SubtileRect area(10, 0, 10, 10);
    // The area spans x 10 to 20 and y 0 to 10, so it meets three cells. The one at (17, 9) was
    // active already: 2 are reported while the root counts 3.
    EXPECT_EQ(root->activateCells(area, 0), 2u);
    EXPECT_EQ(root->getActiveCount(), 3u);
    EXPECT_EQ(root->activateCells(area, 0), 0u);
    EXPECT_EQ(root->getActiveCount(), 3u);
    // Touching the square of the cell at (40, 40) only along its edge meets nothing.
    EXPECT_EQ(root->activateCells(SubtileRect(30, 30, 10, 10), 0), 0u);
    EXPECT_EQ(root->activateCells(SubtileRect(40, 41, 1, 1), 0), 0u);
    EXPECT_EQ(root->activateCells(SubtileRect(40, 40, 1, 1), 0), 1u);
}

TEST(CellNodeTest, AnAreaAcrossTheSeamReachesTheLeftEdge)
{
    // A world 64 cells wide.
    auto root = makeTree();
    CellPtr left = put(*root, 1, 2, false);
    CellPtr right = put(*root, 62, 2, false);
    CellNode::CellList cells;
    // With a width of 64, the span 60 to 66 also covers 0 to 2, which brings in the cell at x 1.
    // The list follows the order of the tree, so that cell comes first.
    root->getCells(SubtileRect(60, 0, 6, 6), cells, 64);
    EXPECT_EQ(cells, (CellNode::CellList{left, right}));
    cells.clear();
    // A width of 0 turns the wrapping off.
    root->getCells(SubtileRect(60, 0, 6, 6), cells, 0);
    EXPECT_EQ(cells, CellNode::CellList{right});
    // The wrap works from the other side too: -3 to 0 is the same as 61 to 64, where the cell at
    // 62 lies.
    EXPECT_EQ(root->activateCells(SubtileRect(-3, 0, 6, 6), 64), 2u);
    EXPECT_TRUE(left->isActive() && right->isActive());
    EXPECT_EQ(root->getActiveCount(), 2u);

    CellNode::NodeList nodes;
    root->getBottomNodes(SubtileRect(63, 0, 2, 2), nodes, 64);
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0]->x, 0u);
    EXPECT_EQ(nodes[1]->x, 48u);
    EXPECT_TRUE(root->intersectsAny({SubtileRect(100, 0, 5, 5), SubtileRect(63, 0, 2, 2)}, 64));
    EXPECT_FALSE(root->children[0]->intersectsAny({SubtileRect(63, 0, 2, 2)}, 0));
}

TEST(CellNodeTest, ClearingAnInnerNodeTakesItsActiveCellsOutOfEveryCount)
{
    auto root = makeTree();
    put(*root, 1, 1);
    put(*root, 20, 20);
    put(*root, 40, 1);
    put(*root, 41, 1, false);
    // This child covers 0 to 32 both ways, so it holds the cells at (1, 1) and (20, 20) in two
    // different bottom nodes. Clearing it takes 2 from the root's 3.
    boost::shared_ptr<CellNode> inner = root->children[0];
    ASSERT_EQ(root->getActiveCount(), 3u);
    inner->clear();
    EXPECT_FALSE(inner->isPopulated());
    EXPECT_EQ(inner->getActiveCount(), 0u);
    EXPECT_EQ(root->getActiveCount(), 1u);
    // Reading after the clear populates the node again, but the cell is gone.
    EXPECT_FALSE(root->getCell(1, 1));
    EXPECT_TRUE(inner->isPopulated());
    EXPECT_EQ(populatedNodes(*inner), 1);
}

TEST(CellNodeTest, ClearingABottomNodeEmptiesItAndItTakesCellsAgain)
{
    auto root = makeTree();
    put(*root, 1, 1);
    put(*root, 2, 1);
    put(*root, 3, 1, false);
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    boost::shared_ptr<CellNode> bottom = root->getBottomNode(x, y);
    bottom->clear();
    // Unlike an inner node, a bottom node stays populated when cleared, so a held pointer can be
    // used further.
    EXPECT_TRUE(bottom->isPopulated());
    EXPECT_EQ(bottom->getActiveCount(), 0u);
    EXPECT_EQ(root->getActiveCount(), 0u);
    for (std::uint32_t row = 0; row < 16; ++row) {
        for (std::uint32_t column = 0; column < 16; ++column) {
            EXPECT_FALSE(bottom->slot(column, row));
        }
    }
    put(*root, 1, 1);
    EXPECT_EQ(root->getActiveCount(), 1u);
}

TEST(CellNodeTest, ASegmentRectangleCollectsItsFourBottomNodesWhenTheyExist)
{
    auto root = makeTree();
    CellNode::NodeSet nodes;
    // Collecting only looks: it populates nothing, so a fresh tree yields no nodes.
    root->collectBottomNodes(SubtileRect(32, 0, 32, 32), nodes);
    EXPECT_TRUE(nodes.empty());
    // One read brings all four bottom nodes of its 32 by 32 square into being. The read at (1, 1)
    // does the same in another square, whose nodes must stay out of the result.
    root->getCell(40, 3);
    root->getCell(1, 1);
    root->collectBottomNodes(SubtileRect(32, 0, 32, 32), nodes);
    ASSERT_EQ(nodes.size(), 4u);
    for (const auto& node : nodes) {
        EXPECT_GE(node->x, 32u);
        EXPECT_LT(node->y, 32u);
        EXPECT_TRUE(node->isBottom());
    }
    // A plain test: a rectangle across the seam is not wrapped.
    nodes.clear();
    root->collectBottomNodes(SubtileRect(-32, 32, 32, 32), nodes);
    EXPECT_TRUE(nodes.empty());
}

TEST(CellNodeTest, ANodeHeldPastItsTreeCountsIntoNothing)
{
    // Held past a clear of its parent, and past the whole tree.
    for (const bool wholeTree : {false, true}) {
        SCOPED_TRACE(wholeTree ? "tree gone" : "parent cleared");
        auto root = makeTree();
        put(*root, 1, 1, false);
        std::uint32_t x = 1;
        std::uint32_t y = 1;
        // This pointer keeps the node alive after its tree has let go of it, while the node itself
        // does not keep its parent alive.
        boost::shared_ptr<CellNode> bottom = root->getBottomNode(x, y);
        if (wholeTree) {
            root.reset();
        } else {
            root->clear();
        }
        // A new cell makes the result independent of what the slot still held.
        bottom->slot(x, y) = boost::make_shared<WaterCell>(2);
        bottom->activate(x, y);
        EXPECT_EQ(bottom->getActiveCount(), 1u);
        if (root) {
            EXPECT_EQ(root->getActiveCount(), 0u);
        }
    }
}
