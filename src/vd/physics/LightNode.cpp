/*
 * Builds the table of directions light may spread in and moves a queued quarter one step through
 * the grid. A step carries over from quarter to tile to segment, with 2 quarters to a tile side
 * and 16 tiles to a segment side. The direction it stores picks the table group for the next step.
 */
#include "vd/physics/LightNode.h"

#include "vd/foundation/RealmSize.h"

namespace vd {

namespace {

constexpr std::int8_t STEPS[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}};

LightNeighbor neighborOf(int code)
{
    // Odd codes are the straight steps.
    return LightNeighbor{STEPS[code][0], STEPS[code][1], code % 2 == 1 ? 1.0f : 1.5f, static_cast<std::uint8_t>(code)};
}

}  // namespace

LightNeighbors makeLightNeighbors()
{
    LightNeighbors table;
    for (int d = 0; d < 8; ++d) {
        // Adding 7 instead of subtracting 1 keeps the remainder from going negative: d = 0 gives
        // the codes 7, 0 and 1.
        for (int code : {(d + 7) % 8, d, (d + 1) % 8}) {
            table[d].push_back(neighborOf(code));
        }
    }
    for (int code = 0; code < 8; ++code) {
        table[8].push_back(neighborOf(code));
    }
    return table;
}

bool LightNode::step(const LightNeighbor& neighbor, const RealmSize& size)
{
    const std::int64_t height = size.segmentHeight;
    const std::int64_t count = size.segmentCount;
    if (height <= 0 || count <= 0) {
        return false;
    }
    // Works on copies, so a refusal at the top or bottom edge leaves the node untouched.
    std::int64_t index = segment;
    int x = subX + neighbor.dx;
    int y = subY + neighbor.dy;
    int column = tileX;
    int row = tileY;
    if (y < 0) {
        if (row == 0) {
            // Segments are numbered down each column: with height 4, index 8 is a top one.
            if (index % height == 0) {
                return false;
            }
            row = 15;
            --index;
        } else {
            --row;
        }
        y = 1;
    } else if (y > 1) {
        if (row == 15) {
            if ((index + 1) % height == 0) {
                return false;
            }
            row = 0;
            ++index;
        } else {
            ++row;
        }
        y = 0;
    }
    if (x < 0) {
        if (column == 0) {
            column = 15;
            index -= height;
            // With height 4 and 12 segments, going left from segment 1 gives -3, which wraps to 9,
            // the same row in the last column.
            if (index < 0) {
                index += count;
            }
        } else {
            --column;
        }
        x = 1;
    } else if (x > 1) {
        if (column == 15) {
            column = 0;
            index += height;
            if (index >= count) {
                index -= count;
            }
        } else {
            ++column;
        }
        x = 0;
    }
    segment = static_cast<std::uint32_t>(index);
    subX = static_cast<std::uint8_t>(x);
    subY = static_cast<std::uint8_t>(y);
    tileX = static_cast<std::uint8_t>(column);
    tileY = static_cast<std::uint8_t>(row);
    direction = neighbor.direction;
    return true;
}

}  // namespace vd
