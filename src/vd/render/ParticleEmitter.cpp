/*
 * Emits particles at a set rate, recycles and draws them, and carries an emitter's settings over a
 * stream and into scripts. A frame needs both update, which moves the live particles and releases
 * bursts, and updateLife, which counts the emitter down and moves dead particles from
 * liveParticles to spareParticles, where emit picks them up again. render rebuilds its vertices
 * from the live list. write and read must handle the same fields in the same order.
 * ParticleEmitterWrap passes engine calls on to script overrides, and the script functions after
 * it let such an override call its base.
 */
#include "vd/render/ParticleEmitter.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <boost/python.hpp>
#include <SFML/Graphics/RenderStates.hpp>
#include <SFML/Graphics/RenderTarget.hpp>
#include <SFML/Graphics/Texture.hpp>
#include <SFML/Graphics/Transform.hpp>

#include "vd/core/GameManager.h"
#include "vd/core/ScriptOwned.h"
#include "vd/entity/Entity.h"
#include "vd/entity/EntityManager.h"
#include "vd/foundation/AssetCache.h"
#include "vd/foundation/DataStream.h"
#include "vd/foundation/Exception.h"
#include "vd/foundation/Log.h"
#include "vd/foundation/Random.h"
#include "vd/foundation/ScriptError.h"
#include "vd/render/Particle.h"
#include "vd/render/Texture.h"
#include "vd/render/TextureCache.h"

namespace bp = boost::python;
namespace fs = boost::filesystem;

namespace vd {

namespace {

// The function static is built on first use, so setLocalRealm does not depend on the order in
// which static objects are initialised. Until it is called the source is empty, and
// drawsInLocalRealm takes the local realm as unknown.
ParticleEmitter::LocalRealm& localRealm()
{
    static ParticleEmitter::LocalRealm source;
    return source;
}

// A value above the signed maximum would turn negative in the cast, and subtracting it would
// extend the emitter's lifetime.
std::int32_t clampedTime(std::uint32_t elapsed)
{
    return static_cast<std::int32_t>(std::min<std::uint32_t>(elapsed, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

void ParticleEmitter::setLocalRealm(LocalRealm source)
{
    localRealm() = std::move(source);
}

// The rate stays 0 and the amount is 1, so unless these are changed the first update releases a
// single particle and ends the emitter, however long its lifetime is.
ParticleEmitter::ParticleEmitter()
    : lifetime(std::numeric_limits<std::int32_t>::max()), amount(1), colorStart(sf::Color::Black, sf::Color::Black),
      colorEnd(sf::Color::Black, sf::Color::Black), m_vertices(sf::Quads)
{
}

// amount keeps its default of 0, so bursts release nothing until it is set. The start scale of 1
// draws particles at the size of their rectangle unless scaleStart is changed.
ParticleEmitter::ParticleEmitter(std::uint32_t realmUid, std::int32_t loopWidth, const Vector& position,
                                 std::int32_t lifetime, std::uint32_t rate)
    : loopWidth(loopWidth), lifetime(lifetime), rate(rate), scaleStart(Vector(1, 1), Vector(1, 1)),
      colorStart(sf::Color::Black, sf::Color::Black), colorEnd(sf::Color::Black, sf::Color::Black),
      m_realmUid(realmUid), m_position(position), m_vertices(sf::Quads)
{
}

ParticleEmitter::~ParticleEmitter() = default;

// The hook through which a subclass supplies its own kind of particle. The life travels as
// unsigned and is cast back here, so a negative value drawn in emit arrives negative again and the
// particle counts as dead.
boost::shared_ptr<Particle> ParticleEmitter::createParticle(std::uint32_t life, const Vector& position,
                                                            const Range<sf::Color>& color,
                                                            const Range<Vector>& velocity,
                                                            const Range<float>& rotation, const Range<Vector>& scale)
{
    return boost::make_shared<Particle>(static_cast<std::int32_t>(life), position, color, velocity, rotation, scale);
}

// Live particles move before the bursts are released, because emit already advances each new
// particle by its share of the frame; the other order would move the new ones twice.
void ParticleEmitter::update(std::uint32_t elapsed)
{
    for (const boost::shared_ptr<Particle>& particle : liveParticles) {
        particle->update(elapsed);
    }
    // An expired emitter releases nothing more, but the particles it already has keep moving until
    // updateLife retires them.
    if (lifetime.remaining() == 0) {
        return;
    }
    lastEmission += elapsed;
    // Each pass takes one interval off, and what is left is the age of that burst at the end of
    // the frame. With rate 100, 30 carried over and 250 elapsed, the sum is 280: the first burst
    // is advanced by 180, the second by 80, and 80 carries over to the next frame.
    while (lastEmission >= rate) {
        lastEmission -= rate;
        for (std::uint32_t i = 0; i < amount; ++i) {
            emit();
        }
        // With a rate of 0 the loop condition stays true for good, so such an emitter releases one
        // burst and ends its own lifetime. updateLife then reports it finished once the particles
        // are gone.
        if (rate == 0) {
            lifetime = util::Timer(0);
            break;
        }
    }
}

// Draws the start and end values of one particle from the emitter's ranges. In the ranges built
// here min is the value at birth and max the value at death. Rotation, velocity and scale end at
// start plus change, so a start rotation of 90 with a change of -30 turns from 90 to 60; the end
// colour is drawn on its own.
void ParticleEmitter::emit()
{
    const std::int32_t life = particleLife.get(Random::getFloat());
    Vector position = getPosition() + particlePosition.getRandom();
    const float startRotation = rotationStart.get(Random::getFloat());
    const Range<float> rotation(startRotation, startRotation + rotationChange.get(Random::getFloat()));
    Range<sf::Color> color;
    color.max = colorEnd.getRandom();
    color.min = colorStart.getRandom();
    Range<Vector> velocity;
    velocity.min = velocityStart.getRandom();
    velocity.max = velocity.min + velocityChange.getRandom();
    Range<Vector> scale;
    scale.min = scaleStart.getRandom();
    scale.max = scale.min + scaleChange.getRandom();

    boost::shared_ptr<Particle> particle;
    // createParticle runs only when no spare is left. A subclass or script that overrides it
    // therefore can't count on a call for each released particle; a reused one gets its new values
    // through reset and keeps the rectangle it was first given.
    if (spareParticles.empty()) {
        particle = createParticle(static_cast<std::uint32_t>(life), position, color, velocity, rotation, scale);
        // A null result drops this one particle, and the burst goes on with the next.
        if (!particle) {
            return;
        }
        // Without rectangles the particle keeps the coord that createParticle gave it. A single
        // rectangle needs no random number; with several, both ends of the index range can be
        // drawn, hence the minus one.
        if (m_coords.size() == 1) {
            particle->coord = m_coords.front();
        } else if (m_coords.size() > 1) {
            particle->coord = m_coords[Random::get(0, static_cast<int>(m_coords.size()) - 1)];
        }
    } else {
        particle = std::move(spareParticles.back());
        spareParticles.pop_back();
        particle->reset(life, position, color, velocity, rotation, scale);
    }
    // Born earlier within the frame, so further along.
    if (lastEmission > 0) {
        particle->update(lastEmission);
    }
    liveParticles.push_back(std::move(particle));
}

// Particles lose life only in their own update, so calling this without update would retire none
// of those still alive.
bool ParticleEmitter::updateLife(std::uint32_t elapsed)
{
    lifetime -= clampedTime(elapsed);
    // Each particle counts its own life down in its update; here the dead are only retired.
    for (std::size_t i = 0; i < liveParticles.size();) {
        if (liveParticles[i]->lifetime.remaining() > 0) {
            ++i;
            continue;
        }
        // Beyond the limit the particle is not kept, and the emitter's reference to it goes away
        // with the removal below.
        if (spareParticles.size() < MAXIMUM_SPARES) {
            spareParticles.push_back(std::move(liveParticles[i]));
        }
        // The last particle fills the gap, which avoids shifting the rest but changes the drawing
        // order: with B dead, A B C D becomes A D C. The index stays where it is, since the
        // particle moved in has not been checked yet.
        liveParticles[i] = std::move(liveParticles.back());
        liveParticles.pop_back();
    }
    // An expired emitter stays unfinished while particles are alive, so those already released can
    // play out their lives.
    return lifetime.remaining() == 0 && liveParticles.empty();
}

// The stored position is not converted and becomes an offset: an emitter at (100, 50) attached to
// an entity at (10, 10) releases at (110, 60). A null entity detaches it, and the same value is a
// world position again.
void ParticleEmitter::attachTo(boost::shared_ptr<Entity> entity)
{
    m_attachedEntity = std::move(entity);
}

// emit reads this for each particle, so a moving entity shifts only the point of release;
// particles already out do not follow it. The shared pointer keeps the entity object alive as long
// as it is attached.
Vector ParticleEmitter::getPosition() const
{
    if (m_attachedEntity) {
        return m_attachedEntity->getPosition() + m_position;
    }
    return m_position;
}

void ParticleEmitter::setPosition(const Vector& position)
{
    m_position = position;
}

// Rectangles from earlier calls stay in the list emit picks from, so after a second call new
// particles may still use the first call's rectangles with the new texture.
void ParticleEmitter::setTexture(boost::shared_ptr<Texture> texture, const std::vector<PixelRect>& coords)
{
    m_texture = std::move(texture);
    if (coords.empty()) {
        const PixelVector size = m_texture ? m_texture->getSize() : PixelVector();
        m_coords.emplace_back(0, 0, size.x, size.y);
    } else {
        m_coords.insert(m_coords.end(), coords.begin(), coords.end());
    }
}

bool ParticleEmitter::drawsInLocalRealm() const
{
    // An emitter with realm 0 is drawn whatever the local realm is.
    if (m_realmUid == 0) {
        return true;
    }
    // With no source set, or one that answers nothing, an emitter bound to a realm is not drawn.
    const std::optional<std::uint32_t> local = localRealm() ? localRealm()() : std::nullopt;
    return local && *local == m_realmUid;
}

void ParticleEmitter::render(boost::shared_ptr<sf::RenderTarget> target)
{
    if (liveParticles.empty() || !drawsInLocalRealm()) {
        return;
    }
    m_vertices.clear();
    // Four vertices per particle, in the order of the live list. The clear before it drops the old
    // vertices, so no texture coordinates from an earlier frame remain when there is no texture.
    m_vertices.resize(4 * liveParticles.size());
    const float centerX = target->getView().getCenter().x;
    const std::int32_t halfLoop = loopWidth / 2;
    for (std::size_t i = 0; i < liveParticles.size(); ++i) {
        const Particle& particle = *liveParticles[i];
        const float t = particle.progress();
        Vector p = particle.position;
        // In a looping world a particle more than half a loop from the view's centre is drawn at
        // its copy on the other side. With a loop of 1000 and the centre at 900, a particle at 100
        // is 800 away and is drawn at 1100. Only the local copy p changes, by one loop width at
        // most, and loopWidth 0 turns this off.
        if (loopWidth != 0 && std::abs(p.x - centerX) > static_cast<float>(halfLoop)) {
            p.x += p.x <= centerX ? static_cast<float>(loopWidth) : -static_cast<float>(loopWidth);
        }
        const Vector s = particle.scaleAt(t);
        const float a = particle.rotationAt(t);
        const sf::Color c = particle.colorAt(t);
        sf::Vertex* quad = &m_vertices[4 * i];
        // Without a texture the quad is one unit wide and high, so the scale alone sets its size:
        // a scale of (4, 4) gives a 4 by 4 square.
        float width = 1.0f;
        float height = 1.0f;
        sf::Vector2f origin(0.5f, 0.5f);
        const PixelRect& r = particle.coord;
        if (m_texture) {
            width = static_cast<float>(r.width);
            height = static_cast<float>(r.height);
            // The halves are integer divisions, so the pivot lies on a whole pixel: a width of 5
            // pivots at 2.
            origin = sf::Vector2f(static_cast<float>(r.width / 2), static_cast<float>(r.height / 2));
            const auto left = static_cast<float>(r.left);
            const auto top = static_cast<float>(r.top);
            quad[0].texCoords = sf::Vector2f(left, top);
            quad[1].texCoords = sf::Vector2f(left, top + height);
            quad[2].texCoords = sf::Vector2f(left + width, top + height);
            quad[3].texCoords = sf::Vector2f(left + width, top);
        }
        // SFML applies the last call first, so a corner is rotated, then scaled, then moved. Both
        // rotation and scale keep the origin fixed, so the particle's position is where the
        // unscaled, unturned quad has its top left corner. A 32 by 16 quad at (100, 50) stays
        // centred on (116, 58) at any scale.
        sf::Transform transform;
        transform.translate(p.x, p.y);
        transform.scale(s.x, s.y, origin.x, origin.y);
        transform.rotate(a, origin.x, origin.y);
        // The corners run top left, bottom left, bottom right, top right, the same order as the
        // texture coordinates above; changing one without the other would twist the image.
        quad[0].position = transform.transformPoint(0, 0);
        quad[1].position = transform.transformPoint(0, height);
        quad[2].position = transform.transformPoint(width, height);
        quad[3].position = transform.transformPoint(width, 0);
        for (int corner = 0; corner < 4; ++corner) {
            quad[corner].color = c;
        }
    }
    if (m_texture) {
        target->draw(m_vertices, sf::RenderStates(&m_texture->get()));
    } else {
        target->draw(m_vertices);
    }
}

// Writes the settings only: live particles and the time since the last burst are not sent, so a
// receiver starts with its own particles. Any change to the fields or their order must be made in
// read as well.
void ParticleEmitter::write(DataStream& stream) const
{
    stream.writeUint16(emitterId);
    stream.writeUint32(m_realmUid);
    stream.writeInt32(loopWidth);
    // The time left is sent, not the original length, so the receiver's copy ends with this one
    // instead of starting over.
    stream.writeInt32(lifetime.remaining());
    // The stored position goes out, not getPosition. For an attached emitter it is the offset, and
    // the receiver adds the entity's position itself.
    stream.writeFloat(m_position.x);
    stream.writeFloat(m_position.y);
    stream.writeString(m_texture ? m_texture->getPath().string() : std::string());
    // The count and the loop below share the same limit, so the count byte matches the rectangles
    // that follow; those past the 255th are left out.
    stream.writeUint8(static_cast<std::uint8_t>(std::min(m_coords.size(), MAXIMUM_COORDS)));
    for (std::size_t i = 0; i < m_coords.size() && i < MAXIMUM_COORDS; ++i) {
        stream.writePixelRect(m_coords[i]);
    }
    stream.writeUint32(rate);
    stream.writeUint32(amount);
    // An id of 0 stands for no attached entity, and read skips the lookup for it.
    stream.writeUint32(m_attachedEntity ? m_attachedEntity->getId() : 0);
    particleLife.write(stream);
    particlePosition.write(stream);
    rotationStart.write(stream);
    rotationChange.write(stream);
    scaleStart.write(stream);
    scaleChange.write(stream);
    colorStart.write(stream);
    colorEnd.write(stream);
    velocityStart.write(stream);
    velocityChange.write(stream);
}

// The plain fields are overwritten while reading, so after a false result the emitter is partly
// changed and should be thrown away. Rectangles, texture and entity are applied only once the
// whole form has been read.
bool ParticleEmitter::read(DataStream& stream)
{
    emitterId = stream.readUint16();
    m_realmUid = stream.readUint32();
    loopWidth = stream.readInt32();
    // A negative time is raised to 0, which gives an emitter that has already expired.
    lifetime = util::Timer(std::max(stream.readInt32(), 0));
    m_position.x = stream.readFloat();
    m_position.y = stream.readFloat();
    const std::string path = stream.readString();
    const std::uint8_t count = stream.readUint8();
    std::vector<PixelRect> coords;
    // The check on the stream ends the loop early when the data runs out before the announced
    // count.
    for (std::uint8_t i = 0; i < count && stream.good(); ++i) {
        PixelRect rect;
        rect.left = stream.readInt32();
        rect.top = stream.readInt32();
        rect.width = stream.readInt32();
        rect.height = stream.readInt32();
        coords.push_back(rect);
    }
    rate = stream.readUint32();
    amount = stream.readUint32();
    const std::uint32_t attached = stream.readUint32();
    particleLife.read(stream);
    particlePosition.read(stream);
    rotationStart.read(stream);
    rotationChange.read(stream);
    scaleStart.read(stream);
    scaleChange.read(stream);
    colorStart.read(stream);
    colorEnd.read(stream);
    velocityStart.read(stream);
    velocityChange.read(stream);
    if (!stream.good()) {
        VD_ERROR("Refused a particle emitter that ends early");
        return false;
    }
    // The rectangles and the texture are set directly and not through setTexture, which would add
    // a whole-texture rectangle when the list is empty. They are appended, so reading into an
    // emitter that already has rectangles keeps those too.
    m_coords.insert(m_coords.end(), coords.begin(), coords.end());
    if (!path.empty()) {
        // A path that is refused or fails to load is only logged and read still succeeds; an
        // emitter that had no texture before then draws plain coloured quads.
        if (AssetCache::isReceivableFile(path)) {
            try {
                m_texture = TextureCache::getAbsolute(path);
            } catch (const BasicException& error) {
                VD_ERROR(recordText("Could not load the particle texture ", path, ": ", error.what()));
            }
        } else {
            VD_ERROR(recordText("Refused a particle texture outside the mods folder or missing: ", path));
        }
    }
    // Without an entity manager a null entity is attached, and the emitter then releases at its
    // bare offset.
    if (attached != 0) {
        boost::shared_ptr<EntityManager> entities = GameManager::get()->getEntityManager();
        attachTo(entities ? entities->get(attached) : boost::shared_ptr<Entity>());
    }
    return true;
}

namespace {

// The engine side of an emitter class written in script. Each operation runs the script's
// method of that name when its class defines one; errors of such a method reach the caller.
class ParticleEmitterWrap : public ParticleEmitter, public bp::wrapper<ParticleEmitter> {
public:
    ParticleEmitterWrap(std::uint32_t realmUid, std::int32_t loopWidth, const Vector& position,
                        std::int32_t lifetime, std::uint32_t rate)
        : ParticleEmitter(realmUid, loopWidth, position, lifetime, rate)
    {
    }

    void render(boost::shared_ptr<sf::RenderTarget> target) override
    {
        // get_override finds a method only when the script class defines one; otherwise the
        // engine's own drawing runs. The other operations of this class follow the same pattern.
        if (bp::override method = get_override("render")) {
            method(target);
            return;
        }
        ParticleEmitter::render(std::move(target));
    }

    boost::shared_ptr<Particle> createParticle(std::uint32_t life, const Vector& position,
                                               const Range<sf::Color>& color, const Range<Vector>& velocity,
                                               const Range<float>& rotation, const Range<Vector>& scale) override
    {
        if (bp::override method = get_override("createParticle")) {
            bp::object made = method(life, position, color, velocity, rotation, scale);
            bp::extract<boost::shared_ptr<Particle>> particle(made);
            // None converts to an empty pointer and passes the check, so the test for null below
            // is what catches a script method that forgot its return.
            boost::shared_ptr<Particle> result = particle.check() ? particle() : boost::shared_ptr<Particle>();
            if (!result) {
                raiseScriptError(PyExc_TypeError, "createParticle must return a Particle");
            }
            return result;
        }
        return ParticleEmitter::createParticle(life, position, color, velocity, rotation, scale);
    }

    void update(std::uint32_t elapsed) override
    {
        if (bp::override method = get_override("update")) {
            method(elapsed);
            return;
        }
        ParticleEmitter::update(elapsed);
    }

    bool updateLife(std::uint32_t elapsed) override
    {
        if (bp::override method = get_override("updateLife")) {
            const bp::object finished = method(elapsed);
            return bp::extract<bool>(finished);
        }
        return ParticleEmitter::updateLife(elapsed);
    }

    void attachTo(boost::shared_ptr<Entity> entity) override
    {
        if (bp::override method = get_override("attachTo")) {
            method(entity);
            return;
        }
        ParticleEmitter::attachTo(std::move(entity));
    }

    Vector getPosition() const override
    {
        if (bp::override method = get_override("getPosition")) {
            // The result is held in an object first and then converted; a value that is not a
            // Vector raises a script error in the engine code that asked for the position.
            const bp::object position = method();
            return bp::extract<Vector>(position);
        }
        return ParticleEmitter::getPosition();
    }

    void setPosition(const Vector& position) override
    {
        if (bp::override method = get_override("setPosition")) {
            method(position);
            return;
        }
        ParticleEmitter::setPosition(position);
    }

    void setTexture(boost::shared_ptr<Texture> texture, const std::vector<PixelRect>& coords) override
    {
        // The script method receives a Python list with copies of the rectangles, so changing that
        // list does not change the caller's vector. An empty list means the whole texture, as it
        // does for the engine's method.
        if (bp::override method = get_override("setTexture")) {
            bp::list list;
            for (const PixelRect& rect : coords) {
                list.append(rect);
            }
            method(texture, list);
            return;
        }
        ParticleEmitter::setTexture(std::move(texture), coords);
    }

    virtual std::uint32_t getCount() const
    {
        if (bp::override method = get_override("getCount")) {
            const bp::object count = method();
            return bp::extract<std::uint32_t>(count);
        }
        return ParticleEmitter::getCount();
    }
};

// A script subclass reaching its base must not find its own override again; any other
// emitter runs its own operation.
template <class Call, class Base>
auto dispatch(ParticleEmitter& emitter, Call&& call, Base&& base)
{
    // The wrapper type marks an emitter created from script, whose virtual methods would look the
    // override up again and call it without end. For emitters of other C++ classes the virtual
    // call is wanted, as it reaches their own version. Both callables must return the same type,
    // because the return type is deduced from them.
    if (dynamic_cast<ParticleEmitterWrap*>(&emitter)) {
        return base();
    }
    return call();
}

// The qualified call in the second lambda skips virtual dispatch; written as a plain call it would
// go back to the wrapper and into the script's override. The functions that follow use the same
// pair of lambdas.
void scriptRender(ParticleEmitter& self, boost::shared_ptr<sf::RenderTarget> target)
{
    dispatch(
        self, [&] { self.render(target); }, [&] { self.ParticleEmitter::render(target); });
}

boost::shared_ptr<Particle> scriptCreateParticle(ParticleEmitter& self, std::uint32_t life, const Vector& position,
                                                 const Range<sf::Color>& color, const Range<Vector>& velocity,
                                                 const Range<float>& rotation, const Range<Vector>& scale)
{
    return dispatch(
        self, [&] { return self.createParticle(life, position, color, velocity, rotation, scale); },
        [&] { return self.ParticleEmitter::createParticle(life, position, color, velocity, rotation, scale); });
}

void scriptUpdate(ParticleEmitter& self, std::uint32_t elapsed)
{
    dispatch(
        self, [&] { self.update(elapsed); }, [&] { self.ParticleEmitter::update(elapsed); });
}

bool scriptUpdateLife(ParticleEmitter& self, std::uint32_t elapsed)
{
    return dispatch(
        self, [&] { return self.updateLife(elapsed); }, [&] { return self.ParticleEmitter::updateLife(elapsed); });
}

void scriptAttachTo(ParticleEmitter& self, boost::shared_ptr<Entity> entity)
{
    dispatch(
        self, [&] { self.attachTo(entity); }, [&] { self.ParticleEmitter::attachTo(entity); });
}

Vector scriptGetPosition(ParticleEmitter& self)
{
    return dispatch(
        self, [&] { return self.getPosition(); }, [&] { return self.ParticleEmitter::getPosition(); });
}

void scriptSetPosition(ParticleEmitter& self, const Vector& position)
{
    dispatch(
        self, [&] { self.setPosition(position); }, [&] { self.ParticleEmitter::setPosition(position); });
}

// Takes any object with a length and indexing. None and an empty list both leave rects empty,
// which selects the whole texture.
void scriptSetTexture(ParticleEmitter& self, boost::shared_ptr<Texture> texture, const bp::object& coords)
{
    std::vector<PixelRect> rects;
    if (!coords.is_none()) {
        const bp::ssize_t count = bp::len(coords);
        for (bp::ssize_t i = 0; i < count; ++i) {
            bp::extract<PixelRect> rect(coords[i]);
            // The entries are all converted before the emitter is touched, so a wrong entry raises
            // the error and leaves its texture and rectangles as they were.
            if (!rect.check()) {
                raiseScriptError(PyExc_TypeError, "setTexture takes a list of PixelRect");
            }
            rects.push_back(rect());
        }
    }
    dispatch(
        self, [&] { self.setTexture(texture, rects); }, [&] { self.ParticleEmitter::setTexture(texture, rects); });
}

// Hands scripts a reference to the field inside the emitter and keeps the emitter alive while that
// reference exists. A returned copy would make a change to one end of a range, such as
// particleLife, have no effect.
template <class T>
auto byReference(T ParticleEmitter::*field)
{
    return bp::make_getter(field, bp::return_internal_reference<>());
}

}  // namespace

// Renderable must be registered before this runs, since Boost.Python refuses a class whose base it
// does not know yet. Particle is registered here as well, so it needs no separate call.
void exportParticleEmitter()
{
    using bp::arg;
    using E = ParticleEmitter;
    exportParticle();
    bp::class_<ParticleEmitterWrap, bp::bases<Renderable>, boost::noncopyable>(
        "ParticleEmitter", "Releases bursts of particles from a point; scripts may override its operations.",
        bp::init<std::uint32_t, std::int32_t, Vector, std::int32_t, std::uint32_t>(
            (arg("realmUid"), arg("loopWidth"), arg("position"), arg("lifetime"), arg("rate"))))
        .def("render", &scriptRender, (arg("self"), arg("target")), "Draws every live particle in one call.")
        .def("createParticle", &scriptCreateParticle,
             (arg("self"), arg("life"), arg("position"), arg("color"), arg("velocity"), arg("rotation"), arg("scale")),
             "A new particle with these values.")
        .def("update", &scriptUpdate, (arg("self"), arg("elapsed")),
             "Moves the live particles, then emits the bursts that are due.")
        .def("updateLife", &scriptUpdateLife, (arg("self"), arg("elapsed")),
             "Ages the emitter and retires dead particles; true once finished.")
        .def("attachTo", &scriptAttachTo, (arg("self"), arg("entity")),
             "Follows the entity; the position becomes the offset from it.")
        .def("getPosition", &scriptGetPosition, arg("self"), "The position particles are released from.")
        .def("setPosition", &scriptSetPosition, (arg("self"), arg("position")))
        .def("setTexture", &scriptSetTexture, (arg("self"), arg("texture"), arg("coords") = bp::list()),
             "Replaces the texture and appends the rectangles, or the whole texture when none are given.")
        .def("getCount", &E::getCount, arg("self"), "The number of live particles.")
        .add_property("realmUid", &E::getRealmUid)
        .add_property("lifetime", byReference(&E::lifetime), bp::make_setter(&E::lifetime))
        .add_property("texture", &E::getTexture)
        .def_readwrite("rate", &E::rate)
        .def_readwrite("amount", &E::amount)
        .def_readwrite("lastEmission", &E::lastEmission)
        .add_property("colorStart", byReference(&E::colorStart), bp::make_setter(&E::colorStart))
        .add_property("colorEnd", byReference(&E::colorEnd), bp::make_setter(&E::colorEnd))
        .add_property("particleLife", byReference(&E::particleLife), bp::make_setter(&E::particleLife))
        .add_property("particlePosition", byReference(&E::particlePosition), bp::make_setter(&E::particlePosition))
        .add_property("rotationStart", byReference(&E::rotationStart), bp::make_setter(&E::rotationStart))
        .add_property("rotationChange", byReference(&E::rotationChange), bp::make_setter(&E::rotationChange))
        .add_property("scaleStart", byReference(&E::scaleStart), bp::make_setter(&E::scaleStart))
        .add_property("scaleChange", byReference(&E::scaleChange), bp::make_setter(&E::scaleChange))
        .add_property("velocityStart", byReference(&E::velocityStart), bp::make_setter(&E::velocityStart))
        .add_property("velocityChange", byReference(&E::velocityChange), bp::make_setter(&E::velocityChange));
    // The class is registered as noncopyable and held as the wrapper type, which gives scripts no
    // conversion for a shared pointer to the plain ParticleEmitter. This converter supplies it, so
    // engine functions can return such pointers or pass them to script methods.
    bp::to_python_converter<boost::shared_ptr<ParticleEmitter>,
                            script::SharedToScript<ParticleEmitter, ParticleEmitterWrap>, true>();
}

}  // namespace vd
