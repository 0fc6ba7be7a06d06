#include "vd/terrain/Tile.h"

#include <vector>

#include <boost/python.hpp>
#include <boost/python/suite/indexing/vector_indexing_suite.hpp>

#include "vd/terrain/TileComponent.h"

namespace bp = boost::python;

namespace vd {

void Tile::resetFrame()
{
    if (component && component->isStandard()) {
        frame = -1;
    }
}

namespace {

// Agrees with equality: the id alone.
long tileHash(const Tile& tile)
{
    return static_cast<long>(tile.id);
}

}  // namespace

void exportTile()
{
    using bp::arg;
    bp::class_<Tile>("ActiveTile", bp::init<>())
        .def(bp::init<std::uint32_t, boost::shared_ptr<TileComponent>>((arg("id"), arg("component"))))
        .def_readwrite("id", &Tile::id)
        .def_readwrite("frame", &Tile::frame)
        .add_property("component", bp::make_getter(&Tile::component, bp::return_value_policy<bp::return_by_value>()),
                      bp::make_setter(&Tile::component))
        .def("__eq__", &Tile::operator==)
        .def("__ne__", &Tile::operator!=)
        .def("__hash__", &tileHash);

    bp::class_<std::vector<Tile>>("TileList").def(bp::vector_indexing_suite<std::vector<Tile>, true>());
}

}  // namespace vd
