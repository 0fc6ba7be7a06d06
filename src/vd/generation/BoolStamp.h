#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <boost/python/object_fwd.hpp>

#include "vd/foundation/Vec2.h"

namespace sf {
class Image;
}

namespace vd {

// The stamp pixel (column, row) that stands at (x, y) of the stamp stretched over a
// target of `size`, mirrored as asked. Callers keep 0 <= x < size.x and 0 <= y < size.y.
std::pair<std::uint32_t, std::uint32_t> stampPixel(std::uint32_t x, std::uint32_t y, const TileVector& size,
                                                   bool flipX, bool flipY, std::uint32_t width,
                                                   std::uint32_t height);

// The image a stamp decodes: taken through the texture cache (redirected, decoded once)
// and read on the CPU, so that a host without a display generates too.
sf::Image loadStampImage(const boost::filesystem::path& imagePath);

// A mask of where to put tiles: one bit per image pixel, set where its alpha is above 0.
// One pixel stands for one tile.
class BoolStamp {
public:
    // A missing image raises FileNotFound.
    BoolStamp(const boost::filesystem::path& imagePath, bool allowFlipX, bool allowFlipY);

    // The bit of the stamp stretched over size at (x, y), mirrored as asked.
    bool get(std::uint32_t x, std::uint32_t y, const TileVector& size, bool flipX, bool flipY) const
    {
        const auto [column, row] = stampPixel(x, y, size, flipX, flipY, width, height);
        return columns[column][row];
    }
    bool canFlipX() const { return allowFlipX; }
    bool canFlipY() const { return allowFlipY; }

    // columns[x][y].
    std::vector<std::vector<bool>> columns;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool allowFlipX = false;
    bool allowFlipY = false;
};

// For the bindings of both stamps: refuses with a script error a target size with a zero
// or negative side, and a position outside it.
void requireInsideTarget(std::uint32_t x, std::uint32_t y, const TileVector& size);
// Refuses with a script error a stamp whose image decoded to no pixels (the cache keeps
// an undecodable image empty).
void requireDecoded(std::uint32_t width, std::uint32_t height, const boost::python::object& imagePath);
// The image path of a stamp a script makes: it must stay inside "mods".
boost::filesystem::path stampPathOf(const boost::python::object& imagePath);

// Registers BoolStamp into the current scope.
void exportBoolStamp();

}  // namespace vd
