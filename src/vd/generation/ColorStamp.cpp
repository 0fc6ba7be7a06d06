/*
 * Keeps an image as colour numbers that scripts can look up by position or by colour. The
 * constructor reads each pixel once and fills two views of the same data: columns for position
 * lookups and colorPositions for colour lookups. Both must stay in step, since nothing here
 * rebuilds one from the other. Scripts come in through the wrappers below, which check their
 * arguments first and then call the unchecked methods of the class.
 */
#include "vd/generation/ColorStamp.h"

#include <boost/make_shared.hpp>
#include <boost/python.hpp>
#include <boost/python/suite/indexing/vector_indexing_suite.hpp>
#include <SFML/Graphics/Image.hpp>

#include "vd/foundation/ScriptError.h"

namespace bp = boost::python;

namespace vd {

// An image without pixels gives a stamp of size (0, 0) with both views empty. The constructor
// accepts that, so code that builds a stamp directly has to check the size before calling get or
// getSimple.
ColorStamp::ColorStamp(const boost::filesystem::path& imagePath, bool allowFlipX, bool allowFlipY)
    : imagePath(imagePath.string())
    , allowFlipX(allowFlipX)
    , allowFlipY(allowFlipY)
{
    const sf::Image image = loadStampImage(imagePath);
    const sf::Vector2u pixels = image.getSize();
    size = TileVector(static_cast<int>(pixels.x), static_cast<int>(pixels.y));
    columns.reserve(pixels.x);
    for (std::uint32_t x = 0; x < pixels.x; ++x) {
        // The new column starts as pixels.y zeros and is then filled by index, so column[y] is in
        // range for each row of the image.
        std::vector<std::uint32_t>& column = columns.emplace_back(pixels.y);
        for (std::uint32_t y = 0; y < pixels.y; ++y) {
            const sf::Color pixel = image.getPixel(x, y);
            // Alpha is widened to unsigned before its shift because 255 << 24 does not fit a
            // signed int. Red 255, green 128, blue 0, alpha 255 gives 255 + 32768 + 0 + 4278190080
            // = 4278223103.
            const std::uint32_t color = pixel.r | (pixel.g << 8) | (pixel.b << 16) |
                                        (static_cast<std::uint32_t>(pixel.a) << 24);
            column[y] = color;
            // The first pixel of a colour creates its entry and later ones append to it, so the
            // scan order of the two loops is the order getColor promises.
            colorPositions[color].emplace_back(static_cast<int>(x), static_cast<int>(y));
        }
    }
}

namespace {

// The path is checked before the image is loaded, and the decoded size after it, so a script does
// not receive a stamp without pixels.
boost::shared_ptr<ColorStamp> makeColorStamp(const bp::object& imagePath, bool allowFlipX, bool allowFlipY)
{
    auto stamp = boost::make_shared<ColorStamp>(stampPathOf(imagePath), allowFlipX, allowFlipY);
    requireDecoded(stamp->width(), stamp->height(), imagePath);
    return stamp;
}

std::uint32_t scriptGet(const ColorStamp& stamp, std::uint32_t x, std::uint32_t y, const TileVector& size,
                        bool flipX, bool flipY)
{
    requireInsideTarget(x, y, size);
    return stamp.get(x, y, size, flipX, flipY);
}

std::uint32_t scriptGetSimple(const ColorStamp& stamp, std::uint32_t x, std::uint32_t y, bool flipX)
{
    // The check has to come before getSimple: for x >= width the mirrored column width - x - 1
    // would wrap around as an unsigned number and index far outside columns.
    if (x >= stamp.width() || y >= stamp.height()) {
        raiseScriptError(PyExc_IndexError, "(" + std::to_string(x) + ", " + std::to_string(y) +
                                               ") lies outside the stamp of (" + std::to_string(stamp.width()) +
                                               ", " + std::to_string(stamp.height()) + ")");
    }
    return stamp.getSimple(x, y, flipX);
}

// Returns a copy, so a script that edits the list leaves the stamp's own positions alone. Testing
// has first turns an absent colour into a Python KeyError that carries the colour.
ColorStamp::Positions scriptGetColor(const ColorStamp& stamp, std::uint32_t color)
{
    if (!stamp.has(color)) {
        raiseScriptError(PyExc_KeyError, bp::object(color));
    }
    return stamp.getColor(color);
}

}  // namespace

void exportColorStamp()
{
    using bp::arg;
    // getColor hands its result to Python as this type, so the list class has to be registered
    // before a script calls it.
    bp::class_<ColorStamp::Positions>("TileVectorList")
        .def(bp::vector_indexing_suite<ColorStamp::Positions>());

    using S = ColorStamp;
    bp::class_<S, boost::shared_ptr<S>>("ColorStamp", "A colour map of one colour per tile, read by the scripts.",
                                        bp::no_init)
        .def("__init__", bp::make_constructor(&makeColorStamp, bp::default_call_policies(),
                                              (arg("imagePath"), arg("allowFlipX"), arg("allowFlipY"))))
        .def("get", &scriptGet, (arg("self"), arg("x"), arg("y"), arg("size"), arg("flipX"), arg("flipY")),
             "The colour of the stamp stretched over size at (x, y), mirrored as asked.")
        .def("getSimple", &scriptGetSimple, (arg("self"), arg("x"), arg("y"), arg("flipX")),
             "The colour at (x, y) of the stamp at its own size, mirrored horizontally when asked.")
        .def("getColor", &scriptGetColor, (arg("self"), arg("color")),
             "The positions of the colour's pixels, by column then row; KeyError when it does not occur.")
        .def("has", &S::has, (arg("self"), arg("color")), "Whether the colour occurs in the image.")
        .def("canFlipX", &S::canFlipX, (arg("self")), "Whether the stamp may be mirrored horizontally.")
        .def("canFlipY", &S::canFlipY, (arg("self")), "Whether the stamp may be mirrored vertically.")
        .def("setForceFlipX", &S::setForceFlipX, (arg("self"), arg("flipX")),
             "Stores a flag for the scripts; get and getSimple do not read it.")
        .def("forceFlipX", &S::forceFlipX, (arg("self")), "The flag setForceFlipX stored.")
        .def("getSize", &S::getSize, bp::return_value_policy<bp::copy_const_reference>(), (arg("self")),
             "The stamp's (width, height) in pixels, one pixel per tile.")
        .def_readonly("image", &S::imagePath)
        .def("__setattr__", &strictSetattr);
}

}  // namespace vd
