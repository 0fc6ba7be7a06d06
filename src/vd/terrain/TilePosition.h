#pragma once

#include <cstdint>

#include "vd/foundation/RealmSize.h"
#include "vd/foundation/Vec2.h"

namespace vd {

// The address of one tile: its segment (column-major) and its column and row inside it.
// Columns wrap around the realm; a row outside it gives the invalid position.
struct TilePosition {
    static constexpr std::uint32_t INVALID_SEGMENT = 0xFFFFFFFF;

    TilePosition() = default;
    explicit TilePosition(const RealmSize& size) : realmSize(size) {}
    // Tile coordinates, normalised by set.
    TilePosition(int x, int y, const RealmSize& size);

    void set(int x, int y);
    void invalidate();

    // Positions are equal by segment, column and row alone.
    bool operator==(const TilePosition& other) const
    {
        return segment == other.segment && x == other.x && y == other.y;
    }
    bool operator!=(const TilePosition& other) const { return !(*this == other); }

    std::uint32_t segment = INVALID_SEGMENT;
    std::uint8_t x = 0;
    std::uint8_t y = 0;
    bool isValid = false;
    RealmSize realmSize;
};

float toDegrees(float radians);
float toRadians(float degrees);

}  // namespace vd
