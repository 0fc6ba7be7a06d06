/*
 * Turns an image into a grid of bits and answers script queries for that grid stretched, and if
 * asked mirrored, over a target size. For a script's stamp, the path is checked first, then the
 * constructor loads the picture and keeps one bit per pixel, and a result without pixels is
 * refused. Queries from scripts have their size and position checked before the lookup.
 */
#include "vd/generation/BoolStamp.h"

#include <boost/make_shared.hpp>
#include <boost/python.hpp>
#include <SFML/Graphics/Image.hpp>

#include "vd/foundation/AssetCache.h"
#include "vd/foundation/File.h"
#include "vd/foundation/ScriptError.h"
#include "vd/render/Texture.h"
#include "vd/render/TextureCache.h"

namespace bp = boost::python;

namespace vd {

// Maps a target position to an image pixel by scaling, after mirroring within the target. With an
// image 4 wide and a target 8 wide, x = 5 gives 4 * 5 / 8 = 2; flipped, x becomes 2 and gives 1.
// Both sides of size must be positive and the position inside it, or the division and the
// subtraction break down.
std::pair<std::uint32_t, std::uint32_t> stampPixel(std::uint32_t x, std::uint32_t y, const TileVector& size,
                                                   bool flipX, bool flipY, std::uint32_t width, std::uint32_t height)
{
    const auto sx = static_cast<std::uint64_t>(size.x);
    const auto sy = static_cast<std::uint64_t>(size.y);
    const std::uint64_t fromX = flipX ? sx - x - 1 : x;
    const std::uint64_t fromY = flipY ? sy - y - 1 : y;
    // Exact in 64 bits, truncated once: a float quotient would misplace block edges.
    return {static_cast<std::uint32_t>(width * fromX / sx), static_cast<std::uint32_t>(height * fromY / sy)};
}

sf::Image loadStampImage(const boost::filesystem::path& imagePath)
{
    // copyToImage brings the texture's pixels into main memory, where getPixel can read them one
    // by one.
    return TextureCache::getAbsolute(imagePath)->copyToImage();
}

BoolStamp::BoolStamp(const boost::filesystem::path& imagePath, bool allowFlipX, bool allowFlipY)
    : allowFlipX(allowFlipX)
    , allowFlipY(allowFlipY)
{
    const sf::Image image = loadStampImage(imagePath);
    width = image.getSize().x;
    height = image.getSize().y;
    columns.reserve(width);
    for (std::uint32_t x = 0; x < width; ++x) {
        // Columns are the outer index, so a bit is found as columns[x][y].
        std::vector<bool>& column = columns.emplace_back(height);
        for (std::uint32_t y = 0; y < height; ++y) {
            // Any alpha above zero sets the bit, so a nearly transparent pixel counts as much as
            // an opaque one.
            column[y] = image.getPixel(x, y).a > 0;
        }
    }
}

void requireInsideTarget(std::uint32_t x, std::uint32_t y, const TileVector& size)
{
    // The signs are tested before the casts below: a side of -1 would turn into 4294967295 and let
    // nearly every position through.
    if (size.x <= 0 || size.y <= 0) {
        raiseScriptError(PyExc_ValueError, "A stamp's target size needs two positive sides, not (" +
                                               std::to_string(size.x) + ", " + std::to_string(size.y) + ")");
    }
    if (x >= static_cast<std::uint32_t>(size.x) || y >= static_cast<std::uint32_t>(size.y)) {
        raiseScriptError(PyExc_IndexError, "(" + std::to_string(x) + ", " + std::to_string(y) +
                                               ") lies outside the stamp's target of (" + std::to_string(size.x) +
                                               ", " + std::to_string(size.y) + ")");
    }
}

void requireDecoded(std::uint32_t width, std::uint32_t height, const bp::object& imagePath)
{
    if (width == 0 || height == 0) {
        raiseScriptError(PyExc_ValueError, "A stamp needs an image with pixels: " + scriptPath(imagePath).string());
    }
}

boost::filesystem::path stampPathOf(const bp::object& imagePath)
{
    boost::filesystem::path path = scriptPath(imagePath);
    // The check takes the path as redirected by the texture cache, while the caller receives the
    // path from before the redirect.
    AssetCache::requireInsideMods(TextureCache::instance()->redirect(path), "Stamp::Stamp");
    return path;
}

namespace {

boost::shared_ptr<BoolStamp> makeBoolStamp(const bp::object& imagePath, bool allowFlipX, bool allowFlipY)
{
    auto stamp = boost::make_shared<BoolStamp>(stampPathOf(imagePath), allowFlipX, allowFlipY);
    // The dimensions are known only once the image is loaded, so this check follows construction.
    // With a width of 0, stampPixel would yield column 0, which does not exist.
    requireDecoded(stamp->width, stamp->height, imagePath);
    return stamp;
}

bool scriptGet(const BoolStamp& stamp, std::uint32_t x, std::uint32_t y, const TileVector& size, bool flipX,
               bool flipY)
{
    requireInsideTarget(x, y, size);
    return stamp.get(x, y, size, flipX, flipY);
}

}  // namespace

void exportBoolStamp()
{
    using bp::arg;
    // With no_init and this constructor, scripts create stamps through makeBoolStamp, so its
    // checks apply to them.
    bp::class_<BoolStamp, boost::shared_ptr<BoolStamp>>(
        "BoolStamp", "A mask of where to put tiles: a bit per image pixel, set where the pixel is visible.",
        bp::no_init)
        .def("__init__", bp::make_constructor(&makeBoolStamp, bp::default_call_policies(),
                                              (arg("imagePath"), arg("allowFlipX"), arg("allowFlipY"))))
        .def("get", &scriptGet, (arg("self"), arg("x"), arg("y"), arg("size"), arg("flipX"), arg("flipY")),
             "The bit of the stamp stretched over size at (x, y), mirrored as asked.")
        .def("canFlipX", &BoolStamp::canFlipX, (arg("self")), "Whether the stamp may be mirrored horizontally.")
        .def("canFlipY", &BoolStamp::canFlipY, (arg("self")), "Whether the stamp may be mirrored vertically.")
        .def("__setattr__", &strictSetattr);
}

}  // namespace vd
