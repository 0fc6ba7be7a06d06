#pragma once

#include <cstdint>

#include <SFML/Graphics/Color.hpp>

#include "util/Timer.h"
#include "vd/foundation/Range.h"
#include "vd/foundation/Rectangle.h"
#include "vd/foundation/Vec2.h"

namespace vd {

// One quad of an emitter: it moves, turns, grows and changes colour from the start to the
// end of its ranges over its life.
class Particle {
public:
    // Timers, position, velocity, scale and coord zero, colours opaque black.
    Particle();
    Particle(std::int32_t life, const Vector& position, const Range<sf::Color>& color, const Range<Vector>& velocity,
             const Range<float>& rotation, const Range<Vector>& scale);
    virtual ~Particle();

    // Counts down and moves by the velocity at the new progress.
    virtual void update(std::uint32_t elapsed);
    virtual sf::Color colorAt(float t) const;
    virtual Vector velocityAt(float t) const;
    virtual Vector scaleAt(float t) const;
    virtual float rotationAt(float t) const;

    // Re-initialises a spare particle; its coord stays. Particles with state of their own
    // renew it too.
    virtual void reset(std::int32_t life, const Vector& position, const Range<sf::Color>& color, const Range<Vector>& velocity,
               const Range<float>& rotation, const Range<Vector>& scale);
    // 0 at birth, 1 at death.
    float progress() const;

    std::int32_t initialLife = 0;
    util::Timer lifetime;
    Vector position;
    Range<float> rotationRange;
    Range<sf::Color> color;
    Range<Vector> velocity;
    Range<Vector> scale;
    PixelRect coord;
};

// Registers Particle into the current scope.
void exportParticle();

}  // namespace vd
