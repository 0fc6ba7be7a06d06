/*
 * Registers SFML's two- and three-component vectors for scripts, with arithmetic and comparison by
 * value. The integer vector also gets a hash and an ordering, so it can be a dictionary key and be
 * sorted; the float ones are made unhashable.
 */
#include <cstdint>
#include <string>

#include <boost/python.hpp>

#include <SFML/System/Vector2.hpp>
#include <SFML/System/Vector3.hpp>

#include "vd/frontend/SfmlModule.h"

namespace bp = boost::python;

namespace vd {

namespace {

// Built from the object's own class name and attributes, so a script subclass shows its name.
std::string repr(bp::object self)
{
    bp::object text = bp::str("<") + bp::str(self.attr("__class__").attr("__name__")) + "(x=" +
                      bp::str(self.attr("x")) + ", y=" + bp::str(self.attr("y")) + ")>";
    return bp::extract<std::string>(text);
}

// Puts y in the upper half and mixes in x: (3, 2) gives 0x20000 ^ 3 = 131075. Equal vectors give
// equal hashes, as a dictionary requires. A vector must not be changed while it is a key, or it is
// no longer found.
long tileHash(const sf::Vector2i& v)
{
    // Shifted as unsigned, because y may be negative or too large for a signed shift.
    auto shifted = static_cast<std::uint32_t>(v.y) << 16;
    return static_cast<std::int32_t>(shifted ^ static_cast<std::uint32_t>(v.x));
}

// Orders by x first and by y only where x is equal: (1, 5) comes before (2, 0), and (2, 0) before
// (2, 1). The four comparison functions below rest on this one, so they cannot disagree.
int compare(const sf::Vector2i& a, const sf::Vector2i& b)
{
    if (a.x == b.x && a.y == b.y) {
        return 0;
    }
    if (a.x < b.x || (a.x == b.x && a.y < b.y)) {
        return -1;
    }
    return 1;
}

bool lessThan(const sf::Vector2i& a, const sf::Vector2i& b)
{
    return compare(a, b) < 0;
}

bool lessEqual(const sf::Vector2i& a, const sf::Vector2i& b)
{
    return compare(a, b) <= 0;
}

bool greaterThan(const sf::Vector2i& a, const sf::Vector2i& b)
{
    return compare(a, b) > 0;
}

bool greaterEqual(const sf::Vector2i& a, const sf::Vector2i& b)
{
    return compare(a, b) >= 0;
}

// Returns the class object so that the caller can add to it what only one of the element types
// gets.
template <class T>
bp::class_<sf::Vector2<T>> exportVector2(const char* name)
{
    using V = sf::Vector2<T>;
    bp::class_<V> cls(name, bp::init<>());
    cls.def(bp::init<T, T>((bp::arg("x"), bp::arg("y"))))
        .def_readwrite("x", &V::x)
        .def_readwrite("y", &V::y)
        .def(bp::self + bp::self)
        .def(bp::self - bp::self)
        .def(bp::self += bp::self)
        .def(bp::self -= bp::self)
        .def(bp::self == bp::self)
        .def("__repr__", &repr);
    return cls;
}

}  // namespace

void exportSfmlVectors()
{
    // Mutable values compared by value: not hashable unless a hash is defined on purpose.
    exportVector2<float>("sfVector").attr("__hash__") = bp::object();

    exportVector2<int>("sfTileVector")
        .def("__hash__", &tileHash)
        .def("__lt__", &lessThan)
        .def("__le__", &lessEqual)
        .def("__gt__", &greaterThan)
        .def("__ge__", &greaterEqual);

    bp::class_<sf::Vector3f>("sfVector3f", bp::init<>())
        .def(bp::init<float, float, float>((bp::arg("x"), bp::arg("y"), bp::arg("z"))))
        .def_readwrite("x", &sf::Vector3f::x)
        .def_readwrite("y", &sf::Vector3f::y)
        .def_readwrite("z", &sf::Vector3f::z)
        .def(bp::self + bp::self)
        .def(bp::self - bp::self)
        .def(bp::self += bp::self)
        .def(bp::self -= bp::self)
        .def(bp::self == bp::self)
        .attr("__hash__") = bp::object();
}

}  // namespace vd
