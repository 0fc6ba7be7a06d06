/*
 * Publishes the unit-size constants to scripts as attributes of a class that cannot be
 * instantiated. A constant added to the struct reaches scripts only once it is listed here as
 * well.
 */
#include "vd/foundation/Sizes.h"

#include <boost/python.hpp>

namespace bp = boost::python;

namespace vd {

// no_init is required because the deleted default constructor would otherwise be bound as
// __init__; noncopyable leaves out the by-value conversion to scripts.
void exportSizes()
{
    // Read-only static properties: assigning to one from a script raises.
    bp::class_<Sizes, boost::noncopyable>("Sizes", bp::no_init)
        .def_readonly("PIXEL", &Sizes::PIXEL)
        .def_readonly("SUBTILE", &Sizes::SUBTILE)
        .def_readonly("TILE", &Sizes::TILE)
        .def_readonly("TILE_SUBTILE", &Sizes::TILE_SUBTILE)
        .def_readonly("SEGMENT", &Sizes::SEGMENT)
        .def_readonly("SEGMENT_SUBTILE", &Sizes::SEGMENT_SUBTILE)
        .def_readonly("SEGMENT_TILE", &Sizes::SEGMENT_TILE)
        .def_readonly("CHUNK", &Sizes::CHUNK)
        .def_readonly("CHUNK_TILE", &Sizes::CHUNK_TILE)
        .def_readonly("REGION", &Sizes::REGION)
        .def_readonly("REGION_SUBTILE", &Sizes::REGION_SUBTILE)
        .def_readonly("REGION_TILE", &Sizes::REGION_TILE)
        .def_readonly("REGION_SEGMENT", &Sizes::REGION_SEGMENT)
        .def_readonly("REGION_CHUNK", &Sizes::REGION_CHUNK);
}

}  // namespace vd
