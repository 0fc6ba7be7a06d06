#pragma once

#include <cstdint>

namespace vd {

// One tile of a tile layer's segment. Only the id is stored in region files.
struct Tile {
    std::uint32_t id = 0;
    // -1: chosen when the tile is next drawn.
    std::int16_t frame = -1;
    std::uint8_t edgeMask = 0;

    // Tiles are equal by id.
    bool operator==(const Tile& other) const { return id == other.id; }
    bool operator!=(const Tile& other) const { return id != other.id; }
};

}  // namespace vd
