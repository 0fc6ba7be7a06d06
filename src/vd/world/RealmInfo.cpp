/*
 * Carries a realm's short description over a stream and exposes it to Python. Packing reads a live
 * realm, while unpacking fills a plain record that needs none, so the two must agree on the order
 * and types of the fields. The start area shrinks to whole 16-pixel tiles on the way out and grows
 * back to pixels on the way in.
 */
#include "vd/world/RealmInfo.h"

#include <boost/python.hpp>
#include <boost/python/suite/indexing/vector_indexing_suite.hpp>

#include "vd/foundation/DataStream.h"
#include "vd/foundation/ScriptError.h"
#include "vd/world/Realm.h"

namespace bp = boost::python;

namespace vd {

namespace {

std::int32_t toTiles(float pixels)
{
    return detail::truncateTo<std::int32_t>(static_cast<double>(pixels) * 0.0625);
}

std::int32_t toPixels(std::int32_t tiles)
{
    // Multiplying as unsigned makes a huge tile number from the stream wrap, where signed overflow
    // would be undefined; -2 still gives -32.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(tiles) * 16u);
}

}  // namespace

void RealmInfo::pack(const boost::shared_ptr<Realm>& realm, DataStream& stream)
{
    stream.writeString(realm->name);
    stream.writeUint32(realm->uid);
    stream.writePixelVector(PixelVector(realm->size.width, realm->size.height));
    stream.writeUint32(realm->groundLevel);
    const Rect& area = realm->startArea;
    // Parts of a tile are lost: a left edge at 100 pixels travels as 6 and comes back as 96.
    stream.writePixelRect(PixelRect(toTiles(area.left), toTiles(area.top), toTiles(area.width), toTiles(area.height)));
}

void RealmInfo::unpack(DataStream& stream)
{
    // Each read mirrors the write at the same place in pack; a field added or moved in one alone
    // shifts all that follow.
    name = stream.readString();
    uid = stream.readUint32();
    size = stream.readPixelVector();
    groundLevel = stream.readUint32();
    PixelRect tiles = stream.readPixelRect();
    startArea = PixelRect(toPixels(tiles.left), toPixels(tiles.top), toPixels(tiles.width), toPixels(tiles.height));
}

namespace {

// Returned by reference, so a script that changes a coordinate of the size changes the record
// itself.
PixelVector& getSize(RealmInfo& info)
{
    return info.size;
}

void setSize(RealmInfo& info, const PixelVector& size)
{
    info.size = size;
}

PixelRect& getStartArea(RealmInfo& info)
{
    return info.startArea;
}

void setStartArea(RealmInfo& info, const PixelRect& area)
{
    info.startArea = area;
}

}  // namespace

void exportRealmInfo()
{
    using bp::arg;
    bp::class_<RealmInfo>("RealmInfo")
        .def("pack", &RealmInfo::pack, (arg("realm"), arg("stream")))
        .staticmethod("pack")
        .def("unpack", &RealmInfo::unpack, (arg("self"), arg("stream")))
        .def_readwrite("name", &RealmInfo::name)
        .def_readwrite("uid", &RealmInfo::uid)
        .add_property("size", bp::make_function(&getSize, bp::return_internal_reference<>()), &setSize)
        .def_readwrite("groundLevel", &RealmInfo::groundLevel)
        .add_property("startArea", bp::make_function(&getStartArea, bp::return_internal_reference<>()),
                      &setStartArea)
        .def("__setattr__", &strictSetattr);

    bp::class_<RealmInfoList>("RealmInfoList").def(bp::vector_indexing_suite<RealmInfoList>());
}

}  // namespace vd
