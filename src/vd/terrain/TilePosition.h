#pragma once

#include <cstdint>

#include "vd/foundation/RealmSize.h"
#include "vd/foundation/Vec2.h"

namespace vd {

class DataStream;

// The address of one tile: its segment (column-major) and its column and row inside it.
// Columns wrap around the realm; a row outside it gives the invalid position. The realm's
// size travels with the position, so it converts and moves without asking the realm.
// Scripts may store any byte in x or y and any segment: readers check before using them.
struct TilePosition {
    static constexpr std::uint32_t INVALID_SEGMENT = 0xFFFFFFFF;

    // The invalid position; its size is all zero unless given.
    TilePosition() = default;
    explicit TilePosition(const RealmSize& size) : realmSize(size) {}
    // Exactly these fields, marked valid; nothing is checked or normalised.
    TilePosition(std::uint32_t segment, std::uint8_t x, std::uint8_t y, const RealmSize& size);
    // Tile coordinates, normalised by set.
    TilePosition(int x, int y, const RealmSize& size);
    TilePosition(const TileVector& position, const RealmSize& size);

    // A row outside the realm invalidates; the column wraps.
    void set(std::int64_t tileX, std::int64_t tileY);
    void invalidate();

    // The conversions below read the segment height: with an all-zero realm size they
    // refuse with vd::BasicException.
    TileVector getWorld() const;
    // The tile's top-left pixel.
    Vector getWorldPosition() const;
    Vector getWorldCenter() const;
    void move(int dx, int dy);
    TilePosition getNeighbor(int dx, int dy) const;
    TilePosition& operator+=(const TileVector& offset);

    // Positions are equal by segment, column and row alone.
    bool operator==(const TilePosition& other) const
    {
        return segment == other.segment && x == other.x && y == other.y;
    }
    bool operator!=(const TilePosition& other) const { return !(*this == other); }
    // -1, 0 or 1: by segment, then column, then row; invalid positions sort last.
    int compare(const TilePosition& other) const;
    bool operator<(const TilePosition& other) const { return compare(other) < 0; }

    // Five bytes: the segment (u32), then the row in the high and the column in the low
    // four bits. unpack touches neither the validity nor the size.
    void pack(DataStream& stream) const;
    void unpack(DataStream& stream);

    std::uint32_t segment = INVALID_SEGMENT;
    std::uint8_t x = 0;
    std::uint8_t y = 0;
    bool isValid = false;
    RealmSize realmSize;

private:
    // Tile coordinates as wide integers: a script's segment may lie far outside the realm.
    std::int64_t worldX() const;
    std::int64_t worldY() const;
    std::uint32_t segmentHeight() const;
};

// Walks a tile position over the realm: horizontal steps wrap, vertical steps stop at the
// realm's top and bottom; each delta undoes the steps of its axis on reset.
class TilePositionIter {
public:
    explicit TilePositionIter(const TilePosition& position);

    void stepUp();
    void stepDown();
    void stepRight();
    void stepLeft();
    // Back to the start's column, or row, keeping the other axis.
    void resetX();
    void resetY();

    std::int32_t getColumnDelta() const { return m_columnDelta; }
    std::int32_t getRowDelta() const { return m_rowDelta; }

    TilePosition start;
    TilePosition current;

private:
    std::int32_t m_columnDelta = 0;
    std::int32_t m_rowDelta = 0;
};

// x coordinates on the horizontal ring of a realm `width` pixels wide: compared and
// subtracted the short way round.
bool wrappedGreater(float a, float b, int width);
bool wrappedLess(float a, float b, int width);
float wrappedDifference(float a, float b, int width);

float toDegrees(float radians);
float toRadians(float degrees);

// Registers TilePosition, TilePositionIter and TilePositionList into the current scope.
void exportTilePosition();

}  // namespace vd
