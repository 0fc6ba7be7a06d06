/*
 * Derives a realm's dimensions in progressively larger square units from its pixel size and
 * exposes them to Python as read-only values. The constructor does all the work: it takes the
 * pixel size through float, multiplies by the reciprocal of each unit's edge, drops partial units
 * and multiplies the two sides into a count. Nothing is recomputed later, so a changed field would
 * not update the others.
 */
#include "vd/foundation/RealmSize.h"

#include <boost/python.hpp>

namespace bp = boost::python;

namespace vd {

namespace {

// The reciprocals are powers of two, so the product is exact and only the cast drops a remainder:
// 100 * 0.0625 = 6.25 gives 6.
int scaled(float value, long double reciprocal)
{
    return static_cast<int>(static_cast<long double>(value) * reciprocal);
}

// Wraps like the 32-bit product it stands for, without overflowing a signed int.
int count(int a, int b)
{
    return static_cast<int>(static_cast<unsigned>(a) * static_cast<unsigned>(b));
}

}  // namespace

RealmSize::RealmSize() = default;

RealmSize::RealmSize(const PixelVector& pixels)
    : width(pixels.x)
    , height(pixels.y)
    , halfWidth(pixels.x / 2)
    , halfHeight(pixels.y / 2)
{
    // Floats hold whole numbers exactly only up to 16777216, so beyond that size and the derived
    // units may differ slightly from width and height, which are copied as integers.
    float W = static_cast<float>(pixels.x);
    float H = static_cast<float>(pixels.y);
    // The step through long long keeps a negative size defined, since casting a negative float
    // straight to unsigned is not; -1 becomes 4294967295.
    size.x = static_cast<unsigned int>(static_cast<long long>(W));
    size.y = static_cast<unsigned int>(static_cast<long long>(H));
    subtileWidth = scaled(W, 0.125L);
    subtileHeight = scaled(H, 0.125L);
    // Counts multiply the truncated sides, so only whole units count: 100 x 40 pixels hold 6 x 2 =
    // 12 tiles.
    subtileCount = count(subtileWidth, subtileHeight);
    tileWidth = scaled(W, 0.0625L);
    tileHeight = scaled(H, 0.0625L);
    tileCount = count(tileWidth, tileHeight);
    segmentHeight = scaled(H, 0.00390625L);
    segmentWidth = scaled(W, 0.00390625L);
    segmentCount = count(segmentHeight, segmentWidth);
    chunkHeight = scaled(H, 0.0009765625L);
    chunkWidth = scaled(W, 0.0009765625L);
    chunkCount = count(chunkHeight, chunkWidth);
    regionHeight = scaled(H, 0.000244140625L);
    regionWidth = scaled(W, 0.000244140625L);
    regionCount = count(regionHeight, regionWidth);
}

namespace {

// Scripts have no class for an unsigned pixel vector; the values are the same.
PixelVector scriptSize(const RealmSize& record)
{
    return PixelVector(static_cast<int>(record.size.x), static_cast<int>(record.size.y));
}

}  // namespace

void exportRealmSize()
{
    bp::class_<RealmSize>("RealmSize", bp::init<const PixelVector&>(bp::arg("size")))
        .add_property("size", &scriptSize)
        .def_readonly("width", &RealmSize::width)
        .def_readonly("height", &RealmSize::height)
        .def_readonly("halfWidth", &RealmSize::halfWidth)
        .def_readonly("halfHeight", &RealmSize::halfHeight)
        .def_readonly("subtileWidth", &RealmSize::subtileWidth)
        .def_readonly("subtileHeight", &RealmSize::subtileHeight)
        .def_readonly("subtileCount", &RealmSize::subtileCount)
        .def_readonly("tileWidth", &RealmSize::tileWidth)
        .def_readonly("tileHeight", &RealmSize::tileHeight)
        .def_readonly("tileCount", &RealmSize::tileCount)
        .def_readonly("segmentHeight", &RealmSize::segmentHeight)
        .def_readonly("segmentWidth", &RealmSize::segmentWidth)
        .def_readonly("segmentCount", &RealmSize::segmentCount)
        .def_readonly("chunkHeight", &RealmSize::chunkHeight)
        .def_readonly("chunkWidth", &RealmSize::chunkWidth)
        .def_readonly("chunkCount", &RealmSize::chunkCount)
        .def_readonly("regionHeight", &RealmSize::regionHeight)
        .def_readonly("regionWidth", &RealmSize::regionWidth)
        .def_readonly("regionCount", &RealmSize::regionCount);
}

}  // namespace vd
