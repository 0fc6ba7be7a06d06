/*
 * Registers SFML's rectangles for scripts, once for float and once for int, from one template. The
 * fields appear as x and y although SFML and the constructor's keywords call them left and top;
 * repr reads them back under the script names.
 */
#include <string>

#include <boost/python.hpp>

#include <SFML/Graphics/Rect.hpp>

#include "vd/frontend/SfmlModule.h"

namespace bp = boost::python;

namespace vd {

namespace {

// Built from the object's own class name and attributes, so a script subclass shows its name.
std::string repr(bp::object self)
{
    // Gives for example <sfRect(x=1.0, y=2.0, width=3.0, height=4.0)>. The numbers are formatted
    // by Python's own str.
    bp::object text = bp::str("<") + bp::str(self.attr("__class__").attr("__name__")) + "(x=" +
                      bp::str(self.attr("x")) + ", y=" + bp::str(self.attr("y")) + ", width=" +
                      bp::str(self.attr("width")) + ", height=" + bp::str(self.attr("height")) + ")>";
    return bp::extract<std::string>(text);
}

// The casts choose between SFML's overloads. In the second form of intersects the caller's
// rectangle is changed in place, so it must be of the same registered type.
template <class T>
void exportRect(const char* name)
{
    using R = sf::Rect<T>;
    using V = sf::Vector2<T>;
    bp::class_<R>(name, bp::init<>())
        .def(bp::init<T, T, T, T>((bp::arg("left"), bp::arg("top"), bp::arg("width"), bp::arg("height"))))
        .def_readwrite("x", &R::left)
        .def_readwrite("y", &R::top)
        .def_readwrite("width", &R::width)
        .def_readwrite("height", &R::height)
        .def("contains", static_cast<bool (R::*)(T, T) const>(&R::contains), (bp::arg("x"), bp::arg("y")))
        .def("contains", static_cast<bool (R::*)(const V&) const>(&R::contains), bp::arg("point"))
        .def("intersects", static_cast<bool (R::*)(const R&) const>(&R::intersects), bp::arg("rectangle"))
        .def("intersects", static_cast<bool (R::*)(const R&, R&) const>(&R::intersects),
             (bp::arg("rectangle"), bp::arg("intersection")), "Also fills intersection with the overlap.")
        .def("__repr__", &repr);
}

}  // namespace

// Must run before exportSfmlGraphics, which uses an sf::IntRect as a default argument.
void exportSfmlRects()
{
    exportRect<float>("sfRect");
    exportRect<int>("sfIntRect");
}

}  // namespace vd
