#pragma once

#include <cstdint>

namespace vd {

namespace collision {

// Sides of a body. In a collision mask a bit is a side that blocks a body hitting it
// there; in `touching` a side that was in contact during the last step; as the direction
// of a collision test the side of the obstacle that the moving body hits.
enum Direction : std::uint8_t {
    NONE = 0,
    TOP = 1,
    BOTTOM = 2,
    LEFT = 4,
    RIGHT = 8,
    VERTICAL = 3,
    HORIZONTAL = 12,
    ALL = 15,
};

}  // namespace collision

// A LEFT slope opens to the left: its surface rises from its bottom-left to its top-right
// corner. The slope test of tiles may answer both bits.
enum class SlopeType : std::uint8_t {
    NONE = 0,
    LEFT = 1,
    RIGHT = 2,
};

// Slope fields hold the bits as plain bytes, since a tile can be both kinds at once.
constexpr std::uint8_t slopeBits(SlopeType type) { return static_cast<std::uint8_t>(type); }
constexpr std::uint8_t SLOPE_BOTH = 3;

}  // namespace vd
