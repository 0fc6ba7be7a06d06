/*
 * Exposes the three-float pixel vector to Python through Boost.Python. Small free functions adapt
 * the class to what a script expects: new objects from the unit conversions, the same object back
 * from an in-place division, a hash and a text form. exportVec3 binds them beside the members and
 * operators.
 */
#include "vd/foundation/Vec3.h"

#include <sstream>
#include <string>

#include <boost/python.hpp>

#include "vd/foundation/ValueScript.h"

namespace bp = boost::python;

namespace vd {

namespace {

// Values at scales without a script class come back as a Vector3 holding them in the target unit.
template <int To>
Vector3 convertTo(const Vector3& v)
{
    // Only this step rescales. The return relabels the numbers as a Vector3, so the script has to
    // keep track of their unit itself.
    Vec3<float, To> converted(v);
    return Vector3(converted.x, converted.y, converted.z);
}

Vector3 copy(const Vector3& v)
{
    return v;
}

// Python's /= rebinds the name to whatever this returns, so handing back the source object keeps
// other references to the vector in step.
bp::object divideInPlace(bp::back_reference<Vector3&> self, const Vector3& divisor)
{
    self.get() /= divisor;
    return self.source();
}

long hashOf(const Vector3& v)
{
    // Uses the fields that operator== compares. Scripts can write them, so a vector serving as a
    // dictionary key must stay unchanged.
    return detail::hashFields(v.x, v.y, v.z);
}

std::string repr(const Vector3& v)
{
    std::ostringstream out;
    // Default stream precision keeps six significant digits: 1234567 prints as 1.23457e+06.
    out << "<" << detail::scriptClassName<Vector3>() << "(x=" << v.x << ", y=" << v.y << ", z=" << v.z << ")>";
    return out.str();
}

void move(Vector3& v, float x, float y, float z)
{
    v.move(x, y, z);
}

}  // namespace

void exportVec3()
{
    bp::class_<Vector3>("Vector3", bp::init<>())
        .def(bp::init<float, float, float>((bp::arg("x"), bp::arg("y"), bp::arg("z"))))
        .def(bp::init<const Vector3&>((bp::arg("position"))))
        .def(bp::init<const sf::Vector3f&>((bp::arg("position"))))
        .def_readwrite("x", &Vector3::x)
        .def_readwrite("y", &Vector3::y)
        .def_readwrite("z", &Vector3::z)
        .def(bp::self + bp::self)
        .def(bp::self - bp::self)
        .def(bp::self += bp::self)
        .def(bp::self -= bp::self)
        .def(bp::self *= bp::self)
        .def("__itruediv__", &divideInPlace)
        .def(bp::self == bp::self)
        .def(bp::self != bp::self)
        .def("__hash__", &hashOf)
        .def("toSfml", &Vector3::toSfml)
        .def("asVector", &copy)
        .def("asPixel", &copy)
        .def("asSubtile", &convertTo<Sizes::SUBTILE>)
        .def("asTile", &convertTo<Sizes::TILE>)
        .def("asSegment", &convertTo<Sizes::SEGMENT>)
        .def("asChunk", &convertTo<Sizes::CHUNK>)
        .def("asRegion", &convertTo<Sizes::REGION>)
        .def("move", &move, (bp::arg("x"), bp::arg("y"), bp::arg("z")))
        .def("__repr__", &repr);
}

}  // namespace vd
