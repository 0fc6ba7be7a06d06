/*
 * Holds the values that say how an entity may be placed and exposes them to Python scripts.
 * Numbers from scripts pass through enumFrom, which checks their range before they become an axis
 * type, support type or layer, both in the constructors and in the property setters. The make
 * functions build shared objects from the checked values. Compound members are handed out by
 * reference, so a script can edit them in place. exportPlacementDefinition registers the types in
 * dependency order, because default arguments are converted while it runs.
 */
#include "vd/physics/PlacementDefinition.h"

#include <boost/make_shared.hpp>
#include <boost/python.hpp>
#include <boost/python/suite/indexing/vector_indexing_suite.hpp>

#include "vd/foundation/ScriptError.h"

namespace bp = boost::python;

namespace vd {

// The supports are compared element by element, so two axes with the same supports in a different
// order are unequal. The animation name is compared with letter case.
bool PlacementAxis::operator==(const PlacementAxis& other) const
{
    return axis == other.axis && layer == other.layer && area == other.area && range == other.range &&
           supports == other.supports && animation == other.animation;
}

PlacementDefinition::PlacementDefinition(const PlacementAxis& axis, bool allowCollection, bool allowSupportRemoval)
    : allowCollection(allowCollection)
    , allowSupportRemoval(allowSupportRemoval)
{
    // The script constructor's default axis is a plain PlacementAxis, whose type is AXIS_NONE. A
    // script that passes no axis therefore starts with an empty list, and its first addAxis lands
    // at index 0.
    if (axis.axis != PlacementAxisType::AXIS_NONE) {
        axes.push_back(axis);
    }
}

namespace {

// Script values arrive as enum members or plain numbers; a number outside the enumeration
// would name no direction, side or layer at all.
template <class E>
E enumFrom(const bp::object& value, int last, const char* what)
{
    // Members of a bp::enum_ derive from Python's int, so this one extraction accepts both an enum
    // member and a plain number.
    bp::extract<int> number(value);
    if (!number.check()) {
        raiseScriptError(PyExc_TypeError, std::string(what) + " must be an integer");
    }
    const int result = number();
    // Checked before the cast, since a cast to an enum accepts a number that no enumerator has.
    // For an axis type last is 6, so 7 and -1 both raise ValueError. The check relies on the
    // enumerators running from 0 to last without gaps.
    if (result < 0 || result > last) {
        raiseScriptError(PyExc_ValueError,
                         std::string(what) + " " + std::to_string(result) + " is out of range 0 to " +
                             std::to_string(last));
    }
    return static_cast<E>(result);
}

PlacementAxisType axisTypeFrom(const bp::object& value)
{
    // AXIS_WALL must stay the highest enumerator; a higher one added after it would be refused
    // until this bound is changed too.
    return enumFrom<PlacementAxisType>(value, static_cast<int>(PlacementAxisType::AXIS_WALL), "axis type");
}

PlacementSupportType supportTypeFrom(const bp::object& value)
{
    return enumFrom<PlacementSupportType>(value, static_cast<int>(PlacementSupportType::SUPPORT_RIGHT),
                                          "support type");
}

LayerType layerFrom(const bp::object& value)
{
    // Takes WallAndGround as the highest layer value, so the bound must follow if a higher layer
    // is added.
    return enumFrom<LayerType>(value, static_cast<int>(LayerType::WallAndGround), "layer");
}

boost::shared_ptr<PlacementSupport> makeSupport(const bp::object& type, const PixelVector& range)
{
    // The type comes in as a Python object rather than as the enum, so that a plain number works
    // as well and the range check runs before anything is built.
    return boost::make_shared<PlacementSupport>(supportTypeFrom(type), range);
}

boost::shared_ptr<PlacementAxis> makeAxis(const bp::object& type, const PixelRect& area, const bp::object& layer)
{
    // Range, supports and animation keep their defaults here; scripts set them afterwards through
    // the properties and addSupport.
    return boost::make_shared<PlacementAxis>(axisTypeFrom(type), area, layerFrom(layer));
}

boost::shared_ptr<PlacementDefinition> makeDefinition(const PlacementAxis& axis, bool allowCollection,
                                                      bool allowSupportRemoval)
{
    return boost::make_shared<PlacementDefinition>(axis, allowCollection, allowSupportRemoval);
}

// A member handed out by reference, so that `axis.area.width = 8` changes the axis.
template <class Owner, class T, T Owner::*member>
bp::object memberReference()
{
    // The signature is spelled out because Boost.Python cannot deduce one from a lambda object.
    // return_internal_reference keeps the owner alive as long as the script holds the member, so
    // the reference does not dangle.
    return bp::make_function([](Owner& owner) -> T& { return owner.*member; }, bp::return_internal_reference<>(),
                             boost::mpl::vector<T&, Owner&>());
}

template <class Owner, class T, T Owner::*member>
void setMember(Owner& owner, const T& value)
{
    // Assigns into the existing member, so the script's value is copied: changing that value later
    // does not change the owner, while a reference obtained earlier through memberReference sees
    // the new contents.
    owner.*member = value;
}

}  // namespace

void exportPlacementDefinition()
{
    using bp::arg;
    // The values are not exported into the surrounding scope, so scripts reach them through the
    // enum, as in AxisType.AXIS_FLOOR.
    bp::enum_<PlacementAxisType>("AxisType")
        .value("AXIS_NONE", PlacementAxisType::AXIS_NONE)
        .value("AXIS_CEILING", PlacementAxisType::AXIS_CEILING)
        .value("AXIS_FLOOR", PlacementAxisType::AXIS_FLOOR)
        .value("AXIS_LEFT", PlacementAxisType::AXIS_LEFT)
        .value("AXIS_RIGHT", PlacementAxisType::AXIS_RIGHT)
        .value("AXIS_BACKWALL", PlacementAxisType::AXIS_BACKWALL)
        .value("AXIS_WALL", PlacementAxisType::AXIS_WALL);
    bp::enum_<PlacementSupportType>("SupportType")
        .value("SUPPORT_TOP", PlacementSupportType::SUPPORT_TOP)
        .value("SUPPORT_BOTTOM", PlacementSupportType::SUPPORT_BOTTOM)
        .value("SUPPORT_LEFT", PlacementSupportType::SUPPORT_LEFT)
        .value("SUPPORT_RIGHT", PlacementSupportType::SUPPORT_RIGHT);

    using S = PlacementSupport;
    // The unary plus turns a captureless lambda into a function pointer, from which Boost.Python
    // can read the signature. The setter uses supportTypeFrom, so an assignment is checked just
    // like the constructor argument.
    bp::class_<S, boost::shared_ptr<S>>("PlacementSupport", "A stretch of one side that carries placed entities.",
                                        bp::no_init)
        .def("__init__", bp::make_constructor(&makeSupport, bp::default_call_policies(),
                                              (arg("type"), arg("range") = PixelVector())))
        .add_property("support", &S::support,
                      +[](S& support, const bp::object& type) { support.support = supportTypeFrom(type); })
        .add_property("range", memberReference<S, PixelVector, &S::range>(), &setMember<S, PixelVector, &S::range>)
        .def(bp::self == bp::self);

    using A = PlacementAxis;
    // The defaults for area and layer become Python objects during this call, so PixelRect must
    // already be registered. The layer default is cast to int, which needs no registered
    // LayerType.
    bp::class_<A, boost::shared_ptr<A>>("PlacementAxis", "One way of attaching a placed entity.", bp::no_init)
        .def("__init__", bp::make_constructor(&makeAxis, bp::default_call_policies(),
                                              (arg("axis"), arg("area") = PixelRect(),
                                               arg("layer") = static_cast<int>(LayerType::None))))
        .add_property("axis", &A::axis, +[](A& axis, const bp::object& type) { axis.axis = axisTypeFrom(type); })
        .add_property("layer", &A::layer, +[](A& axis, const bp::object& layer) { axis.layer = layerFrom(layer); })
        .add_property("area", memberReference<A, PixelRect, &A::area>(), &setMember<A, PixelRect, &A::area>)
        .add_property("range", memberReference<A, PixelVector, &A::range>(), &setMember<A, PixelVector, &A::range>)
        .def_readwrite("animation", &A::animation)
        .def("addSupport", +[](A& axis, const PlacementSupport& data) { axis.supports.push_back(data); },
             (arg("data")), "Appends a support that this axis offers to other placed entities.")
        .def(bp::self == bp::self);

    // Indexing yields a proxy to the stored element, so changing a field of axes[0] changes the
    // list itself. The suite's "in" test uses PlacementAxis::operator==.
    bp::class_<PlacementAxisList>("PlacementAxes").def(bp::vector_indexing_suite<PlacementAxisList>());

    using D = PlacementDefinition;
    // Must come after PlacementAxis, whose default value is converted here, and after
    // ComponentDefinition is registered, as bases requires.
    bp::class_<D, boost::shared_ptr<D>, bp::bases<ComponentDefinition>>(
        "Placement", "The ways a content may be placed, in declaration order.", bp::no_init)
        .def("__init__", bp::make_constructor(&makeDefinition, bp::default_call_policies(),
                                              (arg("axis") = PlacementAxis(), arg("allowCollection") = true,
                                               arg("allowSupportRemoval") = false)))
        .def_readwrite("dropped", &D::dropped)
        .add_property("axes", memberReference<D, PlacementAxisList, &D::axes>(),
                      &setMember<D, PlacementAxisList, &D::axes>)
        .def_readwrite("allowCollection", &D::allowCollection)
        .def_readwrite("allowSupportRemoval", &D::allowSupportRemoval)
        .def("addAxis", &D::addAxis, (arg("axis")), "Appends an axis; unlike the constructor's, any type is kept.")
        .def("getType", &D::getType);
}

}  // namespace vd
