/*
 * Binds SFML's colour type to Python as a mutable value with channel access, equality, addition
 * and multiplication. Construction goes through a factory function, which lets scripts name the
 * channels and leave some out.
 */
#include "vd/frontend/Color.h"

#include <boost/python.hpp>
#include <SFML/Graphics/Color.hpp>

namespace bp = boost::python;

namespace vd {

namespace {

// make_constructor takes ownership of the returned pointer, so the colour is freed with its Python
// object.
sf::Color* makeColor(sf::Uint8 red, sf::Uint8 green, sf::Uint8 blue, sf::Uint8 alpha)
{
    return new sf::Color(red, green, blue, alpha);
}

}  // namespace

void exportColor()
{
    // With every channel defaulted, a bare Color() is opaque black.
    bp::class_<sf::Color>("Color", "A colour of four 8-bit channels.", bp::no_init)
        .def("__init__", bp::make_constructor(&makeColor, bp::default_call_policies(),
                                              (bp::arg("red") = 0, bp::arg("green") = 0, bp::arg("blue") = 0,
                                               bp::arg("alpha") = 255)))
        .def_readwrite("r", &sf::Color::r)
        .def_readwrite("g", &sf::Color::g)
        .def_readwrite("b", &sf::Color::b)
        .def_readwrite("a", &sf::Color::a)
        .def(bp::self == bp::self)
        .def(bp::self != bp::self)
        .def(bp::self + bp::self)
        .def(bp::self += bp::self)
        .def(bp::self * bp::self)
        .def(bp::self *= bp::self)
        // Mutable and compared by value.
        .attr("__hash__") = bp::object();
}

}  // namespace vd
