/*
 * Moves particles by a physics step and resolves what they run into. The emitter makes them and
 * finds its realm's handler through a lookup function shared by the whole process, which has to be
 * set before an emitter is built or read if its particles are to collide. On each update the base
 * emitter runs first, then the live particles are wrapped in x and handed to the handler, first
 * for x and then for y. The handler is held weakly, so the emitter does not keep it alive. Reading
 * a stream replaces the definition and attaches last.
 */
#include "vd/physics/PhysicsParticle.h"

#include <cmath>

#include <boost/make_shared.hpp>
#include <boost/python.hpp>

#include "util/KeyError.h"
#include "vd/foundation/DataStream.h"
#include "vd/foundation/Log.h"
#include "vd/physics/PhysicsHandler.h"

namespace bp = boost::python;

namespace vd {

namespace {

// The static inside the function is built on first use, so the lookup can be set from any other
// static's initialisation. It starts empty, which attach tests for.
PhysicsParticleEmitter::FindHandler& findHandler()
{
    static PhysicsParticleEmitter::FindHandler find;
    return find;
}

bool isFinite(const Vector& value)
{
    return std::isfinite(value.x) && std::isfinite(value.y);
}

}  // namespace

PhysicsParticle::PhysicsParticle(const PhysicsDefinition& definition, std::int32_t life, const Vector& position,
                                 const Range<sf::Color>& color, const Range<Vector>& velocity,
                                 const Range<float>& rotation, const Range<Vector>& scale)
    : Particle(life, position, color, velocity, rotation, scale)
    , PhysicsComponent(definition, boost::shared_ptr<RenderComponent>())
{
    // Only the lower end of the range reaches the body: a range from (2, -3) to (5, 0) starts it
    // at (2, -3).
    m_velocity = velocity.min;
}

void PhysicsParticle::update(std::uint32_t elapsed)
{
    // The cap keeps the cast from turning negative: an elapsed of 0x80000000 would otherwise
    // lengthen the life instead of shortening it. A usual step of 16 takes 5000 to 4984.
    lifetime -= static_cast<std::int32_t>(std::min<std::uint32_t>(elapsed, 0x7FFFFFFF));
    // Has to come before the step, so that it holds where the particle stood when this update
    // began.
    m_previousPosition = position;
    step();
}

void PhysicsParticle::reset(std::int32_t life, const Vector& position, const Range<sf::Color>& color,
                            const Range<Vector>& velocity, const Range<float>& rotation, const Range<Vector>& scale)
{
    Particle::reset(life, position, color, velocity, rotation, scale);
    m_velocity = velocity.min;
    // The body works on its own copies of these settings, so a new life puts them back to the
    // definition's values.
    m_gravity = m_definition.gravity;
    m_friction = m_definition.friction;
    m_restitution = m_definition.restitution;
    // Contacts and passed bodies of the previous life would otherwise count against a particle
    // that now starts somewhere else.
    m_touching = collision::NONE;
    m_passingThrough.clear();
}

void PhysicsParticleEmitter::setFindHandler(FindHandler find)
{
    // Emitters already attached keep the handler they found; the new function serves later attach
    // calls only.
    findHandler() = std::move(find);
}

PhysicsParticleEmitter::PhysicsParticleEmitter()
{
    m_kind = EMITTER_PHYSICS;
}

PhysicsParticleEmitter::PhysicsParticleEmitter(std::uint32_t realmUid, std::int32_t loopWidth, const Vector& position,
                                               std::int32_t lifetime, std::uint32_t rate)
    : ParticleEmitter(realmUid, loopWidth, position, lifetime, rate)
{
    m_kind = EMITTER_PHYSICS;
    // The result is dropped on purpose of use without a world: the emitter still emits, and update
    // skips the collisions.
    attach();
}

PhysicsParticleEmitter::~PhysicsParticleEmitter() = default;

bool PhysicsParticleEmitter::attach()
{
    // The function is tested before the call, because calling an empty std::function throws
    // std::bad_function_call. A KeyError from the lookup passes through to the caller, and
    // m_physics is then left as it was.
    boost::shared_ptr<PhysicsHandler> handler = findHandler() ? findHandler()(getRealmUid()) : nullptr;
    if (!handler) {
        return false;
    }
    m_physics = handler;
    return true;
}

boost::shared_ptr<Particle> PhysicsParticleEmitter::createParticle(std::uint32_t life, const Vector& position,
                                                                   const Range<sf::Color>& color,
                                                                   const Range<Vector>& velocity,
                                                                   const Range<float>& rotation,
                                                                   const Range<Vector>& scale)
{
    return boost::make_shared<PhysicsParticle>(definition, static_cast<std::int32_t>(life), position, color, velocity,
                                               rotation, scale);
}

void PhysicsParticleEmitter::update(std::uint32_t elapsed)
{
    ParticleEmitter::update(elapsed);
    // Locked once for the whole walk, so the handler cannot vanish between two particles.
    boost::shared_ptr<PhysicsHandler> handler = m_physics.lock();
    const float width = static_cast<float>(loopWidth);
    for (const boost::shared_ptr<Particle>& particle : liveParticles) {
        auto* body = dynamic_cast<PhysicsParticle*>(particle.get());
        if (!body) {
            continue;
        }
        // Keeps x from 0 up to but not including the width. With a width of 320, -4 becomes 316,
        // 320 becomes 0 and 325 becomes 5. A width of 0 or less turns wrapping off. It precedes
        // the collision queries, which thus see the wrapped position.
        if (width > 0.0f) {
            if (body->position.x < 0.0f) {
                body->position.x += width;
            } else if (body->position.x >= width) {
                body->position.x -= width;
            }
        }
        // Gone with its realm: the particles fly on without obstacles.
        if (!handler) {
            continue;
        }
        PhysicsCollision x = handler->getCollisionX(0, *body);
        if (x.component) {
            handler->separateX(*body, *x.component);
        }
        // Asked only after x has been separated, so the y query works on the corrected body.
        PhysicsCollision y = handler->getCollisionY(0, *body);
        if (y.component) {
            handler->separateY(*body, *y.component);
        }
    }
}

void PhysicsParticleEmitter::write(DataStream& stream) const
{
    ParticleEmitter::write(stream);
    // These five values follow the base record in the order in which read takes them; change both
    // together.
    stream.writeVector(definition.gravity);
    stream.writeVector(definition.friction);
    stream.writeVector(definition.restitution);
    stream.writeVector(definition.fallCap);
    stream.writeRect(definition.body);
}

bool PhysicsParticleEmitter::read(DataStream& stream)
{
    if (!ParticleEmitter::read(stream)) {
        return false;
    }
    // Read into locals, so that a short or refused record leaves the definition untouched.
    const Vector gravity = stream.readVector();
    const Vector friction = stream.readVector();
    const Vector restitution = stream.readVector();
    const Vector fallCap = stream.readVector();
    const Rect body = stream.readRect();
    if (!stream.good()) {
        VD_ERROR("Refused a physics particle emitter that ends early");
        return false;
    }
    // One NaN or infinity would spread through the arithmetic of every later step into the
    // particle positions.
    if (!isFinite(gravity) || !isFinite(friction) || !isFinite(restitution) || !isFinite(fallCap) ||
        !isFinite(body.position()) || !isFinite(body.size())) {
        VD_ERROR("Refused a physics particle emitter with values that are not finite");
        return false;
    }
    definition.gravity = gravity;
    definition.friction = friction;
    definition.restitution = restitution;
    definition.fallCap = fallCap;
    definition.body = body;
    try {
        // The definition is already replaced at this point, even when this returns false for want
        // of a handler.
        return attach();
    } catch (const util::KeyError&) {
        // A peer's message names the realm: an unknown one leaves the emitter out.
        VD_ERROR("Refused a physics particle emitter of realm " << getRealmUid() << ", which this world lacks");
        return false;
    }
}

namespace {

// The member pointer is a template argument, so each setting gets a plain function that
// Boost.Python can wrap. The vector is returned by value: Python has to assign a whole vector, as
// changing x on the result alters a copy.
template <Vector PhysicsDefinition::*member>
Vector getSetting(const PhysicsParticleEmitter& emitter)
{
    return emitter.definition.*member;
}

template <Vector PhysicsDefinition::*member>
void setSetting(PhysicsParticleEmitter& emitter, const Vector& value)
{
    emitter.definition.*member = value;
}

}  // namespace

void exportPhysicsParticleEmitter()
{
    using bp::arg;
    using E = PhysicsParticleEmitter;
    using D = PhysicsDefinition;
    // Boost.Python needs the base classes Particle and ParticleEmitter registered before this
    // runs.
    bp::class_<PhysicsParticle, boost::shared_ptr<PhysicsParticle>, bp::bases<Particle>, boost::noncopyable>(
        "PhysicsParticle", "A particle that moves like a one-pixel body.", bp::no_init);
    bp::class_<E, boost::shared_ptr<E>, bp::bases<ParticleEmitter>, boost::noncopyable>(
        "PhysicsParticleEmitter", "Emits particles that fall, slide and bounce on the realm's tiles and bodies.",
        bp::init<std::uint32_t, std::int32_t, Vector, std::int32_t, std::uint32_t>(
            (arg("realmUid"), arg("loopWidth"), arg("position"), arg("lifetime"), arg("rate"))))
        .add_property("friction", &getSetting<&D::friction>, &setSetting<&D::friction>)
        .add_property("gravity", &getSetting<&D::gravity>, &setSetting<&D::gravity>)
        .add_property("restitution", &getSetting<&D::restitution>, &setSetting<&D::restitution>)
        .add_property("fallCap", &getSetting<&D::fallCap>, &setSetting<&D::fallCap>);
}

}  // namespace vd
