/*
 * Moves a body by changing its render component's position and keeps the state that collision code
 * reads and writes around each move. A step records where the body was, applies the forces, clears
 * the old contacts and moves; contacts reported afterwards feed the ground friction of the next
 * step. Snapshots of part of this state can be saved and restored by step number. Changes that may
 * set a resting body going end in a request to the watcher, which does nothing while the body
 * already has a schedule slot. Geometry comes from the definition's body if it has one, else from
 * the render rectangle.
 */
#include "vd/physics/PhysicsComponent.h"

#include <limits>

#include <boost/python.hpp>

#include "vd/entity/Entity.h"
#include "vd/foundation/DataStream.h"
#include "vd/physics/TilePhysicsComponent.h"
#include "vd/render/RenderComponent.h"

namespace bp = boost::python;

namespace vd {

namespace {

// Slows a coordinate toward 0 and never past it.
float applyFriction(float velocity, float friction)
{
    if (velocity == 0.0f || friction == 0.0f) {
        return velocity;
    }
    const float slowed = velocity > 0.0f ? velocity - friction : velocity + friction;
    // A change of sign means friction outran the speed: 3 with friction 5 gives -2 and so returns
    // 0, while -3 with friction 1 gives -2 and is kept.
    return (slowed > 0.0f) != (velocity > 0.0f) ? 0.0f : slowed;
}

}  // namespace

PhysicsComponent::PhysicsComponent() : PhysicsComponent(PhysicsDefinition(), boost::shared_ptr<RenderComponent>()) {}

PhysicsComponent::PhysicsComponent(PhysicsDefinition definition, boost::shared_ptr<RenderComponent> render)
    : m_definition(std::move(definition))
    , m_render(std::move(render))
    , m_active(m_definition.active)
    , m_hasGroundCollision(m_definition.hasGroundCollision)
    , m_gravity(m_definition.gravity)
    , m_friction(m_definition.friction)
    , m_groundFriction(m_definition.groundFriction)
    , m_restitution(m_definition.restitution)
{
    // A listener added to a sleeping body's event, also one a script kept from earlier,
    // brings the body back onto its handler's list.
    m_onTimeStep.setListenHook([](void* context) { static_cast<PhysicsComponent*>(context)->requestStep(); }, this);
}

PhysicsComponent::~PhysicsComponent() = default;

void PhysicsComponent::update(std::uint32_t) {}

void PhysicsComponent::write(DataStream& stream)
{
    stream.writeBool(m_active);
}

void PhysicsComponent::read(DataStream& stream, std::uint16_t)
{
    m_active = stream.readBool();
    // The flag may just have turned on for a body that is on no list, so a step is asked for.
    requestStep();
}

void PhysicsComponent::save(std::uint32_t step)
{
    // Gravity, ground friction and restitution are not in the snapshot, so a restore leaves them
    // at their current values.
    m_states.add(step, PhysicsState{m_passingThrough, m_active, m_sleeping, m_restCounter, m_previousPosition,
                                    m_velocity, m_friction, m_touching});
}

void PhysicsComponent::restore(std::uint32_t step)
{
    // The lookup comes before the first assignment, so if it raises, the body keeps its present
    // state.
    const PhysicsState& state = m_states.restore(step);
    m_passingThrough = state.passingThrough;
    m_active = state.active;
    m_sleeping = state.sleeping;
    m_restCounter = state.restCounter;
    m_previousPosition = state.previousPosition;
    m_velocity = state.velocity;
    m_friction = state.friction;
    m_touching = state.touching;
    requestStep();
}

void PhysicsComponent::step()
{
    const Vector position = getRenderPosition();
    // Recorded before the early returns, so immovable and resting bodies have it too. It is the
    // body's corner, not the render position: position (100, 50) with body offset (4, 8) gives
    // (104, 58).
    m_previousPosition = Vector(position.x + m_definition.body.left, position.y + m_definition.body.top);
    if (m_definition.immovable) {
        return;
    }
    // With no speed and no gravity nothing can move, and leaving here also keeps the contacts of
    // the last real step.
    if (m_velocity == Vector() && m_gravity == Vector()) {
        return;
    }
    // Gravity enters the speed before the move, so it already counts in this step: a fall speed of
    // 2 with gravity 0.5 and no friction moves the body by 2.5.
    m_velocity += m_gravity;
    Vector friction = m_friction;
    // Reads the contacts gathered since the previous move, so it must run before they are cleared
    // below.
    if (isTouching(collision::BOTTOM)) {
        friction += m_groundFriction;
    }
    m_velocity.x = applyFriction(m_velocity.x, friction.x);
    m_velocity.y = applyFriction(m_velocity.y, friction.y);
    // Contacts added from here on belong to the new position.
    m_touching = collision::NONE;
    // Only downward speed is capped; upward and sideways speeds pass unchanged. Coming after
    // gravity and friction, the cap bounds the distance actually fallen in this step.
    if (m_velocity.y > m_definition.fallCap.y) {
        m_velocity.y = m_definition.fallCap.y;
    }
    setRenderPosition(position + m_velocity);
}

Vector PhysicsComponent::getRenderPosition() const
{
    RenderComponent* shown = render();
    return shown ? shown->getPosition() : Vector();
}

void PhysicsComponent::setRenderPosition(const Vector& position)
{
    if (RenderComponent* shown = render()) {
        shown->setVolatilePosition(position.x, position.y, wrapWidth());
        // A sleeping body moved quietly still has its move announced at its next turn.
        requestStep();
    }
}

void PhysicsComponent::bounceX()
{
    // A speed of 8 with restitution 0.5 becomes -4. Restitution 0 leaves the speed as it is rather
    // than stopping the body.
    if (m_restitution.x > 0.0f) {
        m_velocity.x = -m_restitution.x * m_velocity.x;
    }
}

void PhysicsComponent::bounceY()
{
    if (m_restitution.y > 0.0f) {
        m_velocity.y = -m_restitution.y * m_velocity.y;
    }
}

Rect PhysicsComponent::getBody() const
{
    if (m_definition.hasExplicitBody()) {
        return m_definition.body;
    }
    RenderComponent* shown = render();
    const Rect rect = shown ? shown->getRect() : Rect();
    // The render rectangle is in world pixels, so its left and top are dropped to keep the result
    // relative to the position.
    return Rect(0.0f, 0.0f, rect.width, rect.height);
}

Rect PhysicsComponent::getWorldBody() const
{
    RenderComponent* shown = render();
    // The render rectangle already includes the position, so nothing is added to it here.
    if (!m_definition.hasExplicitBody()) {
        return shown ? shown->getRect() : Rect();
    }
    const Vector position = shown ? shown->getPosition() : Vector();
    const Rect& body = m_definition.body;
    return Rect(position.x + body.left, position.y + body.top, body.width, body.height);
}

Vector PhysicsComponent::getCenter() const
{
    RenderComponent* shown = render();
    if (!m_definition.hasExplicitBody()) {
        if (shown) {
            return shown->getCenter();
        }
        // Without a picture the entity's own position stands in for the centre, and without an
        // entity the zero vector does.
        boost::shared_ptr<Entity> parent = getParent();
        return parent ? parent->getPosition() : Vector();
    }
    const Rect body = getWorldBody();
    return Vector(body.left + body.width * 0.5f, body.top + body.height * 0.5f);
}

void PhysicsComponent::flipX(bool flip)
{
    RenderComponent* shown = render();
    if (!shown || shown->getFlipX() == flip) {
        return;
    }
    const Vector before = shown->getPosition();
    shown->flipX(flip);
    // Flipping the picture can shift the render position; putting the old one back quietly keeps
    // the body in place. The 0 stands for no wrap width.
    if (shown->getPosition() != before) {
        shown->setVolatilePosition(before.x, before.y, 0);
    }
}

void PhysicsComponent::setBodyPosition(float x, float y)
{
    RenderComponent* shown = render();
    if (!shown) {
        return;
    }
    // The reverse of getWorldBody: to put the body's left edge at 104 with a body offset of 4, the
    // render position must be 100.
    if (m_definition.hasExplicitBody()) {
        x -= m_definition.body.left;
        y -= m_definition.body.top;
    }
    shown->setVolatilePosition(x, y, 0);
    requestStep();
}

Vector PhysicsComponent::getOrigin() const
{
    RenderComponent* shown = render();
    return shown ? shown->getOrigin() : Vector();
}

float PhysicsComponent::calculateJumpHeight(float speed, float height) const
{
    const float gravity = m_gravity.y;
    // Upward speed is negative, so the sign is turned and one step of gravity taken off, as step
    // does before its first move.
    float velocity = -speed - gravity;
    // The height argument scales only this first speed. With speed -3, gravity 1 and height 0 the
    // sum starts at 0, the loop adds 2 and then 1, and the result is 3. A speed that is not upward
    // after gravity skips the loop.
    float result = velocity * height;
    while (velocity > 0.0f) {
        const float slower = velocity - gravity;
        // Gravity that cannot lower the speed would never end the jump.
        if (!(slower < velocity)) {
            return std::numeric_limits<float>::max();
        }
        result += velocity;
        velocity = slower;
    }
    return result;
}

void PhysicsComponent::restart()
{
    // Before the change: a dirty component saves the state it leaves.
    dirty();
    m_passingThrough.clear();
    m_active = m_definition.active;
    // The flags are set directly, not through their setters, so the watcher is asked only once, at
    // the end, when the whole state is in place.
    m_sleeping = false;
    m_hasGroundCollision = m_definition.hasGroundCollision;
    m_restCounter = 0;
    m_velocity = Vector();
    m_gravity = m_definition.gravity;
    m_friction = m_definition.friction;
    m_groundFriction = m_definition.groundFriction;
    m_restitution = m_definition.restitution;
    m_touching = collision::NONE;
    m_jumpTimer = util::Timer();
    // A fresh contact has an invalid tile position, so its slope bits are ignored.
    m_slopeContactX = SlopeContact();
    m_slopeContactY = SlopeContact();
    requestStep();
}

void PhysicsComponent::setVelocity(const Vector& velocity)
{
    dirty();
    // A body that stops does not move, yet the other screens must learn its new speed.
    if (velocity != m_velocity) {
        // The comparison and the mark need the old speed, so both come before the assignment.
        if (RenderComponent* shown = render()) {
            shown->markChanged();
        }
    }
    m_velocity = velocity;
    // Setting a zero speed leaves the sleep flag alone, so stopping a sleeping body does not wake
    // it.
    if (velocity.x != 0.0f || velocity.y != 0.0f) {
        wake();
    }
}

void PhysicsComponent::setFriction(const Vector& friction)
{
    dirty();
    m_friction = friction;
}

void PhysicsComponent::setGroundFriction(const Vector& friction)
{
    dirty();
    m_groundFriction = friction;
}

void PhysicsComponent::setRestitution(const Vector& restitution)
{
    dirty();
    m_restitution = restitution;
}

void PhysicsComponent::setGravity(const Vector& gravity)
{
    // Unlike setVelocity, this neither wakes the body nor asks for a step; the new gravity counts
    // from the next step the body gets.
    dirty();
    m_gravity = gravity;
}

bool PhysicsComponent::isPassingThrough(const PhysicsComponent& physics) const
{
    if (m_passingThrough.empty()) {
        return false;
    }
    // Different objects can stand for one tile, so tile bodies are matched by tile position and
    // not by address. Entries that are not tile bodies fail the cast and are skipped.
    if (const auto* tile = dynamic_cast<const TilePhysicsComponent*>(&physics)) {
        for (const auto& entry : m_passingThrough) {
            const auto* other = dynamic_cast<const TilePhysicsComponent*>(entry.get());
            if (other && other->getTilePosition() == tile->getTilePosition()) {
                return true;
            }
        }
        return false;
    }
    // Any other body matches only itself, by address.
    for (const auto& entry : m_passingThrough) {
        if (entry.get() == &physics) {
            return true;
        }
    }
    return false;
}

boost::shared_ptr<RenderComponent> PhysicsComponent::getRender() const
{
    if (m_render) {
        return m_render;
    }
    boost::shared_ptr<Entity> parent = getParent();
    return parent ? parent->getRender() : boost::shared_ptr<RenderComponent>();
}

RenderComponent* PhysicsComponent::render() const
{
    if (m_render) {
        return m_render.get();
    }
    // A component made without one (tile bodies have none) reads its entity's, if any.
    const Entity* parent = getParentPointer();
    // The raw pointer owns nothing: it stays good only while the entity keeps its render
    // component, so use it within the call and do not store it.
    return parent ? parent->getRender().get() : nullptr;
}

std::uint32_t PhysicsComponent::wrapWidth() const
{
    const Entity* parent = getParentPointer();
    // A width of 0 turns wrapping off, which suits a body without an entity.
    return parent ? parent->loopWidth() : 0;
}

namespace {

float jumpHeight(const PhysicsComponent& physics, float speed, float height)
{
    return physics.calculateJumpHeight(speed, height);
}

void setJumpTimer(PhysicsComponent& physics, const util::Timer& timer)
{
    // Assigns into the body's own timer, so a reference a script fetched earlier sees the new
    // value.
    physics.jumpTimer() = timer;
}

util::Timer& getJumpTimer(PhysicsComponent& physics)
{
    // Returned by reference so that a script's changes act on the body's timer and not on a copy.
    return physics.jumpTimer();
}

Event& getOnTimeStep(PhysicsComponent& physics)
{
    return physics.getOnTimeStep();
}

}  // namespace

void exportPhysicsComponent()
{
    using bp::arg;
    using C = PhysicsComponent;
    // Boost.Python looks up the base when the class is registered, so Component must be exported
    // first. With no_init scripts cannot construct a body themselves. The internal references to
    // the timer and the event keep the component alive while a script holds them.
    bp::class_<C, bp::bases<Component>, boost::shared_ptr<C>, boost::noncopyable>(
        "PhysicsComponent", "A body: the render component's position moved by velocity, gravity and friction.",
        bp::no_init)
        .def("getVelocity", &C::getVelocity)
        .def("setVelocity", &C::setVelocity, (arg("velocity")), "Marks dirty; a non-zero velocity wakes the body.")
        .def("getFriction", &C::getFriction)
        .def("setFriction", &C::setFriction, (arg("friction")))
        .def("getGroundFriction", &C::getGroundFriction)
        .def("setGroundFriction", &C::setGroundFriction, (arg("friction")),
             "Friction added while the body touched ground in the previous step.")
        .def("getRestitution", &C::getRestitution)
        .def("setRestitution", &C::setRestitution, (arg("restitution")))
        .def("getGravity", &C::getGravity)
        .def("setGravity", &C::setGravity, (arg("gravity")))
        .def("getCollision", &C::getCollision, "The sides on which the body blocks others.")
        .def("getPassthrough", &C::getPassthrough, "The sides the definition lets others pass through.")
        .def("getBody", &C::getBody, "The body rectangle relative to the position.")
        .def("getWorldBody", &C::getWorldBody, "The body rectangle in world pixels.")
        .def("getCenter", &C::getCenter, "The centre of the world body.")
        .def("getPreviousPosition", &C::getPreviousPosition, "The body's top-left when the current step began.")
        .def("flipX", &C::flipX, (arg("flip")), "Flips the picture; the body stays where it is.")
        .def("addTouching", &C::addTouching, (arg("direction")))
        .def("isTouching", &C::isTouching, (arg("direction")), "Whether one of the sides touched in the last step.")
        .def("getTouching", &C::getTouching)
        .def("addPassingThrough", &C::addPassingThrough, (arg("physics")))
        .def("clearPassingThrough", &C::clearPassingThrough)
        .def("getPassingThrough", &C::getPassingThrough, "A copy of the bodies this one passes through.")
        .def("wake", &C::wake)
        .def("calculateJumpHeight", &jumpHeight, (arg("speed"), arg("height")),
             "The height a jump at the (negative) speed reaches.")
        .add_property("jumpTimer", bp::make_function(&getJumpTimer, bp::return_internal_reference<>()), &setJumpTimer)
        .add_property("hasGroundCollision", &C::hasGroundCollision, &C::setGroundCollision)
        .add_property("active", &C::isActive, &C::setActive)
        .add_property("sleeping", &C::isSleeping, &C::setSleeping)
        .add_property("onTimeStep", bp::make_function(&getOnTimeStep, bp::return_internal_reference<>()));
}

}  // namespace vd
