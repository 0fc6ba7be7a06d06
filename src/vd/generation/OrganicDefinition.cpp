/*
 * Builds a plant's description from script values and exposes it to Python as "Organic". The
 * constructor makes sure that the list of tile kinds is not empty, and the axis keeps its floor
 * default until a script assigns another.
 */
#include "vd/generation/OrganicDefinition.h"

#include <boost/python.hpp>

namespace bp = boost::python;

namespace vd {

OrganicDefinition::OrganicDefinition(const bp::object& onCreate, const PixelVector& size, const bp::list& habitables)
    : onCreate(onCreate)
    , size(size)
    , habitables(habitables)
{
    // Works on the member because the parameter is const, but both refer to one Python list. A
    // caller that passes the same empty list to two definitions finds a single "soil" in it, since
    // the second sees a length of 1.
    if (bp::len(this->habitables) == 0) {
        this->habitables.append("soil");
    }
}

void exportOrganicDefinition()
{
    using bp::arg;
    using D = OrganicDefinition;
    bp::class_<D, bp::bases<ComponentDefinition>>(
        "Organic", "A plant: footprint, the tile kinds it grows on, its side and the factory of its script object.",
        bp::init<bp::object, const PixelVector&, const bp::list&>((arg("onCreate"), arg("size"), arg("habitables"))))
        .def_readwrite("onCreate", &D::onCreate, "Called with (entity, component); returns the script object.")
        .def_readwrite("size", &D::size, "Width and height in pixels.")
        .def_readwrite("habitables", &D::habitables, "The tile kinds the plant may stand on.")
        .def_readwrite("axis", &D::axis, "AXIS_FLOOR stands on the floor; any other axis hangs from a ceiling.")
        .def("getType", &D::getType);
}

}  // namespace vd
