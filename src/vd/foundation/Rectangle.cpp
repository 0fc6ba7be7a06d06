/*
 * Binds the Rectangle template to Python once per unit and element type. Small function templates
 * wrap the members, giving each overload or computed edge a single plain signature that can be
 * registered. Conversions between integer units go through a script-side helper that can refuse a
 * value, unlike the converting constructor in the header. Geometry itself stays in Rectangle; this
 * layer only chooses names, keywords and default arguments.
 */
#include "vd/foundation/Rectangle.h"

#include <sstream>
#include <string>
#include <type_traits>

#include <boost/python.hpp>

#include "vd/foundation/ValueScript.h"

namespace bp = boost::python;

namespace vd {

namespace {

// Field by field change of unit, refused when a field does not fit an integer class.
template <class R, class Source>
R convert(const Source& source)
{
    using T = typename R::value_type;
    constexpr double factor = detail::scaleFactor<Source::scale, R::scale>;
    return R(detail::scriptConvertElement<T>(source.left, factor), detail::scriptConvertElement<T>(source.top, factor),
             detail::scriptConvertElement<T>(source.width, factor),
             detail::scriptConvertElement<T>(source.height, factor));
}

// make_constructor gives the returned pointer to the new Python instance, which owns it and
// deletes it.
template <class R, class Source>
R* convertFrom(const Source& source)
{
    return new R(convert<R>(source));
}

// Float values at scales without a script class come back as a Rect holding them in the target unit.
template <class R, int To>
auto convertTo(const R& r)
{
    using T = typename R::value_type;
    // Only the taken branch is instantiated, so the return type differs by element type: the
    // integer class of the target unit, or Rect for floats.
    if constexpr (std::is_integral_v<T>) {
        return convert<Rectangle<T, To>>(r);
    } else {
        // Floats use the header's converting constructor instead of the checked helper.
        Rectangle<float, To> converted(r);
        // The numbers are now in the target unit, but the type still says pixels. Calling asPixel
        // on the result therefore leaves them as they are and does not undo the conversion.
        return Rect(converted.left, converted.top, converted.width, converted.height);
    }
}

template <class R>
Rect asRect(const R& r)
{
    return convert<Rect>(r);
}

// Built from the same four fields that equality compares. Since scripts can change those fields,
// altering a rectangle while it is a dictionary key can make it unfindable.
template <class R>
long hashOf(const R& r)
{
    return detail::hashFields(r.left, r.top, r.width, r.height);
}

template <class R>
std::string repr(const R& r)
{
    std::ostringstream out;
    // left and top are printed as x and y, matching the constructor's keywords.
    out << "<" << detail::scriptClassName<R>() << "(x=";
    detail::writeElement(out, r.left);
    out << ", y=";
    detail::writeElement(out, r.top);
    out << ", width=";
    detail::writeElement(out, r.width);
    out << ", height=";
    detail::writeElement(out, r.height);
    out << ")>";
    return out.str();
}

// The edge is computed at each call and bound without a setter; scripts move it by changing x or
// width.
template <class R>
typename R::value_type right(const R& r)
{
    return r.right();
}

template <class R>
typename R::value_type bottom(const R& r)
{
    return r.bottom();
}

template <class R>
typename R::Vector topLeft(const R& r)
{
    return r.topLeft();
}

template <class R>
typename R::Vector size(const R& r)
{
    return r.size();
}

template <class R>
typename R::Vector topRight(const R& r)
{
    return r.topRight();
}

template <class R>
typename R::Vector bottomLeft(const R& r)
{
    return r.bottomLeft();
}

template <class R>
typename R::Vector bottomRight(const R& r)
{
    return r.bottomRight();
}

// Two differently named wrappers stand in for the two move overloads, whose address would
// otherwise need a cast to select one.
template <class R>
void moveBy(R& r, typename R::value_type x, typename R::value_type y)
{
    r.move(x, y);
}

template <class R>
void moveByVector(R& r, const typename R::Vector& offset)
{
    r.move(offset);
}

// The arguments are amounts to add, not the new size: a width of 10 resized by 5 becomes 15.
template <class R>
void resize(R& r, typename R::value_type width, typename R::value_type height)
{
    r.resize(width, height);
}

template <class R>
void adjust(R& r, typename R::value_type x, typename R::value_type y, typename R::value_type width,
            typename R::value_type height)
{
    r.adjust(x, y, width, height);
}

// A loopWidth of 0, the script default, switches off the test across the seam.
template <class R>
bool containsPoint(const R& r, typename R::value_type x, typename R::value_type y, typename R::value_type loopWidth)
{
    return r.contains(x, y, loopWidth);
}

template <class R>
bool containsVector(const R& r, const typename R::Vector& position, typename R::value_type loopWidth)
{
    return r.contains(position, loopWidth);
}

template <class R>
bool intersects(const R& r, const R& other, typename R::value_type loopWidth)
{
    return r.intersects(other, loopWidth);
}

// The script passes in an existing rectangle of the same class, which is overwritten in place,
// with zeros when nothing overlaps.
template <class R>
bool intersectsInto(const R& r, const R& other, R& intersection, typename R::value_type loopWidth)
{
    return r.intersects(other, intersection, loopWidth);
}

template <class R, class Source>
void addConversion(bp::class_<R>& cls)
{
    cls.def("__init__",
            bp::make_constructor(&convertFrom<R, Source>, bp::default_call_policies(), (bp::arg("rect"))));
}

template <class T, int S>
void exportRectangle(const char* name)
{
    using R = Rectangle<T, S>;
    using V = typename R::Vector;
    // Typed as T so that the default keyword value has the same type as the loopWidth parameter,
    // int or float.
    const T zero = 0;

    bp::class_<R> cls(name, bp::init<>());
    cls.def(bp::init<T, T, T, T>((bp::arg("x"), bp::arg("y"), bp::arg("width"), bp::arg("height"))));
    cls.def(bp::init<const V&, const V&>((bp::arg("position"), bp::arg("size"))));
    cls.def(bp::init<const sf::Rect<T>&>((bp::arg("rect"))));
    // Each call adds another __init__ overload. One of the sources is the class itself, which
    // gives scripts a way to copy a rectangle.
    addConversion<R, Rect>(cls);
    addConversion<R, PixelRect>(cls);
    addConversion<R, SubtileRect>(cls);
    addConversion<R, TileRect>(cls);
    addConversion<R, SegmentRect>(cls);
    addConversion<R, ChunkRect>(cls);
    addConversion<R, RegionRect>(cls);

    // x and left, like y and top, are two names for one field, so writing either changes both.
    cls.def_readwrite("x", &R::left)
        .def_readwrite("left", &R::left)
        .def_readwrite("y", &R::top)
        .def_readwrite("top", &R::top)
        .def_readwrite("width", &R::width)
        .def_readwrite("height", &R::height)
        .add_property("right", &right<R>)
        .add_property("bottom", &bottom<R>)
        .add_property("position", &topLeft<R>)
        .add_property("topLeft", &topLeft<R>)
        .add_property("size", &size<R>)
        .add_property("topRight", &topRight<R>)
        .add_property("bottomLeft", &bottomLeft<R>)
        .add_property("bottomRight", &bottomRight<R>);

    // Equality is bound only within one class, so the unit is never ignored when rectangles are
    // compared.
    cls.def(bp::self == bp::self)
        .def(bp::self != bp::self)
        .def("__hash__", &hashOf<R>)
        .def("toSfml", &R::toSfml)
        .def("asRect", &asRect<R>)
        .def("asPixel", &convertTo<R, Sizes::PIXEL>)
        .def("asSubtile", &convertTo<R, Sizes::SUBTILE>)
        .def("asTile", &convertTo<R, Sizes::TILE>)
        .def("asSegment", &convertTo<R, Sizes::SEGMENT>)
        .def("asChunk", &convertTo<R, Sizes::CHUNK>)
        .def("asRegion", &convertTo<R, Sizes::REGION>);

    // Boost.Python tries overloads from the last registered to the first. A call to intersects
    // with a rectangle and a number fails to match intersectsInto and falls back to the plain
    // form.
    cls.def("move", &moveBy<R>, (bp::arg("x"), bp::arg("y")))
        .def("move", &moveByVector<R>, (bp::arg("position")))
        .def("resize", &resize<R>, (bp::arg("width"), bp::arg("height")))
        // The fourth keyword keeps its established spelling.
        .def("adjust", &adjust<R>, (bp::arg("x"), bp::arg("y"), bp::arg("width"), bp::arg("heigth")))
        .def("contains", &containsPoint<R>, (bp::arg("x"), bp::arg("y"), bp::arg("loopWidth") = zero))
        .def("contains", &containsVector<R>, (bp::arg("position"), bp::arg("loopWidth") = zero))
        .def("intersects", &intersects<R>, (bp::arg("rect"), bp::arg("loopWidth") = zero))
        .def("intersects", &intersectsInto<R>,
             (bp::arg("rect"), bp::arg("intersection"), bp::arg("loopWidth") = zero))
        .def("__repr__", &repr<R>);
}

}  // namespace

void exportRectangles()
{
    // This is the only float class, which is why convertTo has to return Rect for floats in the
    // other units.
    exportRectangle<float, Sizes::PIXEL>("Rect");
    exportRectangle<int, Sizes::PIXEL>("PixelRect");
    exportRectangle<int, Sizes::SUBTILE>("SubtileRect");
    exportRectangle<int, Sizes::TILE>("TileRect");
    exportRectangle<int, Sizes::SEGMENT>("SegmentRect");
    exportRectangle<int, Sizes::CHUNK>("ChunkRect");
    exportRectangle<int, Sizes::REGION>("RegionRect");
}

}  // namespace vd
