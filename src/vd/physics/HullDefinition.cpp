/*
 * Exposes the hull definition to Python as a class held by shared pointer, whose constructor takes
 * an optional opacity.
 */
#include "vd/physics/HullDefinition.h"

#include <boost/make_shared.hpp>
#include <boost/python.hpp>

namespace bp = boost::python;

namespace vd {

namespace {

boost::shared_ptr<HullDefinition> makeDefinition(std::uint32_t opacity)
{
    auto made = boost::make_shared<HullDefinition>();
    made->opacity = opacity;
    return made;
}

}  // namespace

void exportHullDefinition()
{
    using D = HullDefinition;
    // no_init leaves makeDefinition as the only constructor: Hull() gives opacity 0, Hull(5) gives
    // 5, and enabled starts true either way.
    bp::class_<D, boost::shared_ptr<D>, bp::bases<ComponentDefinition>>(
        "Hull", "What blocks light around an entity.", bp::no_init)
        .def("__init__", bp::make_constructor(&makeDefinition, bp::default_call_policies(), (bp::arg("opacity") = 0u)))
        .def_readwrite("enabled", &D::enabled)
        .def_readwrite("opacity", &D::opacity)
        .def("getType", &D::getType);
}

}  // namespace vd
