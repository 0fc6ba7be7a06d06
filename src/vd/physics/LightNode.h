#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace vd {

struct RealmSize;

// One step of light into a neighbouring quarter: straight steps cost 1, diagonal 1.5.
struct LightNeighbor {
    std::int8_t dx = 0;
    std::int8_t dy = 0;
    float cost = 0;
    // The step's direction code, 0 (up-left) clockwise to 7 (left).
    std::uint8_t direction = 0;
};

// The spreading table: group d (0 to 7) holds the codes d - 1, d and d + 1, the cone that
// light arriving in direction d continues into; group 8 holds all eight.
using LightNeighbors = std::array<std::vector<LightNeighbor>, 9>;
LightNeighbors makeLightNeighbors();

// One queued quarter of a tile.
struct LightNode {
    // Steps the node into its neighbour and takes on the step's direction. Columns wrap
    // around the realm; a step above the top or below the bottom segment row leaves the
    // node unchanged and answers false.
    bool step(const LightNeighbor& neighbor, const RealmSize& size);

    std::uint32_t segment = 0;
    std::uint8_t subX = 0;
    std::uint8_t subY = 0;
    std::uint8_t tileX = 0;
    std::uint8_t tileY = 0;
    // The group of the table to continue with.
    std::uint8_t direction = 8;
};

}  // namespace vd
