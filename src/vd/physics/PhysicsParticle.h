#pragma once

#include <cstdint>
#include <functional>

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "vd/physics/PhysicsComponent.h"
#include "vd/render/Particle.h"
#include "vd/render/ParticleEmitter.h"

namespace vd {

class PhysicsHandler;

// A particle that falls, slides and bounces like a one-pixel body. It is no entity and in
// no index, so bodies never collide with it.
class PhysicsParticle : public Particle, public PhysicsComponent {
public:
    PhysicsParticle(const PhysicsDefinition& definition, std::int32_t life, const Vector& position,
                    const Range<sf::Color>& color, const Range<Vector>& velocity, const Range<float>& rotation,
                    const Range<Vector>& scale);

    // Replaces the interpolated movement: ages, then one physics step whatever the time.
    void update(std::uint32_t elapsed) override;
    // A spare particle starts its new life with the start velocity and no contacts.
    void reset(std::int32_t life, const Vector& position, const Range<sf::Color>& color,
               const Range<Vector>& velocity, const Range<float>& rotation, const Range<Vector>& scale) override;

    Vector getRenderPosition() const override { return position; }
    // The emitter wraps x itself.
    void setRenderPosition(const Vector& to) override { position = to; }
    Rect getBody() const override { return Rect(0.0f, 0.0f, 1.0f, 1.0f); }
    Rect getWorldBody() const override { return Rect(position.x, position.y, 1.0f, 1.0f); }
    Vector getCenter() const override { return Vector(position.x + 0.5f, position.y + 0.5f); }
    void flipX(bool) override {}
    void setBodyPosition(float x, float y) override { position = Vector(x, y); }
    Vector getOrigin() const override { return Vector(0.5f, 0.5f); }
};

// Emits physics particles and collides them with the tiles and bodies of its realm.
class PhysicsParticleEmitter : public ParticleEmitter {
public:
    // The physics handler of a realm of the current world: empty without a world; a uid
    // the world lacks throws util::KeyError. The assembly above sets it.
    using FindHandler = std::function<boost::shared_ptr<PhysicsHandler>(std::uint32_t realmUid)>;
    static void setFindHandler(FindHandler find);

    // For read to fill; attaches to nothing.
    PhysicsParticleEmitter();
    // Attaches to the realm's handler; an unknown realm throws util::KeyError.
    PhysicsParticleEmitter(std::uint32_t realmUid, std::int32_t loopWidth, const Vector& position,
                           std::int32_t lifetime, std::uint32_t rate);
    ~PhysicsParticleEmitter() override;

    boost::shared_ptr<Particle> createParticle(std::uint32_t life, const Vector& position,
                                               const Range<sf::Color>& color, const Range<Vector>& velocity,
                                               const Range<float>& rotation, const Range<Vector>& scale) override;
    // The particles' own update, then each is wrapped and collided on both axes.
    void update(std::uint32_t elapsed) override;
    // The base record, then gravity, friction, restitution, fall cap and body.
    void write(DataStream& stream) const override;
    // False, unattached, when the record is bad, no world is current or its realm is
    // unknown.
    bool read(DataStream& stream) override;

    boost::shared_ptr<PhysicsHandler> getPhysics() const { return m_physics.lock(); }

    PhysicsDefinition definition;

private:
    // False when no world is current; util::KeyError for an unknown realm.
    bool attach();

    boost::weak_ptr<PhysicsHandler> m_physics;
};

// Registers PhysicsParticle and PhysicsParticleEmitter into the current scope.
void exportPhysicsParticleEmitter();

}  // namespace vd
