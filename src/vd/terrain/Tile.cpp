#include "vd/terrain/Tile.h"

#include <vector>

#include <boost/python.hpp>
#include <boost/python/suite/indexing/vector_indexing_suite.hpp>

#include "vd/foundation/BlockPool.h"
#include "vd/foundation/ScriptError.h"
#include "vd/terrain/TileComponent.h"
#include "vd/terrain/TileSystem.h"

namespace bp = boost::python;

namespace vd {

void* TileSegment::operator new(std::size_t)
{
    return BlockPool<sizeof(TileSegment), alignof(TileSegment)>::take();
}

void TileSegment::operator delete(void* block)
{
    if (block != nullptr) {
        BlockPool<sizeof(TileSegment), alignof(TileSegment)>::give(block);
    }
}

void Tile::setId(std::uint32_t value)
{
    (store != nullptr ? store->ids[index] : id) = value;
}

void Tile::setFrame(std::int16_t value)
{
    if (store != nullptr) {
        store->setFrame(index, value);
    } else {
        frame = value;
    }
}

boost::shared_ptr<TileComponent> Tile::getComponent() const
{
    if (store == nullptr) {
        return component;
    }
    const std::uint32_t stored = store->ids[index];
    return stored != 0 && kinds ? kinds->owner(stored) : boost::shared_ptr<TileComponent>();
}

void Tile::setComponent(boost::shared_ptr<TileComponent> value)
{
    if (store != nullptr) {
        raiseScriptError(PyExc_AttributeError, "The kind of a stored tile follows its id");
    }
    component = std::move(value);
}

namespace {

// Agrees with equality: the id alone.
long tileHash(const Tile& tile)
{
    return static_cast<long>(tile.getId());
}

}  // namespace

void exportTile()
{
    using bp::arg;
    bp::class_<Tile>("ActiveTile", bp::init<>())
        .def(bp::init<std::uint32_t, boost::shared_ptr<TileComponent>>((arg("id"), arg("component"))))
        .add_property("id", &Tile::getId, &Tile::setId)
        .add_property("frame", &Tile::getFrame, &Tile::setFrame)
        .add_property("component", &Tile::getComponent, &Tile::setComponent)
        .def("__eq__", &Tile::operator==)
        .def("__ne__", &Tile::operator!=)
        .def("__hash__", &tileHash);

    bp::class_<std::vector<Tile>>("TileList").def(bp::vector_indexing_suite<std::vector<Tile>, true>());
}

}  // namespace vd
