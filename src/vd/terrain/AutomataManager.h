#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <boost/signals2/connection.hpp>
#include <boost/weak_ptr.hpp>
#include <SFML/Graphics/VertexArray.hpp>

#include "util/UnorderedSet.h"
#include "vd/foundation/Vec2.h"
#include "vd/render/Renderable.h"
#include "vd/terrain/Cell.h"
#include "vd/terrain/CellNode.h"
#include "vd/terrain/TilePosition.h"

namespace vd {

class DataStream;
class LayerManager;
class TileComponent;
class TileLayer;
struct RealmSize;

// The bottom nodes whose cells changed since the replication last took them, as a set.
// A mark on each node keeps them unique and the list keeps its room when emptied, so
// that marking the nodes a flow changes, step after step, allocates nothing.
class ChangedNodes {
public:
    using List = std::vector<CellNode::Ptr>;

    ChangedNodes();
    ~ChangedNodes();
    ChangedNodes(const ChangedNodes&) = delete;
    ChangedNodes& operator=(const ChangedNodes&) = delete;

    void insert(CellNode& node);
    std::size_t count(const CellNode::Ptr& node) const;
    bool empty() const { return m_nodes.empty(); }
    std::size_t size() const { return m_nodes.size(); }
    void clear();
    List::const_iterator begin() const { return m_nodes.begin(); }
    List::const_iterator end() const { return m_nodes.end(); }
    // The set the replication sends.
    operator CellNode::NodeSet() const;

private:
    List m_nodes;
};

// The liquid automaton of a realm: water and lava cells flowing over the ground, in a
// quadtree of cells (8 by 8 pixels each). The host steps it 60 times a second around the
// players; clients only load the node lists the host sends.
class AutomataManager : public Renderable {
public:
    using NodeSet = CellNode::NodeSet;
    using SegmentSet = util::UnorderedSet<std::uint32_t>;

    static constexpr float STEP_SECONDS = 0.016666668f;
    static constexpr std::uint32_t MAX_STEPS = 5;
    // Cells per side of the square stepped around each player.
    static constexpr std::int32_t AREA_CELLS = 2000;
    // Cells per region column: what one "a" region file holds.
    static constexpr std::uint32_t REGION_CELLS = 512;

    // Fills the list with the positions the host steps the cells around (the players').
    using StepCentres = std::function<void(std::vector<Vector>&)>;

    AutomataManager(const boost::shared_ptr<LayerManager>& layers, StepCentres centres);
    ~AutomataManager() override;

    void render(boost::shared_ptr<sf::RenderTarget> target) override;
    // The timed stepping, on the host only: at most 5 steps a frame, the surplus dropped.
    void update(std::uint32_t frameTime);
    // One untimed step of the whole tree, on any role.
    void simulate();

    // ---- the node lists of region files and replication ----

    void writeNodes(DataStream& stream, const NodeSet& nodes) const;
    // The populated bottom nodes of the region's cell columns (512 per region); the cells
    // stay in memory.
    void save(DataStream& stream, std::uint32_t region);
    // Reads one node list into the tree and wakes every cell it holds; returns how many
    // nodes the list announced. A list that ends early, places a node outside the realm
    // or holds an unknown kind or a quantity outside 1 to 8 is refused from that node on
    // with FileReadError; the nodes before it stay.
    std::uint32_t load(DataStream& stream);
    // The bottom nodes of the segments, for writeNodes.
    void collectSegmentNodes(const SegmentSet& segments, NodeSet& nodes) const;
    // The region's cells stay: a reload reads them over.
    void release(std::uint32_t region);

    // ---- what scripts and generation do ----

    const boost::shared_ptr<CellNode>& getRoot() const { return m_root; }
    bool isSettled() const { return m_root->getActiveCount() == 0; }
    std::uint32_t getActiveCount() const { return m_root->getActiveCount(); }
    // The cell must lie inside the realm (callers check); the new cell is always active.
    void setCell(std::uint32_t x, std::uint32_t y, const CellPtr& cell);
    void clearNode(std::uint32_t x, std::uint32_t y);
    // Whether the cell coordinates lie inside the realm.
    bool contains(std::int64_t x, std::int64_t y) const;
    // The cells of a rectangle of cells, meeting it across the seam.
    CellNode::CellList getCells(const SubtileRect& area) const;
    std::uint32_t activateCells(const SubtileRect& area);

    std::uint32_t getSubtileWidth() const { return subtileWidth; }
    std::uint32_t getSubtileHeight() const { return subtileHeight; }
    boost::shared_ptr<TileLayer> getGround() const { return m_ground.lock(); }

    // Bottom nodes whose cells changed since the replication last took the set.
    ChangedNodes changedNodes;
    bool reverseColumns = false;
    std::uint32_t activeCells = 0;
    std::uint32_t skippedCells = 0;
    float stepAccumulator = 0.0f;
    float stepFraction = 0.0f;

private:
    void onTileChanged(const TilePosition& position);
    bool stepNode(const boost::shared_ptr<CellNode>& node, std::uint32_t tick, const CellNode::Areas& areas);
    bool stepBottom(CellNode& node, std::uint32_t tick);
    // Fills the four records for the cell at (column, row) of the node; false for a
    // record above or below the realm.
    void prepareNeighbors(CellNode& node, std::uint32_t column, std::uint32_t row);
    // Wakes the cells around a cell near the stepping node.
    void wakeAround(CellNode& node, std::int32_t centreX, std::int32_t centreY);
    // The bottom node holding the cell (x, y) near the stepping node, built when `build`
    // is set, else null where it is not built; x and y become relative to it.
    CellNode* nodeAround(const CellNode& node, std::uint32_t& x, std::uint32_t& y, bool build);
    const TileComponent* groundTile(std::int32_t cellX, std::int32_t cellY) const;

    StepCentres m_centres;
    std::vector<Vector> m_centreList;
    // Stands for every tile above the top and below the bottom of the realm.
    boost::shared_ptr<TileComponent> m_dirt;
    boost::shared_ptr<TileComponent> m_edge;
    boost::weak_ptr<TileLayer> m_ground;
    const RealmSize* m_realmSize;
    boost::shared_ptr<CellNode> m_root;
    std::uint32_t subtileWidth = 0;
    std::uint32_t subtileHeight = 0;
    std::array<Neighbor, 4> m_neighbors;
    std::array<bool, 4> m_inside{};
    // The bottom node stepping and the eight around it, by where they lie from it, each
    // kept when first reached: nothing drops a node while a bottom node steps.
    std::array<CellNode*, 9> m_nodesAround{};
    CellNode::Areas m_areas;
    // The ground layer while a step runs.
    TileLayer* m_stepGround = nullptr;
    boost::signals2::scoped_connection m_tileChanged;
    sf::VertexArray m_vertices;
    CellNode::NodeList m_visible;
};

// Registers AutomataManager, AutomataCell and CellList into the current scope.
void exportAutomataManager();

}  // namespace vd
