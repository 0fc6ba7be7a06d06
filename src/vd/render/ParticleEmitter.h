#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <SFML/Graphics/Color.hpp>
#include <SFML/Graphics/VertexArray.hpp>

#include "util/Timer.h"
#include "vd/foundation/Range.h"
#include "vd/foundation/Rectangle.h"
#include "vd/foundation/Vec2.h"
#include "vd/render/Renderable.h"

namespace vd {

class DataStream;
class Entity;
class Particle;
class Texture;

// The kind byte of an emitter in the particle system's add message.
enum EmitterKind : std::uint8_t {
    EMITTER_PLAIN = 0,
    EMITTER_PHYSICS = 1,
};

// Releases bursts of particles from a point in the world and draws all its live particles
// as one quad array. Scripts may subclass it (ParticleEmitter) and override its operations.
class ParticleEmitter : public Renderable {
public:
    // Retired particles kept for the next emissions.
    static constexpr std::size_t MAXIMUM_SPARES = 50;
    // The stream form counts rectangles in one byte.
    static constexpr std::size_t MAXIMUM_COORDS = 255;

    // Answers the uid of the local player's realm, or nothing without one. Emitters of one
    // realm draw only while it answers that realm; the assembly above sets it.
    using LocalRealm = std::function<std::optional<std::uint32_t>()>;
    static void setLocalRealm(LocalRealm source);

    // The form an emitter is made in before read fills it.
    ParticleEmitter();
    ParticleEmitter(std::uint32_t realmUid, std::int32_t loopWidth, const Vector& position, std::int32_t lifetime,
                    std::uint32_t rate);
    ~ParticleEmitter() override;

    void render(boost::shared_ptr<sf::RenderTarget> target) override;
    virtual boost::shared_ptr<Particle> createParticle(std::uint32_t life, const Vector& position,
                                                       const Range<sf::Color>& color, const Range<Vector>& velocity,
                                                       const Range<float>& rotation, const Range<Vector>& scale);
    // Moves the live particles, then emits the bursts that are due.
    virtual void update(std::uint32_t elapsed);
    // Ages the emitter and retires particles whose life ran out; true once the emitter is
    // finished.
    virtual bool updateLife(std::uint32_t elapsed);
    virtual void attachTo(boost::shared_ptr<Entity> entity);
    // The attached entity's position plus the emitter's offset, or the emitter's position.
    virtual Vector getPosition() const;
    virtual void setPosition(const Vector& position);
    // Appends the rectangles, or the whole texture when none are given.
    virtual void setTexture(boost::shared_ptr<Texture> texture, const std::vector<PixelRect>& coords = {});
    // The emitter stream form.
    virtual void write(DataStream& stream) const;
    // False when the stream ends early or holds impossible counts; a texture path outside
    // "mods" leaves the emitter without texture.
    virtual bool read(DataStream& stream);

    std::uint32_t getCount() const { return static_cast<std::uint32_t>(liveParticles.size()); }
    std::uint8_t getKind() const { return m_kind; }
    std::uint32_t getRealmUid() const { return m_realmUid; }
    boost::shared_ptr<Entity> getAttachedEntity() const { return m_attachedEntity; }
    const std::vector<PixelRect>& getCoords() const { return m_coords; }
    boost::shared_ptr<Texture> getTexture() const { return m_texture; }
    const sf::VertexArray& getVertices() const { return m_vertices; }

    std::uint16_t emitterId = 0;
    std::int32_t loopWidth = 0;
    util::Timer lifetime;
    std::vector<boost::shared_ptr<Particle>> liveParticles;
    std::vector<boost::shared_ptr<Particle>> spareParticles;
    std::uint32_t rate = 0;
    std::uint32_t amount = 0;
    std::uint32_t lastEmission = 0;
    Range<std::int32_t> particleLife;
    Range<Vector> particlePosition;
    Range<float> rotationStart;
    Range<float> rotationChange;
    Range<Vector> scaleStart;
    Range<Vector> scaleChange;
    Range<sf::Color> colorStart;
    Range<sf::Color> colorEnd;
    Range<Vector> velocityStart;
    Range<Vector> velocityChange;

protected:
    // A subclass whose particles are of another kind says so here.
    std::uint8_t m_kind = EMITTER_PLAIN;

private:
    void emit();
    bool drawsInLocalRealm() const;

    std::uint32_t m_realmUid = 0;
    Vector m_position;
    boost::shared_ptr<Entity> m_attachedEntity;
    boost::shared_ptr<Texture> m_texture;
    std::vector<PixelRect> m_coords;
    sf::VertexArray m_vertices;
};

// Registers Particle and ParticleEmitter (scripts may subclass it) into the current scope.
void exportParticleEmitter();

}  // namespace vd
