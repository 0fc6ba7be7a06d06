/*
 * Computes the value between two bounds at a factor t for several element types and binds the
 * ranges to Python. Most types go through lerp in double precision and are narrowed afterwards,
 * while tile vectors and script objects use their own operators. getRandom takes t from the shared
 * generator, so each call advances the engine-wide sequence by one, two or four getFloat draws
 * depending on the type. Stream forms carry min before max. The binding adds thin wrappers that
 * check t where the result is integral.
 */
#include "vd/foundation/Range.h"

#include <cmath>

#include <boost/python.hpp>

#include "vd/foundation/DataStream.h"
#include "vd/foundation/Random.h"
#include "vd/foundation/ValueScript.h"

namespace bp = boost::python;

namespace vd {

namespace {

// With finite bounds the ends are exact: t = 0 gives min and t = 1 gives max. Halfway values keep
// their fraction for the caller to narrow, so 10 to 20 at 0.25 is 7.5 + 5 = 12.5.
double lerp(double min, double max, float t)
{
    return (1.0 - t) * min + static_cast<double>(t) * max;
}

// Truncated toward zero, then reduced modulo 2^bits; exact for every finite value.
template <class T, int bits>
T truncateModulo(double value)
{
    // The shift is done in 64 bits because bits may be 32, which a 32-bit shift could not hold.
    constexpr double modulus = static_cast<double>(std::uint64_t{1} << bits);
    // fmod of an infinite or undefined value is NaN, which the next check turns into 0 before the
    // cast, where it would be undefined behaviour.
    double reduced = std::fmod(std::trunc(value), modulus);
    if (!std::isfinite(reduced)) {
        return 0;
    }
    // fmod keeps the sign of its input, so -1 with 8 bits stays -1 here and becomes 255 after
    // adding 256.
    if (reduced < 0) {
        reduced += modulus;
    }
    return static_cast<T>(reduced);
}

// Extrapolated channels wrap instead of saturating: 200 to 250 at t = 2 gives 300, which is stored
// as 44.
std::uint8_t colorChannel(std::uint8_t min, std::uint8_t max, float t)
{
    return truncateModulo<std::uint8_t, 8>(lerp(min, max, t));
}

}  // namespace

template <>
int Range<int>::get(float t) const
{
    return detail::truncateTo<int>(lerp(min, max, t));
}

template <>
std::uint32_t Range<std::uint32_t>::get(float t) const
{
    // A result below zero wraps as well: 0 to 10 at t = -0.5 is -5, returned as 4294967291.
    return truncateModulo<std::uint32_t, 32>(lerp(min, max, t));
}

template <>
float Range<float>::get(float t) const
{
    return static_cast<float>(lerp(min, max, t));
}

template <>
Vector Range<Vector>::get(float t) const
{
    // Both components share one t, so the result lies on the straight line through min and max.
    return Vector(static_cast<float>(lerp(min.x, max.x, t)), static_cast<float>(lerp(min.y, max.y, t)));
}

// Vector arithmetic: each product truncated on its own, so (3, 3) to (3, 3) gives (2, 2) at 0.5.
template <>
TileVector Range<TileVector>::get(float t) const
{
    return min * (1.0f - t) + max * t;
}

template <>
sf::Color Range<sf::Color>::get(float t) const
{
    return sf::Color(colorChannel(min.r, max.r, t), colorChannel(min.g, max.g, t), colorChannel(min.b, max.b, t),
                     colorChannel(min.a, max.a, t));
}

template <>
int Range<int>::getRandom() const
{
    return get(Random::getFloat());
}

template <>
std::uint32_t Range<std::uint32_t>::getRandom() const
{
    // For a t below 1, a range of 0 to 3 gives 0, 1 or 2 but not 3, because the fraction is cut
    // off. Reversed bounds of 3 to 0 give 3 only when t is exactly 0.
    return get(Random::getFloat());
}

template <>
float Range<float>::getRandom() const
{
    // The cast to float can round up to max even for t below 1: 1 to 2 at the largest float below
    // 1 yields 2.
    return get(Random::getFloat());
}

template <>
TileVector Range<TileVector>::getRandom() const
{
    // A single draw serves both components, so the tiles lie along the diagonal between the
    // bounds, unlike the Vector version, which covers the whole box.
    return get(Random::getFloat());
}

// One draw per component, x first.
template <>
Vector Range<Vector>::getRandom() const
{
    // The draws are separate statements because the evaluation order of function arguments is
    // unspecified; inlining them could swap x and y for the same seed.
    float tx = Random::getFloat();
    float ty = Random::getFloat();
    return Vector(static_cast<float>(lerp(min.x, max.x, tx)), static_cast<float>(lerp(min.y, max.y, ty)));
}

// One draw per channel, in the order r, g, b, a.
template <>
sf::Color Range<sf::Color>::getRandom() const
{
    // As with Vector, named locals fix the draw order. The channels vary independently, so the
    // colour need not lie on the blend from min to max.
    std::uint8_t r = colorChannel(min.r, max.r, Random::getFloat());
    std::uint8_t g = colorChannel(min.g, max.g, Random::getFloat());
    std::uint8_t b = colorChannel(min.b, max.b, Random::getFloat());
    std::uint8_t a = colorChannel(min.a, max.a, Random::getFloat());
    return sf::Color(r, g, b, a);
}

template <>
void Range<int>::write(DataStream& stream) const
{
    // The two values carry no tag or count, so read must take them back in this same order.
    stream.writeInt32(min);
    stream.writeInt32(max);
}

template <>
void Range<int>::read(DataStream& stream)
{
    min = stream.readInt32();
    max = stream.readInt32();
}

template <>
void Range<float>::write(DataStream& stream) const
{
    stream.writeFloat(min);
    stream.writeFloat(max);
}

template <>
void Range<float>::read(DataStream& stream)
{
    min = stream.readFloat();
    max = stream.readFloat();
}

template <>
void Range<Vector>::write(DataStream& stream) const
{
    stream.writeVector(min);
    stream.writeVector(max);
}

template <>
void Range<Vector>::read(DataStream& stream)
{
    min = stream.readVector<Vector>();
    max = stream.readVector<Vector>();
}

template <>
void Range<sf::Color>::write(DataStream& stream) const
{
    stream.writeColor(min);
    stream.writeColor(max);
}

template <>
void Range<sf::Color>::read(DataStream& stream)
{
    min = stream.readColor();
    max = stream.readColor();
}

// Bounds held as script objects, combined with their own operators.
template <>
bp::object Range<bp::object>::get(float t) const
{
    // The bound is the left operand, so its type must support multiplication by a Python float and
    // addition of the products. Integer bounds therefore give floats: 1 and 2 at 0.5 make 1.5.
    // This specialisation is not declared in the header and has to stay above the binding code
    // that uses it.
    bp::object high = max * bp::object(t);
    bp::object low = min * bp::object(1.0f - t);
    return low + high;
}

template <>
bp::object Range<bp::object>::getRandom() const
{
    return get(Random::getFloat());
}

// ---- script binding ----

namespace {

template <class T>
T getChecked(const Range<T>& range, float t)
{
    // Integer results have no value for an infinite or undefined t.
    detail::requireFinite(t, "t");
    return range.get(t);
}

// Used where the arithmetic itself can carry an infinite or undefined t into the result, so no
// check is made.
template <class T>
T getFloating(const Range<T>& range, float t)
{
    return range.get(t);
}

template <class T>
T getRandom(const Range<T>& range)
{
    return range.getRandom();
}

// Copying a bp::object copies a reference, so the script receives the very object held as the
// bound.
bp::object objectMin(const Range<bp::object>& range)
{
    return range.min;
}

bp::object objectMax(const Range<bp::object>& range)
{
    return range.max;
}

// Accepts an object of whatever type; one without the needed operators raises an error only when
// get or getRandom combines it.
void setObjectMin(Range<bp::object>& range, bp::object value)
{
    range.min = value;
}

void setObjectMax(Range<bp::object>& range, bp::object value)
{
    range.max = value;
}

// Plain numbers are handed out by value.
template <class T>
void exportValueRange(const char* name, T (*get)(const Range<T>&, float))
{
    using R = Range<T>;
    // No default constructor is registered, so scripts must pass both bounds. start and end are
    // second names for the same fields as min and max.
    bp::class_<R>(name, bp::init<T, T>())
        .def_readwrite("min", &R::min)
        .def_readwrite("start", &R::min)
        .def_readwrite("max", &R::max)
        .def_readwrite("end", &R::max)
        .def("get", get, (bp::arg("t")))
        .def("getRandom", &getRandom<T>);
}

// Vectors and colours are handed out by reference into the range, which they keep alive.
template <class T>
void exportReferenceRange(const char* name, T (*get)(const Range<T>&, float))
{
    using R = Range<T>;
    auto minGetter = bp::make_getter(&R::min, bp::return_internal_reference<>());
    auto maxGetter = bp::make_getter(&R::max, bp::return_internal_reference<>());
    // Assigning a bound copies the value into the range, whereas reading it exposes the field in
    // place.
    bp::class_<R>(name, bp::init<T, T>())
        .add_property("min", minGetter, bp::make_setter(&R::min))
        .add_property("start", minGetter, bp::make_setter(&R::min))
        .add_property("max", maxGetter, bp::make_setter(&R::max))
        .add_property("end", maxGetter, bp::make_setter(&R::max))
        .def("get", get, (bp::arg("t")))
        .def("getRandom", &getRandom<T>);
}

}  // namespace

void exportRanges()
{
    using ObjectRange = Range<bp::object>;
    bp::class_<ObjectRange>("Range", bp::init<bp::object, bp::object>())
        .add_property("min", &objectMin, &setObjectMin)
        .add_property("start", &objectMin, &setObjectMin)
        .add_property("max", &objectMax, &setObjectMax)
        .add_property("end", &objectMax, &setObjectMax)
        .def("get", &getFloating<bp::object>, (bp::arg("t")))
        .def("getRandom", &getRandom<bp::object>);

    exportValueRange<int>("RangeInt", &getChecked<int>);
    exportValueRange<std::uint32_t>("RangeUint", &getChecked<std::uint32_t>);
    exportValueRange<float>("RangeFloat", &getFloating<float>);
    exportReferenceRange<sf::Color>("RangeColor", &getChecked<sf::Color>);
    exportReferenceRange<TileVector>("RangeTileVector", &getChecked<TileVector>);
    exportReferenceRange<Vector>("RangeVector", &getFloating<Vector>);
}

}  // namespace vd
