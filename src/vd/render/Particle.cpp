/*
 * Runs one particle from birth to death. update counts the timer down, turns the time left into a
 * progress from 0 to 1 and picks the velocity for the step with it. The colour, scale and rotation
 * lookups take the progress from their caller instead. reset fills every field except coord, and
 * the value constructor goes through it too, so new and reused particles start alike.
 */
#include "vd/render/Particle.h"

#include <algorithm>
#include <limits>

#include <boost/python.hpp>
#include <boost/shared_ptr.hpp>

namespace bp = boost::python;

namespace vd {

namespace {

// Milliseconds per 1/60 second, in which velocities are given.
constexpr float FRAME_MS = 16.666666f;

std::int32_t lifeOf(std::int32_t life)
{
    // A negative life starts as an expired timer, while initialLife keeps the raw value.
    return std::max(life, 0);
}

}  // namespace

Particle::Particle() : color(sf::Color::Black, sf::Color::Black) {}

Particle::Particle(std::int32_t life, const Vector& position, const Range<sf::Color>& color,
                   const Range<Vector>& velocity, const Range<float>& rotation, const Range<Vector>& scale)
{
    reset(life, position, color, velocity, rotation, scale);
}

Particle::~Particle() = default;

void Particle::reset(std::int32_t life, const Vector& position, const Range<sf::Color>& color,
                     const Range<Vector>& velocity, const Range<float>& rotation, const Range<Vector>& scale)
{
    initialLife = life;
    lifetime = util::Timer(lifeOf(life));
    this->position = position;
    this->color = color;
    this->velocity = velocity;
    rotationRange = rotation;
    this->scale = scale;
}

float Particle::progress() const
{
    // A negative initialLife becomes a huge total here, but its timer started at 0, so the result
    // is still 1. With a life of 200 and 150 left the result is 0.25.
    const auto total = static_cast<std::uint32_t>(initialLife);
    // A particle without life is as good as dead.
    if (total == 0) {
        return 1.0f;
    }
    return 1.0f - static_cast<float>(lifetime.remaining()) / static_cast<float>(total);
}

void Particle::update(std::uint32_t elapsed)
{
    // Above the signed maximum the cast would turn negative and lengthen the life.
    lifetime -= static_cast<std::int32_t>(std::min<std::uint32_t>(elapsed, std::numeric_limits<std::int32_t>::max()));
    // After 50 ms the factor is about 3, so a velocity of (2, 0) moves the particle 6 units in x.
    const float factor = static_cast<float>(elapsed) / FRAME_MS;
    const Vector step = velocityAt(progress());
    position.x += step.x * factor;
    position.y += step.y * factor;
}

sf::Color Particle::colorAt(float t) const
{
    return color.get(t);
}

Vector Particle::velocityAt(float t) const
{
    return velocity.get(t);
}

Vector Particle::scaleAt(float t) const
{
    return scale.get(t);
}

float Particle::rotationAt(float t) const
{
    return rotationRange.get(t);
}

void exportParticle()
{
    bp::class_<Particle, boost::shared_ptr<Particle>>("Particle", "One quad of an emitter.", bp::init<>())
        .def_readwrite("position", &Particle::position)
        .add_property("scale", bp::make_getter(&Particle::scale, bp::return_internal_reference<>()),
                      bp::make_setter(&Particle::scale))
        .add_property("color", bp::make_getter(&Particle::color, bp::return_internal_reference<>()),
                      bp::make_setter(&Particle::color))
        .add_property("lifetime", bp::make_getter(&Particle::lifetime, bp::return_internal_reference<>()),
                      bp::make_setter(&Particle::lifetime))
        .add_property("velocity", bp::make_getter(&Particle::velocity, bp::return_internal_reference<>()),
                      bp::make_setter(&Particle::velocity))
        .def_readwrite("coord", &Particle::coord);
}

}  // namespace vd
