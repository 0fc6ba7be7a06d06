#pragma once

#include <cstdint>

#include <boost/shared_ptr.hpp>

namespace vd {

class TileComponent;

// One tile of a tile layer's segment. Only the id is stored in region files.
struct Tile {
    Tile() = default;
    Tile(std::uint32_t id, boost::shared_ptr<TileComponent> component) : id(id), component(std::move(component)) {}

    // Tiles are equal by id.
    bool operator==(const Tile& other) const { return id == other.id; }
    bool operator!=(const Tile& other) const { return id != other.id; }

    // Frame -1 for a tile of a "standard" kind, whose frame depends on its neighbours;
    // other tiles keep theirs.
    void resetFrame();

    // 0: no tile.
    std::uint32_t id = 0;
    // -1: chosen when the tile is next drawn.
    std::int16_t frame = -1;
    // Neighbours the drawing saw when it chose the frame: 1 above, 2 right, 4 below, 8 left.
    std::uint8_t edgeMask = 0;
    // The kind of the id; empty for id 0 and for ids no kind registered.
    boost::shared_ptr<TileComponent> component;
};

// Registers ActiveTile and TileList into the current scope.
void exportTile();

}  // namespace vd
