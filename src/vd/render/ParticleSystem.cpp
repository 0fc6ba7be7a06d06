/*
 * Keeps the list of particle emitters, runs and retires them, and mirrors the host's list on pure
 * clients. Calls to add, remove and clear change the local list, and on a host each also goes out
 * as a PARTICLE_SYSTEM message whose first byte is the operation. A client's handler, registered
 * by handleNetworkReset, passes such messages to handleMessage, which changes the client's own
 * list in the same way. Emitters that finish in update are dropped without a message, since each
 * side runs updateLife on its own copy. Entries leave the list through drop, which also ends their
 * registration with the render system.
 */
#include "vd/render/ParticleSystem.h"

#include <algorithm>
#include <array>

#include <boost/make_shared.hpp>
#include <boost/python.hpp>

#include "vd/foundation/DataStream.h"
#include "vd/foundation/Exception.h"
#include "vd/foundation/Log.h"
#include "vd/foundation/ScriptError.h"
#include "vd/network/Client.h"
#include "vd/network/Message.h"
#include "vd/network/NetworkManager.h"
#include "vd/network/Server.h"
#include "vd/render/ParticleEmitter.h"
#include "vd/render/RenderSystem.h"

namespace bp = boost::python;

namespace vd {

namespace {

// Particle messages travel on their own ordering channel.
constexpr std::int8_t PARTICLE_CHANNEL = 2;

}  // namespace

ParticleSystem::ParticleSystem(std::shared_ptr<NetworkManager> network, boost::shared_ptr<RenderSystem> render)
    : m_network(std::move(network)), m_render(std::move(render)),
      m_handlerTarget(std::make_shared<ParticleSystem*>(this))
{
}

ParticleSystem::~ParticleSystem() = default;

void ParticleSystem::add(const boost::shared_ptr<ParticleEmitter>& emitter, std::uint32_t priority)
{
    if (!emitter) {
        raiseScriptError(PyExc_TypeError, "ParticleSystem.add needs an emitter");
    }
    // The size check comes before any change, so a refused emitter leaves the list and the render
    // system untouched.
    const bool hosting = NetworkManager::isHost();
    if (hosting && emitter->getCoords().size() > ParticleEmitter::MAXIMUM_COORDS) {
        // Clients would read the one-byte count wrong and misread everything after it.
        VD_REFUSE(BasicException(), "Cannot send a particle emitter with " +
                                        std::to_string(emitter->getCoords().size()) + " texture rectangles; at most " +
                                        std::to_string(ParticleEmitter::MAXIMUM_COORDS) + " fit the message");
    }
    emitter->setViewCenter(viewCenter);
    // The entry must go in before takeEmitterId runs, because isIdInUse skips the last entry and
    // counts on it being this one.
    m_entries.push_back(Entry{emitter, priority == 0});
    // Without a render system such an emitter is still listed and updated, but render here skips
    // it.
    if (priority != 0 && m_render) {
        m_render->addRenderable(emitter, priority);
    }
    if (!hosting) {
        return;
    }
    // Numbering is the host's job. On a client the emitter's id is left alone here, since later
    // remove messages are matched against it.
    emitter->emitterId = takeEmitterId();
    DataStream message(PARTICLE_SYSTEM);
    // handleMessage reads the same order back: operation, kind, priority, then the emitter's own
    // fields. The priority travels along so that a client splits the drawing between the two
    // systems as the host does.
    message.writeUint8(PARTICLE_ADD);
    message.writeUint8(emitter->getKind());
    message.writeUint32(priority);
    emitter->write(message);
    broadcast(message);
}

void ParticleSystem::remove(const boost::shared_ptr<ParticleEmitter>& emitter)
{
    if (!emitter) {
        return;
    }
    // One emitter can hold several entries if it was added more than once; one call takes out a
    // single entry.
    auto found = std::find_if(m_entries.begin(), m_entries.end(),
                              [&](const Entry& entry) { return entry.emitter == emitter; });
    if (found != m_entries.end()) {
        drop(static_cast<std::size_t>(found - m_entries.begin()));
    }
    if (NetworkManager::isHost()) {
        DataStream message(PARTICLE_SYSTEM);
        message.writeUint8(PARTICLE_REMOVE);
        message.writeUint16(emitter->emitterId);
        broadcast(message);
    }
}

void ParticleSystem::clear()
{
    // Taking the last entry each time means no erase has to shift others, and drop still tells the
    // render system about each one.
    while (!m_entries.empty()) {
        drop(m_entries.size() - 1);
    }
    if (NetworkManager::isHost()) {
        DataStream message(PARTICLE_SYSTEM);
        message.writeUint8(PARTICLE_CLEAR);
        broadcast(message);
    }
}

void ParticleSystem::update(std::uint32_t elapsed)
{
    // A script's emitter may add or remove emitters while it runs: walk by index over a copy.
    const std::vector<Entry> entries = m_entries;
    // A Python error in one emitter is logged and the rest still run. Other exceptions are not
    // caught and leave update.
    for (const Entry& entry : entries) {
        try {
            entry.emitter->update(elapsed);
        } catch (const bp::error_already_set&) {
            logPythonError("Particle emitter update error");
        }
    }
    // Lives are checked in a second pass, after every emitter in the copy has been updated for
    // this frame.
    for (const Entry& entry : entries) {
        // Stays false when updateLife raises, so an emitter with a failing script is kept rather
        // than retired.
        bool finished = false;
        try {
            finished = entry.emitter->updateLife(elapsed);
        } catch (const bp::error_already_set&) {
            logPythonError("Particle emitter updateLife error");
        }
        if (!finished) {
            continue;
        }
        // Positions in the copy may no longer match the live list, so the entry is looked up
        // again. Comparing drawnBySystem as well tells apart two entries of one emitter that are
        // drawn by different systems. An entry already removed by a script is simply not found.
        auto found = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& held) {
            return held.emitter == entry.emitter && held.drawnBySystem == entry.drawnBySystem;
        });
        if (found != m_entries.end()) {
            drop(static_cast<std::size_t>(found - m_entries.begin()));
        }
    }
}

void ParticleSystem::render(boost::shared_ptr<sf::RenderTarget> target)
{
    // The loop runs over a temporary copy, which keeps the emitters alive and the iteration valid
    // if a script changes the list while drawing.
    for (const Entry& entry : std::vector<Entry>(m_entries)) {
        if (!entry.drawnBySystem) {
            continue;
        }
        try {
            entry.emitter->render(target);
        } catch (const bp::error_already_set&) {
            logPythonError("Particle emitter render error");
        }
    }
}

void ParticleSystem::updateView(const Vector& offset, float zoom)
{
    Renderable::updateView(offset, zoom);
    // Emitters drawn by the render system get the view from here too, not just those drawn in
    // render.
    for (const Entry& entry : m_entries) {
        entry.emitter->updateView(offset, zoom);
    }
}

std::uint32_t ParticleSystem::getCount() const
{
    // An emitter with two entries is counted twice.
    std::uint32_t count = 0;
    for (const Entry& entry : m_entries) {
        count += entry.emitter->getCount();
    }
    return count;
}

void ParticleSystem::handleNetworkReset(std::shared_ptr<Server> server, std::shared_ptr<Client> client)
{
    // The host draws its emitters itself; its own in-process client would add them again.
    if (!client || server) {
        return;
    }
    // An expired weak pointer locks to null, which cannot equal the non-null client, so a new
    // connection gets its own handler.
    if (m_handledClient.lock() == client) {
        return;
    }
    m_handledClient = client;
    std::weak_ptr<ParticleSystem*> target = m_handlerTarget;
    client->registerHandler(PARTICLE_SYSTEM, [target](const NetworkId& sender, DataStream& stream) {
        // The lock fails once this system is destroyed, and the message is then ignored.
        if (std::shared_ptr<ParticleSystem*> system = target.lock()) {
            (*system)->handleMessage(sender, stream);
        }
    });
}

namespace {

// Indexed by the kind byte; other subsystems register the kinds they own.
std::array<ParticleSystem::MakeEmitter, 256>& emitterKinds()
{
    // Built on first use, so a kind can be registered during static initialisation of another
    // source file. With 256 slots every byte value is a valid index, and unset slots are empty
    // functions.
    static std::array<ParticleSystem::MakeEmitter, 256> kinds;
    return kinds;
}

}  // namespace

void ParticleSystem::setEmitterKind(std::uint8_t kind, MakeEmitter make)
{
    // Replaces whatever the slot held. A function set for EMITTER_PLAIN is not consulted by
    // handleMessage, which tests for that kind first.
    emitterKinds()[kind] = std::move(make);
}

void ParticleSystem::handleMessage(const NetworkId&, DataStream& stream)
{
    // An operation other than the three known ones falls through and changes nothing.
    const std::uint8_t operation = stream.readUint8();
    if (operation == PARTICLE_ADD) {
        const std::uint8_t kind = stream.readUint8();
        const std::uint32_t priority = stream.readUint32();
        if (!stream.good()) {
            VD_ERROR("Refused a particle message that ends early");
            return;
        }
        boost::shared_ptr<ParticleEmitter> emitter;
        if (kind == EMITTER_PLAIN) {
            emitter = boost::make_shared<ParticleEmitter>();
        } else if (const MakeEmitter& make = emitterKinds()[kind]) {
            emitter = make();
        }
        // Covers both a kind nobody registered and a maker that returned null.
        if (!emitter) {
            VD_WARN("Dropped a particle emitter of kind " << int(kind) << ": this engine cannot make it");
            return;
        }
        // An emitter that cannot be read is discarded before it reaches the list. On a client add
        // stops short of the broadcast, so nothing is echoed back.
        if (emitter->read(stream)) {
            add(emitter, priority);
        }
    } else if (operation == PARTICLE_REMOVE) {
        const std::uint16_t id = stream.readUint16();
        if (!stream.good()) {
            VD_ERROR("Refused a particle message that ends early");
            return;
        }
        // An unknown id is normal here: the client's copy may have finished on its own before the
        // host's removal arrived.
        auto found = std::find_if(m_entries.begin(), m_entries.end(),
                                  [&](const Entry& entry) { return entry.emitter->emitterId == id; });
        if (found != m_entries.end()) {
            drop(static_cast<std::size_t>(found - m_entries.begin()));
        }
    } else if (operation == PARTICLE_CLEAR) {
        while (!m_entries.empty()) {
            drop(m_entries.size() - 1);
        }
    }
}

std::uint16_t ParticleSystem::takeEmitterId()
{
    // A wrapped id may still name a live emitter; a remove message would take out the wrong one.
    for (std::uint32_t tries = 0; tries < ID_LIMIT; ++tries) {
        // After 65533 is given the counter stands at 65534, the limit, and goes back to the first
        // id.
        if (m_nextEmitterId >= ID_LIMIT) {
            m_nextEmitterId = m_firstEmitterId;
        }
        const std::uint16_t id = m_nextEmitterId++;
        if (!isIdInUse(id)) {
            return id;
        }
    }
    // Reached when every try met an id in use; the next id in turn is then given again instead of
    // refusing the emitter.
    if (m_nextEmitterId >= ID_LIMIT) {
        m_nextEmitterId = m_firstEmitterId;
    }
    return m_nextEmitterId++;
}

bool ParticleSystem::isIdInUse(std::uint16_t id) const
{
    // The emitter being added already holds an entry, with whatever id it had before.
    for (std::size_t i = 0; i + 1 < m_entries.size(); ++i) {
        if (m_entries[i].emitter->emitterId == id) {
            return true;
        }
    }
    return false;
}

void ParticleSystem::drop(std::size_t index)
{
    // Copied before the erase, which destroys the stored entry: the copy keeps the emitter alive
    // for removeRenderable. The index must be below the list's size.
    Entry entry = m_entries[index];
    m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(index));
    if (!entry.drawnBySystem && m_render) {
        m_render->removeRenderable(entry.emitter);
    }
}

void ParticleSystem::broadcast(DataStream& message)
{
    // Without a network manager or a running server nothing is sent, so callers need not test for
    // either.
    if (std::shared_ptr<Server> server = m_network ? m_network->getServer() : nullptr) {
        server->broadcast(message, PARTICLE_CHANNEL, RELIABLE, IMMEDIATE_PRIORITY);
    }
}

void exportParticleSystem()
{
    using bp::arg;
    using P = ParticleSystem;
    exportParticleEmitter();
    // Boost.Python needs Subsystem and Renderable registered before this class names them as
    // bases.
    bp::class_<P, boost::shared_ptr<P>, bp::bases<Subsystem, Renderable>, boost::noncopyable>(
        "ParticleSystem", "The game's particle emitters; a host sends its additions to the clients.", bp::no_init)
        .def("add", &P::add, (arg("self"), arg("emitter"), arg("priority") = 0),
             "Priority 0 draws the emitter with the particle system, any other has the render system draw it.")
        .def("remove", &P::remove, (arg("self"), arg("emitter")), "Takes out the emitter's first entry.")
        .def("clear", &P::clear, arg("self"), "Takes out every emitter.")
        .def("getCount", &P::getCount, arg("self"), "The live particles of every emitter.")
        .def("handleNetworkReset", &P::handleNetworkReset,
             (arg("self"), arg("server") = bp::object(), arg("client") = bp::object()),
             "Listens to the network manager's onReset: a pure client takes the host's emitters.");
}

}  // namespace vd
