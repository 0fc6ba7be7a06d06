/*
 * Builds physics definitions from script arguments and exposes them to Python as mutable objects.
 * Construction goes through one factory that takes each field as a keyword, with defaults read
 * from a default-constructed definition. Vectors and the body rectangle are handed out as
 * references into the definition, so a script can edit a component of one in place, while
 * assigning a whole value copies it in. The body rectangle is checked for finite numbers both at
 * construction and on whole assignment.
 */
#include "vd/physics/PhysicsDefinition.h"

#include <cmath>

#include <boost/make_shared.hpp>
#include <boost/python.hpp>

#include "vd/foundation/ScriptError.h"

namespace bp = boost::python;

namespace vd {

namespace {

// A body rectangle that is not finite would put its body nowhere in every test.
void requireFiniteRect(const Rect& rect)
{
    // Only NaN and infinity are refused. A rectangle of 2, 3, 0, 10 passes, but its zero width
    // makes hasExplicitBody() false, so the body falls back to its render rectangle.
    if (!std::isfinite(rect.left) || !std::isfinite(rect.top) || !std::isfinite(rect.width) ||
        !std::isfinite(rect.height)) {
        raiseScriptError(PyExc_ValueError, "body must be a finite rectangle");
    }
}

boost::shared_ptr<PhysicsDefinition> makeDefinition(bool active, std::uint8_t collision, std::uint8_t passthrough,
                                                    bool hasGroundCollision, bool immovable, const Vector& gravity,
                                                    const Vector& friction, const Vector& groundFriction,
                                                    const Vector& restitution, const Vector& fallCap, const Rect& body,
                                                    std::uint8_t slope)
{
    // Checked before the allocation, so a refused call creates no definition.
    requireFiniteRect(body);
    auto made = boost::make_shared<PhysicsDefinition>();
    made->active = active;
    made->collision = collision;
    made->passthrough = passthrough;
    made->hasGroundCollision = hasGroundCollision;
    made->immovable = immovable;
    // Copied by value: the default arguments are Python objects shared by all calls, and a
    // definition must not alias them.
    made->gravity = gravity;
    made->friction = friction;
    made->groundFriction = groundFriction;
    made->restitution = restitution;
    made->fallCap = fallCap;
    made->body = body;
    made->slope = slope;
    return made;
}

void setBody(PhysicsDefinition& definition, const Rect& body)
{
    // Checked before the assignment, so a refused rectangle leaves the old one in place.
    requireFiniteRect(body);
    definition.body = body;
}

// The member is a template argument, so each instantiation is a plain function that add_property
// can take without captured state.
template <Vector PhysicsDefinition::*member>
void setVector(PhysicsDefinition& definition, const Vector& value)
{
    definition.*member = value;
}

template <Vector PhysicsDefinition::*member>
bp::object vectorProperty()
{
    // Returning a reference makes gravity.y = 1 in a script change the definition itself; the call
    // policy keeps the definition alive while that reference is held. The signature is spelled out
    // because Boost.Python cannot deduce one from a lambda.
    return bp::make_function([](PhysicsDefinition& definition) -> Vector& { return definition.*member; },
                             bp::return_internal_reference<>(), boost::mpl::vector<Vector&, PhysicsDefinition&>());
}

}  // namespace

void exportPhysicsDefinition()
{
    using bp::arg;
    using D = PhysicsDefinition;
    // Boost.Python enum values are Python ints, so they fit the std::uint8_t masks, and scripts
    // can combine them with |.
    bp::enum_<collision::Direction>("Direction")
        .value("NONE", collision::NONE)
        .value("TOP", collision::TOP)
        .value("BOTTOM", collision::BOTTOM)
        .value("LEFT", collision::LEFT)
        .value("RIGHT", collision::RIGHT)
        .value("HORIZONTAL", collision::HORIZONTAL)
        .value("VERTICAL", collision::VERTICAL)
        .value("ALL", collision::ALL);
    bp::enum_<SlopeType>("Slope")
        .value("NONE", SlopeType::NONE)
        .value("LEFT", SlopeType::LEFT)
        .value("RIGHT", SlopeType::RIGHT);

    // Each default below is converted to a Python object during this call, so the converters for
    // Vector and Rect must be registered beforehand.
    const D defaults;
    // The base class must also be registered earlier. With no_init, the factory is the only
    // constructor scripts get.
    bp::class_<D, boost::shared_ptr<D>, bp::bases<ComponentDefinition>>(
        "Physics", "What a body is made of; every physics component keeps its own copy.", bp::no_init)
        .def("__init__",
             bp::make_constructor(&makeDefinition, bp::default_call_policies(),
                                  (arg("active") = defaults.active, arg("collision") = defaults.collision,
                                   arg("passthrough") = defaults.passthrough,
                                   arg("hasGroundCollision") = defaults.hasGroundCollision,
                                   arg("immovable") = defaults.immovable, arg("gravity") = defaults.gravity,
                                   arg("friction") = defaults.friction, arg("groundFriction") = defaults.groundFriction,
                                   arg("restitution") = defaults.restitution, arg("fallCap") = defaults.fallCap,
                                   arg("body") = defaults.body, arg("slope") = defaults.slope)))
        .def_readwrite("active", &D::active)
        .def_readwrite("hasGroundCollision", &D::hasGroundCollision)
        .def_readwrite("collision", &D::collision)
        .def_readwrite("passthrough", &D::passthrough)
        .def_readwrite("immovable", &D::immovable)
        .add_property("gravity", vectorProperty<&D::gravity>(), &setVector<&D::gravity>)
        .add_property("friction", vectorProperty<&D::friction>(), &setVector<&D::friction>)
        .add_property("groundFriction", vectorProperty<&D::groundFriction>(), &setVector<&D::groundFriction>)
        .add_property("restitution", vectorProperty<&D::restitution>(), &setVector<&D::restitution>)
        .add_property("fallCap", vectorProperty<&D::fallCap>(), &setVector<&D::fallCap>)
        .add_property("body",
                      bp::make_function([](D& definition) -> Rect& { return definition.body; },
                                        bp::return_internal_reference<>(), boost::mpl::vector<Rect&, D&>()),
                      &setBody)
        .def_readwrite("slope", &D::slope)
        .def("getType", &D::getType);
}

}  // namespace vd
