/*
 * Writes tiles and liquids in bulk for world generation, and draws the result as colours for a
 * map. createSegments has to come first for a region, because the other tile writers look segments
 * up and pass over those that do not exist. Tile columns wrap around the realm while rows are cut
 * off at its top and bottom. For the map, populateMapData lays down tile colours and
 * populateMapAutomataData then blends liquids over them. The threshold pair works alike:
 * populateAreaEmptyThreshold fills the table that overlapsSurface reads.
 */
#include "vd/generation/Terraform.h"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/python.hpp>

#include "util/Map.h"
#include "vd/core/GameManager.h"
#include "vd/foundation/Random.h"
#include "vd/generation/BoolStamp.h"
#include "vd/generation/ColorStamp.h"
#include "vd/terrain/AutomataManager.h"
#include "vd/terrain/Cell.h"
#include "vd/terrain/CellNode.h"
#include "vd/terrain/LayerManager.h"
#include "vd/terrain/TileLayer.h"
#include "vd/terrain/TileSystem.h"
#include "vd/world/Realm.h"
#include "vd/world/World.h"

namespace bp = boost::python;

namespace vd {

namespace {

constexpr std::int64_t SIDE = Sizes::SEGMENT_TILE;

// Judges a tile by its present id, where 0 stands for an open tile and anything else for a solid
// one. A value outside the enum allows nothing.
bool fillAllows(Terraform::FillMode mode, std::uint32_t id)
{
    switch (mode) {
    case Terraform::ALL:
        return true;
    case Terraform::SOLID_ONLY:
        return id != 0;
    case Terraform::OPEN_ONLY:
        return id == 0;
    }
    return false;
}

// The remainder of a negative number is negative or zero in C++, so -1 in a width of 100 gives -1
// first and 99 after the correction. The width must not be 0; callers test for that beforehand.
std::int64_t wrapColumn(std::int64_t column, std::int64_t width)
{
    column %= width;
    return column < 0 ? column + width : column;
}

// A loaded tile: its segment and its index there.
template <class Segment>
struct TilePlace {
    explicit operator bool() const { return segment != nullptr; }
    std::uint32_t id() const { return segment->id(index); }

    Segment* segment = nullptr;
    std::size_t index = 0;
};

// The loaded tile at tile coordinates; empty for a row outside the realm or a segment
// that does not exist, so that generation never makes a phantom segment.
template <class AnyTileLayer>
auto tileAt(AnyTileLayer& layer, std::int64_t column, std::int64_t row)
    -> TilePlace<std::remove_pointer_t<decltype(layer.tiles.find(0))>>
{
    const RealmSize& size = layer.getRealmSize();
    if (row < 0 || row >= size.tileHeight || size.tileWidth <= 0) {
        return {};
    }
    column = wrapColumn(column, size.tileWidth);
    // Segments are numbered down each column first. With 4 segments per column, segment column 2
    // and row 3 give 2 * 4 + 3 = 11. populateMapData undoes the same formula, so the two must
    // change together.
    const auto segment = static_cast<std::uint32_t>((column / SIDE) * size.segmentHeight + row / SIDE);
    auto* tiles = layer.tiles.find(segment);
    if (!tiles) {
        return {};
    }
    return {tiles, TileSegment::index(static_cast<std::size_t>(column % SIDE), static_cast<std::size_t>(row % SIDE))};
}

// Calls visit(segment, index, column - area.left, row - area.top) for every tile of the area that
// lies in an existing segment, row by row; columns wrap. The segment is looked up once per
// run of columns inside it: this is the generation's hot loop.
template <class Visit>
void forEachTile(TileLayer& layer, const TileRect& area, Visit visit)
{
    const RealmSize& size = layer.getRealmSize();
    if (size.tileWidth <= 0 || area.width <= 0) {
        return;
    }
    // Rows are cut here, yet visit still gets offsets from area.top. An area starting at row -2
    // begins with offset 2, so a stamp stretched over it loses its top and does not slide down.
    // The sums are 64-bit so that a large area cannot overflow an int.
    const std::int64_t top = std::max<std::int64_t>(area.top, 0);
    const std::int64_t bottom = std::min<std::int64_t>(std::int64_t(area.top) + area.height, size.tileHeight);
    const std::int64_t firstColumn = wrapColumn(area.left, size.tileWidth);
    for (std::int64_t row = top; row < bottom; ++row) {
        const std::int64_t segmentRow = row / SIDE;
        const auto y = static_cast<std::size_t>(row % SIDE);
        std::int64_t column = firstColumn;
        // Runs of columns that share a segment and do not cross the seam.
        for (std::int64_t done = 0; done < area.width;) {
            const std::int64_t inSegment = column % SIDE;
            // The run ends at the nearest of three limits: segment, area or seam. Taking a segment
            // side of 32, a realm 128 wide and an area of 20 columns from 120, the first run is
            // min(8, 20, 8) = 8 and the second, from column 0, is min(32, 12, 128) = 12.
            const std::int64_t run =
                std::min({SIDE - inSegment, std::int64_t(area.width) - done, std::int64_t(size.tileWidth) - column});
            TileSegment* segment =
                layer.tiles.find(static_cast<std::uint32_t>((column / SIDE) * size.segmentHeight + segmentRow));
            if (segment) {
                for (std::int64_t step = 0; step < run; ++step) {
                    visit(*segment, TileSegment::index(static_cast<std::size_t>(inSegment + step), y), done + step,
                          row - area.top);
                }
            }
            // Advances past a missing segment as well, so the offsets given to visit stay right
            // for the columns after it.
            done += run;
            column += run;
            if (column == size.tileWidth) {
                column = 0;
            }
        }
    }
}

// The script sequence's item as an unsigned 8-bit colour component.
std::uint8_t componentOf(const bp::object& color, int index)
{
    return static_cast<std::uint8_t>(bp::extract<int>(color[index])());
}

}  // namespace

// The area counts segments, not tiles, and is cut at the realm's edges without wrapping: left -1
// with width 3 covers columns 0 and 1. Ids already in a segment of the area are replaced.
void Terraform::createSegments(TileLayer& layer, const SegmentRect& area, std::uint32_t tileId)
{
    const RealmSize& size = layer.getRealmSize();
    const std::int64_t firstColumn = std::max<std::int64_t>(area.left, 0);
    const std::int64_t endColumn = std::min<std::int64_t>(std::int64_t(area.left) + area.width, size.segmentWidth);
    const std::int64_t firstRow = std::max<std::int64_t>(area.top, 0);
    const std::int64_t endRow = std::min<std::int64_t>(std::int64_t(area.top) + area.height, size.segmentHeight);
    for (std::int64_t column = firstColumn; column < endColumn; ++column) {
        for (std::int64_t row = firstRow; row < endRow; ++row) {
            TileSegment& segment = layer.tiles.forOverwrite(static_cast<std::uint32_t>(column * size.segmentHeight + row));
            segment.fillIds(tileId);
            // Marked after the ids are written, since the whole content of the segment has
            // changed.
            segment.markUndrawn();
        }
    }
}

// Missing segments are passed over, so an area that reaches into them is filled only in part.
void Terraform::fillTiles(TileLayer& layer, const TileRect& area, std::uint32_t tileId, FillMode fillMode)
{
    forEachTile(layer, area, [&](TileSegment& segment, std::size_t index, std::int64_t, std::int64_t) {
        if (fillAllows(fillMode, segment.id(index))) {
            segment.setId(index, tileId);
        }
    });
}

void Terraform::placeTiles(std::uint32_t tileId, const TileRect& area, TileLayer& layer, FillMode fillMode,
                           const BoolStamp& stamp)
{
    // An image that decoded to nothing has no pixel to read.
    if (stamp.width == 0 || stamp.height == 0) {
        return;
    }
    // One choice per call: the whole stamp is mirrored or not.
    const bool flipX = stamp.canFlipX() && Random::getBool();
    const bool flipY = stamp.canFlipY() && Random::getBool();
    const TileVector target(area.width, area.height);
    // Each tile is written or not on its own, so the order of the walk changes nothing.
    forEachTile(layer, area, [&](TileSegment& segment, std::size_t index, std::int64_t x, std::int64_t y) {
        if (fillAllows(fillMode, segment.id(index)) &&
            stamp.get(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), target, flipX, flipY)) {
            segment.setId(index, tileId);
        }
    });
}

// Places the stamp at its own size, one pixel per tile, with position as its top left corner. Each
// colour is looked up in rules, and a colour without a rule leaves its tile alone, including its
// liquid.
void Terraform::applySimpleStamp(const ColorStamp& stamp, const TileVector& position, const bp::object& rules,
                                 bool flipX, TileLayer& ground, TileLayer& wall, AutomataManager& automata)
{
    const std::int64_t width = stamp.width();
    const std::int64_t height = stamp.height();
    const RealmSize& size = ground.getRealmSize();
    // x and y run in realm coordinates and may lie outside the realm, so the stamp is read with
    // the differences, which stay between 0 and its size. Columns wrap when the tile is written;
    // rows outside are skipped below.
    for (std::int64_t x = position.x; x < position.x + width; ++x) {
        for (std::int64_t y = position.y; y < position.y + height; ++y) {
            const std::uint32_t color = stamp.getSimple(static_cast<std::uint32_t>(x - position.x),
                                                        static_cast<std::uint32_t>(y - position.y), flipX);
            const bp::object key(color);
            if (!rules.contains(key) || y < 0 || y >= size.tileHeight || size.tileWidth <= 0) {
                continue;
            }
            const bp::object rule = rules[key];
            // An id of 1 in a rule means that this layer keeps its tile, so a rule (1, 0) clears
            // the wall and leaves the ground.
            const auto groundId = static_cast<std::uint32_t>(bp::extract<std::int64_t>(rule[0])());
            const auto wallId = static_cast<std::uint32_t>(bp::extract<std::int64_t>(rule[1])());
            if (groundId != 1) {
                if (const auto tile = tileAt(ground, x, y)) {
                    tile.segment->setId(tile.index, groundId);
                }
            }
            if (wallId != 1) {
                if (const auto tile = tileAt(wall, x, y)) {
                    tile.segment->setId(tile.index, wallId);
                }
            }
            // Liquid goes only where the rule itself sets the ground to 0. A rule that keeps the
            // ground gets none, even if the tile there is already open.
            if (groundId != 0 || (color != WATER_MAP_COLOR && color != LAVA_MAP_COLOR)) {
                continue;
            }
            // Cells are half a tile wide and high, so tile (5, 7) owns cell columns 10 and 11 and
            // cell rows 14 and 15. The column is wrapped here because setCell is given plain cell
            // coordinates, without the wrapping that tileAt does.
            const auto cellX = static_cast<std::uint32_t>(wrapColumn(x, size.tileWidth) * 2);
            const auto cellY = static_cast<std::uint32_t>(y * 2);
            // The tile's four cells: left column top and bottom, then the right column.
            for (std::uint32_t cell = 0; cell < 4; ++cell) {
                // A new cell is made on each turn, so the four places do not share one object and
                // its quantity.
                CellPtr liquid = color == WATER_MAP_COLOR ? CellPtr(boost::make_shared<WaterCell>(8))
                                                          : CellPtr(boost::make_shared<LavaCell>(8));
                automata.setCell(cellX + cell / 2, cellY + cell % 2, liquid);
            }
        }
    }
}

// Ground hides wall: the wall colour is used only if the ground is open or its id has no entry in
// colors. Where neither gives a colour, data keeps what it held, so the caller has to fill in the
// background beforehand.
void Terraform::populateMapData(const Realm& realm, bp::object data, const bp::object& colors)
{
    const boost::shared_ptr<LayerManager> layers = realm.getLayers();
    const boost::shared_ptr<TileLayer> ground = layers->getTileLayer(LayerType::Ground);
    const boost::shared_ptr<TileLayer> wall = layers->getTileLayer(LayerType::Wall);
    const RealmSize& size = realm.getRealmSize();
    // The colour pair of each id met, or None when colors has no entry for it.
    util::Map<std::uint32_t, bp::object> pairs;
    // Asks the Python mapping once per id and remembers a missing entry as None, which spares a
    // script lookup for each tile. Callers use the returned reference before they call it again.
    auto pairOf = [&](std::uint32_t id) -> const bp::object& {
        auto found = pairs.find(id);
        if (found != pairs.end()) {
            return found->second;
        }
        const bp::object key(id);
        return pairs.emplace(id, colors.contains(key) ? colors[key] : bp::object()).first->second;
    };
    for (int segment = 0; segment < size.segmentCount; ++segment) {
        const TileSegment* groundTiles = ground ? ground->tiles.find(static_cast<std::uint32_t>(segment)) : nullptr;
        const TileSegment* wallTiles = wall ? wall->tiles.find(static_cast<std::uint32_t>(segment)) : nullptr;
        if (!groundTiles && !wallTiles) {
            continue;
        }
        // Recovers the place from the segment number: with 4 segments per column, segment 11 is
        // column 11 / 4 = 2 and row 11 % 4 = 3.
        const std::int64_t originX = (segment / size.segmentHeight) * SIDE;
        const std::int64_t originY = (segment % size.segmentHeight) * SIDE;
        for (std::size_t x = 0; x < SIDE; ++x) {
            for (std::size_t y = 0; y < SIDE; ++y) {
                // data runs row by row over the whole realm, unlike the segments: in a realm 100
                // tiles wide, tile (5, 2) is entry 205. blendLiquids uses the same index.
                const std::int64_t index = (originY + std::int64_t(y)) * size.tileWidth + originX + std::int64_t(x);
                const std::uint32_t groundId = groundTiles ? groundTiles->id(TileSegment::index(x, y)) : 0;
                if (groundId != 0) {
                    const bp::object& pair = pairOf(groundId);
                    if (!pair.is_none()) {
                        data[index] = pair[0];
                        // Skips the wall lookup once the ground has given its colour.
                        continue;
                    }
                }
                const std::uint32_t wallId = wallTiles ? wallTiles->id(TileSegment::index(x, y)) : 0;
                if (wallId != 0) {
                    const bp::object& pair = pairOf(wallId);
                    if (!pair.is_none()) {
                        data[index] = pair[1];
                    }
                }
            }
        }
    }
}

namespace {

// Walks down the cell tree and blends at the bottom nodes, which hold the cells. An unpopulated
// node ends its branch at once, so large dry regions cost little and rows is read only at a
// populated bottom node.
void blendLiquids(const CellNode& node, bp::object data, std::int64_t tileWidth)
{
    if (!node.isPopulated()) {
        return;
    }
    if (!node.isBottom()) {
        for (const CellNode::Ptr& child : node.children) {
            if (child) {
                blendLiquids(*child, data, tileWidth);
            }
        }
        return;
    }
    // A bottom node counts its side in cells, and two cells make one tile.
    constexpr std::uint32_t TILES = CellNode::BOTTOM_SIZE / 2;
    const CellNode::Rows& rows = *node.rows;
    for (std::uint32_t tileY = 0; tileY < TILES; ++tileY) {
        for (std::uint32_t tileX = 0; tileX < TILES; ++tileX) {
            int total = 0;
            int water = 0;
            for (std::uint32_t cell = 0; cell < 4; ++cell) {
                const CellPtr& slot = rows[tileY * 2 + cell / 2][tileX * 2 + cell % 2];
                if (slot) {
                    total += slot->getQuantity();
                    water += slot->getType() == Cell::WATER ? slot->getQuantity() : 0;
                }
            }
            // A tile without liquid keeps its colour; leaving here also keeps the water share
            // below from dividing by 0.
            if (total == 0) {
                continue;
            }
            // Node coordinates are in cells, so they are halved to reach tiles before the row by
            // row index is formed.
            const std::int64_t index = std::int64_t(node.y / 2 + tileY) * tileWidth + node.x / 2 + tileX;
            const bp::object old = data[index];
            // 32 is four full cells.
            const double alpha = std::min(255.0, std::trunc(total / 32.0 * 255.0));
            const double waterShare = static_cast<double>(water) / total;
            // Whatever is not water counts as lava, so the two shares add up to 1.
            const double lavaShare = 1.0 - waterShare;
            // Water (0, 0, 255) and lava (255, 0, 0), over what the map shows there.
            const double waterColor[3] = {0.0, 0.0, 255.0};
            const double lavaColor[3] = {255.0, 0.0, 0.0};
            int blended[3];
            for (int k = 0; k < 3; ++k) {
                // Sixteen units of water over (100, 100, 100) have alpha 127. Blue becomes 127 +
                // 100 * 128 / 255, about 177, and red and green about 50, so the entry is (50, 50,
                // 177, 255).
                const double liquid = (waterColor[k] * waterShare + lavaColor[k] * lavaShare) * alpha / 255.0;
                blended[k] = static_cast<int>(liquid + componentOf(old, k) * (255.0 - alpha) / 255.0);
            }
            data[index] = bp::make_tuple(blended[0], blended[1], blended[2], 255);
        }
    }
}

}  // namespace

// Needs colours with at least three components already in data wherever there is liquid, since
// they are read for blending. A second run would blend the liquids over their own result. Without
// automata or a root node, data stays as it is.
void Terraform::populateMapAutomataData(const Realm& realm, bp::object data)
{
    const boost::shared_ptr<AutomataManager> automata = realm.getAutomata();
    if (automata && automata->getRoot()) {
        blendLiquids(*automata->getRoot(), data, realm.getRealmSize().tileWidth);
    }
}

void Terraform::populateAreaEmptyThreshold(const TileLayer& layer, const TileRect& area, std::uint8_t tolerance,
                                           bp::object threshold)
{
    const RealmSize& size = layer.getRealmSize();
    if (size.tileWidth <= 0) {
        return;
    }
    for (std::int64_t column = area.left; column < std::int64_t(area.left) + area.width; ++column) {
        const std::int64_t wrapped = wrapColumn(column, size.tileWidth);
        // Goes upwards from the area's bottom row and stops at the first open tile or missing
        // segment.
        for (std::int64_t row = std::int64_t(area.top) + area.height - 1; row >= area.top; --row) {
            if (row < 0 || row >= size.tileHeight) {
                continue;
            }
            // Written on each step, so the last write counts. For rows 10 to 14 with tolerance 2,
            // solid tiles at 14 and 13 and an open one at 12, the entry goes 16, 15, 14 and stays
            // 14. A column that is solid throughout ends with its top row plus tolerance, and one
            // with no row inside the realm gets no entry.
            threshold[wrapped] = row + tolerance;
            const auto tile = tileAt(layer, column, row);
            if (!tile || tile.id() == 0) {
                break;
            }
        }
    }
}

// Compares one row with the table that populateAreaEmptyThreshold fills, using the same wrapped
// columns as keys. The table needs an entry for each column read here, or the lookup raises a
// Python error.
bool Terraform::overlapsSurface(std::uint16_t startX, std::uint16_t y, std::uint16_t width,
                                bp::object threshold, const RealmSize& realmSize)
{
    if (realmSize.tileWidth <= 0) {
        return false;
    }
    for (std::int64_t column = startX; column <= std::int64_t(startX) + width; ++column) {
        const std::int64_t surface = bp::extract<std::int64_t>(threshold[wrapColumn(column, realmSize.tileWidth)]);
        // Rows count downwards, so a smaller number is higher up. With a surface of 14, row 13
        // lies above it and gives true, while row 14 does not.
        if (y < surface) {
            return true;
        }
    }
    return false;
}

namespace {

boost::shared_ptr<Terraform> makeTerraform(boost::shared_ptr<GameManager> game, boost::shared_ptr<World> world)
{
    return boost::make_shared<Terraform>(std::move(game), std::move(world));
}

}  // namespace

void exportTerraform()
{
    using bp::arg;
    // export_values also puts the three names into the surrounding scope, so scripts can write ALL
    // without the enum's name.
    bp::enum_<Terraform::FillMode>("FillMode")
        .value("ALL", Terraform::ALL)
        .value("SOLID_ONLY", Terraform::SOLID_ONLY)
        .value("OPEN_ONLY", Terraform::OPEN_ONLY)
        .export_values();

    using T = Terraform;
    bp::class_<T, boost::shared_ptr<T>>("Terraform", "Bulk tile and liquid writes for world generation.", bp::no_init)
        .def("__init__", bp::make_constructor(&makeTerraform, bp::default_call_policies(), (arg("game"), arg("world"))))
        .add_property("game", bp::make_getter(&T::game, bp::return_value_policy<bp::return_by_value>()))
        .add_property("world", bp::make_getter(&T::world, bp::return_value_policy<bp::return_by_value>()))
        .def("createSegments", &T::createSegments, (arg("layer"), arg("area"), arg("tileId")),
             "Makes every segment of the area (in segments) anew, full of tileId.")
        .staticmethod("createSegments")
        .def("fillTiles", &T::fillTiles, (arg("layer"), arg("area"), arg("tileId"), arg("fillMode")),
             "Writes tileId into the area's tiles that the fill mode allows.")
        .staticmethod("fillTiles")
        .def("placeTiles", &T::placeTiles, (arg("tileId"), arg("area"), arg("layer"), arg("fillMode"), arg("stamp")),
             "Writes tileId where the stamp, stretched over the area, is set.")
        .staticmethod("placeTiles")
        .def("applySimpleStamp", &T::applySimpleStamp,
             (arg("stamp"), arg("position"), arg("rules"), arg("flipX"), arg("ground"), arg("wall"),
              arg("automata")),
             "Applies rules (colour -> (ground id, wall id), 1 keeping the tile) pixel by pixel at position.")
        .staticmethod("applySimpleStamp")
        .def("populateMapData", &T::populateMapData, (arg("realm"), arg("data"), arg("colors")),
             "Writes the colour of each tile's ground, else wall, kind into data.")
        .staticmethod("populateMapData")
        .def("populateMapAutomataData", &T::populateMapAutomataData, (arg("realm"), arg("data")),
             "Blends the realm's liquids over the colours in data.")
        .staticmethod("populateMapAutomataData")
        .def("populateAreaEmptyThreshold", &T::populateAreaEmptyThreshold,
             (arg("layer"), arg("area"), arg("tolerance"), arg("threshold")),
             "Per column of the area: the row of its lowest empty tile plus tolerance.")
        .staticmethod("populateAreaEmptyThreshold")
        .def("overlapsSurface", &T::overlapsSurface,
             (arg("startX"), arg("y"), arg("width"), arg("threshold"), arg("realmSize")),
             "Whether the row lies above the surface line in any of the columns.")
        .staticmethod("overlapsSurface");
}

}  // namespace vd
