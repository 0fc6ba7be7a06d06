#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "util/Map.h"
#include "vd/foundation/Vec2.h"
#include "vd/generation/BoolStamp.h"

namespace vd {

// A colour map whose colours the generation scripts give meanings. A colour is the pixel's
// bytes read as red + 256 green + 65536 blue + 16777216 alpha.
class ColorStamp {
public:
    using Positions = std::vector<TileVector>;

    // A missing image raises FileNotFound.
    ColorStamp(const boost::filesystem::path& imagePath, bool allowFlipX, bool allowFlipY);

    // The colour of the stamp stretched over size at (x, y), mirrored as asked.
    std::uint32_t get(std::uint32_t x, std::uint32_t y, const TileVector& size, bool flipX, bool flipY) const
    {
        const auto [column, row] = stampPixel(x, y, size, flipX, flipY, width(), height());
        return columns[column][row];
    }
    // At the stamp's own size, mirrored horizontally only; callers keep (x, y) inside it.
    std::uint32_t getSimple(std::uint32_t x, std::uint32_t y, bool flipX) const
    {
        return columns[flipX ? width() - x - 1 : x][y];
    }
    // The pixels of the colour, by column then row; util::KeyError when it does not occur.
    const Positions& getColor(std::uint32_t color) const { return colorPositions.get(color); }
    bool has(std::uint32_t color) const { return colorPositions.count(color) > 0; }
    bool canFlipX() const { return allowFlipX; }
    bool canFlipY() const { return allowFlipY; }
    // Read by the scripts alone.
    void setForceFlipX(bool flipX) { forceFlip = flipX; }
    bool forceFlipX() const { return forceFlip; }
    const TileVector& getSize() const { return size; }
    std::uint32_t width() const { return static_cast<std::uint32_t>(size.x); }
    std::uint32_t height() const { return static_cast<std::uint32_t>(size.y); }

    std::string imagePath;
    // columns[x][y].
    std::vector<std::vector<std::uint32_t>> columns;
    TileVector size;
    util::Map<std::uint32_t, Positions> colorPositions;
    bool allowFlipX = false;
    bool allowFlipY = false;
    bool forceFlip = false;
};

// Registers TileVectorList and ColorStamp into the current scope.
void exportColorStamp();

}  // namespace vd
