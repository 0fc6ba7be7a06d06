#include "vd/frontend/Color.h"

#include <boost/python.hpp>
#include <SFML/Graphics/Color.hpp>

namespace bp = boost::python;

namespace vd {

void exportColor()
{
    bp::class_<sf::Color>("Color", bp::init<>())
        .def(bp::init<sf::Uint8, bp::optional<sf::Uint8, sf::Uint8, sf::Uint8>>(
            (bp::arg("red"), bp::arg("green") = 0, bp::arg("blue") = 0, bp::arg("alpha") = 255)))
        .def_readwrite("r", &sf::Color::r)
        .def_readwrite("g", &sf::Color::g)
        .def_readwrite("b", &sf::Color::b)
        .def_readwrite("a", &sf::Color::a)
        .def(bp::self == bp::self)
        .def(bp::self != bp::self);
}

}  // namespace vd
