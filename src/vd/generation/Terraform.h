#pragma once

#include <cstdint>

#include <boost/python/object.hpp>
#include <boost/shared_ptr.hpp>

#include "vd/foundation/Rectangle.h"
#include "vd/foundation/Vec2.h"

namespace vd {

class AutomataManager;
class BoolStamp;
class ColorStamp;
class GameManager;
class Realm;
class TileLayer;
class World;
struct RealmSize;

// Bulk primitives of world generation. The tile operations write straight into a tile
// layer's segments of a realm no one plays in yet: no signal, no change records, no dirty
// regions, no frame chosen. Tiles of segments that do not exist are skipped.
class Terraform {
public:
    enum FillMode : std::int32_t { ALL = 0, SOLID_ONLY = 1, OPEN_ONLY = 2 };

    // Stamp pixels of these colours, emptied of ground, are filled with that liquid.
    static constexpr std::uint32_t WATER_MAP_COLOR = 0xFFFF0000;
    static constexpr std::uint32_t LAVA_MAP_COLOR = 0xFF0000FF;

    Terraform(boost::shared_ptr<GameManager> game, boost::shared_ptr<World> world)
        : game(std::move(game))
        , world(std::move(world))
    {
    }

    // Makes (or remakes) every segment of the area, in segments, full of tileId. Segment
    // columns and rows outside the realm are skipped.
    static void createSegments(TileLayer& layer, const SegmentRect& area, std::uint32_t tileId);
    // Rows outer, columns inner; columns wrap, rows outside the realm are skipped.
    static void fillTiles(TileLayer& layer, const TileRect& area, std::uint32_t tileId, FillMode fillMode);
    // The stamp stretched over the area, mirrored by a coin per axis that it allows.
    static void placeTiles(std::uint32_t tileId, const TileRect& area, TileLayer& layer, FillMode fillMode,
                           const BoolStamp& stamp);
    // rules: colour -> (ground id, wall id), 1 keeping the layer's tile.
    static void applySimpleStamp(const ColorStamp& stamp, const TileVector& position,
                                 const boost::python::object& rules, bool flipX, TileLayer& ground, TileLayer& wall,
                                 AutomataManager& automata);
    // data[y * tileWidth + x] := colors[id][0] of the Ground tile, else colors[id][1] of
    // the Wall tile, else unchanged.
    static void populateMapData(const Realm& realm, boost::python::object data,
                                const boost::python::object& colors);
    // Liquids blended over the colours data holds.
    static void populateMapAutomataData(const Realm& realm, boost::python::object data);
    // threshold[column] := the row of the lowest empty tile of the area in the column
    // (the top row when none is) plus tolerance.
    static void populateAreaEmptyThreshold(const TileLayer& layer, const TileRect& area, std::uint8_t tolerance,
                                           boost::python::object threshold);
    // Whether a column from startX to startX + width, both included, has its surface
    // line (threshold) below row y.
    static bool overlapsSurface(std::uint16_t startX, std::uint16_t y, std::uint16_t width,
                                boost::python::object threshold, const RealmSize& realmSize);

    // Kept for the scripts; no operation uses them.
    boost::shared_ptr<GameManager> game;
    boost::shared_ptr<World> world;
};

// Registers FillMode (its values also by name) and Terraform into the current scope.
void exportTerraform();

}  // namespace vd
