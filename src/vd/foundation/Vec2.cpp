/*
 * Exposes the vector value types to scripts as seven classes, one of floats and six of integers,
 * each tied to a unit scale. One template registers them all, so a method added there appears in
 * every class. The small functions before it adapt the C++ operations to script rules: a change of
 * unit that does not fit is refused, integer division by zero raises, and non-finite numbers are
 * rejected where they cannot give a result. Changes of unit meet in convert, except for float
 * vectors going to another unit through the as... methods.
 */
#include "vd/foundation/Vec2.h"

#include <sstream>
#include <string>
#include <type_traits>

#include <boost/python.hpp>

#include "vd/foundation/ValueScript.h"

namespace bp = boost::python;

namespace vd {

namespace {

// Construction from another vector class: the change of unit, refused when the result
// does not fit an integer class.
template <class V, class Source>
V convert(const Source& source)
{
    using T = typename V::value_type;
    // The factor is the source scale over the target scale. From scale 1 to scale 16 it is 0.0625,
    // so 40 gives 2.5, which an integer class cuts to 2, and -40 gives -2. From 4096 to 1, a value
    // of 1000000 exceeds a 32-bit integer and raises ValueError.
    constexpr double factor = detail::scaleFactor<Source::scale, V::scale>;
    return V(detail::scriptConvertElement<T>(source.x, factor), detail::scriptConvertElement<T>(source.y, factor));
}

// Returns a new heap object because make_constructor expects a pointer, which the script instance
// then owns.
template <class V, class Source>
V* convertFrom(const Source& source)
{
    return new V(convert<V>(source));
}

// Float values at scales without a script class come back as a Vector holding the values
// in the target unit.
template <class V, int To>
auto convertTo(const V& v)
{
    using T = typename V::value_type;
    // Integer vectors return the class of the target scale. A Vector holding 40 gives a Vector
    // holding 2.5 for scale 16, and that result no longer records its unit: converting it again
    // would divide again.
    if constexpr (std::is_integral_v<T>) {
        return convert<Vec2<T, To>>(v);
    } else {
        Vec2<float, To> converted(v);
        return Vector(converted.x, converted.y);
    }
}

template <class V>
Vector asVector(const V& v)
{
    return convert<Vector>(v);
}

// The back_reference supplies both the C++ value and the script object around it. Returning that
// same object lets "a /= b" keep the identity of a.
template <class V>
bp::object divideInPlace(bp::back_reference<V&> self, const V& divisor)
{
    if constexpr (std::is_integral_v<typename V::value_type>) {
        // Integer division by zero is undefined in C++, so a zero in either component refuses the
        // whole operation before self changes. Float vectors skip the test.
        if (divisor.x == 0 || divisor.y == 0) {
            raiseScriptError(PyExc_ZeroDivisionError, "integer vector division by zero");
        }
    }
    self.get() /= divisor;
    return self.source();
}

// A non-finite factor has no integer result and is refused for integer vectors; a float vector can
// hold the outcome, so it passes.
template <class V>
V scale(const V& v, float factor)
{
    if constexpr (std::is_integral_v<typename V::value_type>) {
        detail::requireFinite(factor, "factor");
    }
    return v * factor;
}

template <class V>
bool lessThan(const V& a, const V& b)
{
    return a.compare(b) < 0;
}

template <class V>
bool lessEqual(const V& a, const V& b)
{
    return a.compare(b) <= 0;
}

template <class V>
bool greaterThan(const V& a, const V& b)
{
    return a.compare(b) > 0;
}

template <class V>
bool greaterEqual(const V& a, const V& b)
{
    return a.compare(b) >= 0;
}

// The scale is not part of the hash, so vectors of different classes with equal fields merely
// collide.
template <class V>
long hashOf(const V& v)
{
    return detail::hashFields(v.x, v.y);
}

// The name comes from the registered class, giving for instance "<TileVector(x=3, y=4)>".
template <class V>
std::string repr(const V& v)
{
    std::ostringstream out;
    out << "<" << detail::scriptClassName<V>() << "(x=";
    detail::writeElement(out, v.x);
    out << ", y=";
    detail::writeElement(out, v.y);
    out << ")>";
    return out.str();
}

template <class V>
bool shouldLoop(const V& v, typename V::value_type loopWidth)
{
    return v.shouldLoop(loopWidth);
}

template <class V>
void loop(V& v, typename V::value_type loopWidth)
{
    // An infinite x would stay outside the realm however often a script loops it.
    detail::requireFinite(loopWidth, "loopWidth");
    // Both checks come before v changes, so a refused call leaves it as it was. For integer
    // vectors they compile to nothing.
    detail::requireFinite(v.x, "x");
    v.loop(loopWidth);
}

template <class V>
float ownAngle(const V& v, bool asDegrees)
{
    return v.getAngle(asDegrees);
}

template <class V>
float angleTo(const V& v, const V& position, typename V::value_type loopWidth, bool asDegrees)
{
    return v.getAngle(position, loopWidth, asDegrees);
}

template <class V>
float distanceTo(const V& v, const V& position, typename V::value_type loopWidth)
{
    return v.getDistance(position, loopWidth);
}

template <class V>
PixelVector directionTo(const V& v, const V& position, typename V::value_type loopWidth)
{
    return v.getDirection(position, loopWidth);
}

template <class V>
int directionX(const V& v, typename V::value_type x, typename V::value_type loopWidth)
{
    return v.getDirectionX(x, loopWidth);
}

// The unnamed loop width is accepted, so scripts can call this like getDirectionX, but it has no
// effect on the result.
template <class V>
int directionY(const V& v, typename V::value_type y, typename V::value_type)
{
    return v.getDirectionY(y);
}

template <class V>
void move(V& v, typename V::value_type x, typename V::value_type y)
{
    v.move(x, y);
}

template <class V, class Source>
void addConversion(bp::class_<V>& cls)
{
    cls.def("__init__", bp::make_constructor(&convertFrom<V, Source>, bp::default_call_policies(),
                                             (bp::arg("position"))));
}

template <class T, int S>
void exportVec2(const char* name)
{
    using V = Vec2<T, S>;
    // Typed as T, so the default loop width is a float for Vector and an int for the other
    // classes.
    const T zero = 0;

    bp::class_<V> cls(name, bp::init<>());
    cls.def(bp::init<T, T>((bp::arg("x"), bp::arg("y"))));
    cls.def(bp::init<const sf::Vector2<T>&>((bp::arg("position"))));
    // One of these sources is V itself, with a factor of 1, which lets scripts copy a vector
    // through its constructor.
    addConversion<V, Vector>(cls);
    addConversion<V, PixelVector>(cls);
    addConversion<V, SubtileVector>(cls);
    addConversion<V, TileVector>(cls);
    addConversion<V, SegmentVector>(cls);
    addConversion<V, ChunkVector>(cls);
    addConversion<V, RegionVector>(cls);

    // width and height are second names for the same two fields, so writing width also changes x.
    cls.def_readwrite("x", &V::x)
        .def_readwrite("width", &V::x)
        .def_readwrite("y", &V::y)
        .def_readwrite("height", &V::y);

    // Division is bound by hand instead of through bp::self, because it needs the zero test. Only
    // __mul__ takes a number, so the vector must stand on the left.
    cls.def(bp::self + bp::self)
        .def(bp::self - bp::self)
        // The engine's scaling by a number, which ranges of script objects interpolate with.
        .def("__mul__", &scale<V>)
        .def(bp::self += bp::self)
        .def(bp::self -= bp::self)
        .def(bp::self *= bp::self)
        .def("__itruediv__", &divideInPlace<V>)
        .def(bp::self == bp::self)
        .def(bp::self != bp::self)
        .def("__lt__", &lessThan<V>)
        .def("__le__", &lessEqual<V>)
        .def("__gt__", &greaterThan<V>)
        .def("__ge__", &greaterEqual<V>)
        .def("__hash__", &hashOf<V>);

    cls.def("toSfml", &V::toSfml)
        .def("asVector", &asVector<V>)
        .def("asPixel", &convertTo<V, Sizes::PIXEL>)
        .def("asSubtile", &convertTo<V, Sizes::SUBTILE>)
        .def("asTile", &convertTo<V, Sizes::TILE>)
        .def("asSegment", &convertTo<V, Sizes::SEGMENT>)
        .def("asChunk", &convertTo<V, Sizes::CHUNK>)
        .def("asRegion", &convertTo<V, Sizes::REGION>);

    // getAngle(False) fails to match the vector overload, since a bool is no vector, and falls
    // through to the one that takes only asDegrees.
    cls.def("shouldLoop", &shouldLoop<V>)
        .def("loop", &loop<V>, (bp::arg("loopWidth")))
        .def("getAngle", &ownAngle<V>, (bp::arg("asDegrees") = true))
        // Registered last so it is tried first: a vector argument selects it.
        .def("getAngle", &angleTo<V>,
             (bp::arg("position"), bp::arg("loopWidth") = zero, bp::arg("asDegrees") = true))
        .def("getDistance", &distanceTo<V>, (bp::arg("position"), bp::arg("loopWidth") = zero))
        .def("getDirection", &directionTo<V>, (bp::arg("position"), bp::arg("loopWidth") = zero))
        .def("getDirectionX", &directionX<V>, (bp::arg("x"), bp::arg("loopWidth") = zero))
        .def("getDirectionY", &directionY<V>, (bp::arg("y"), bp::arg("loopWidth") = zero))
        .def("move", &move<V>, (bp::arg("x"), bp::arg("y")))
        .def("__repr__", &repr<V>);
}

}  // namespace

// The order of these calls is free: methods look up the classes they return when called, and the
// defaults converted during registration are plain numbers and bools.
void exportVectors()
{
    exportVec2<float, Sizes::PIXEL>("Vector");
    exportVec2<int, Sizes::PIXEL>("PixelVector");
    exportVec2<int, Sizes::SUBTILE>("SubtileVector");
    exportVec2<int, Sizes::TILE>("TileVector");
    exportVec2<int, Sizes::SEGMENT>("SegmentVector");
    exportVec2<int, Sizes::CHUNK>("ChunkVector");
    exportVec2<int, Sizes::REGION>("RegionVector");
}

}  // namespace vd
