#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "vd/core/Subsystem.h"
#include "vd/render/Renderable.h"

namespace vd {

class Client;
class DataStream;
struct NetworkId;
class NetworkManager;
class ParticleEmitter;
class RenderSystem;
class Server;

// The operations of the PARTICLE_SYSTEM message.
enum ParticleOperation : std::uint8_t {
    PARTICLE_ADD = 0,
    PARTICLE_REMOVE = 1,
    PARTICLE_CLEAR = 2,
};

// The game's particle emitters: updated and retired every frame, drawn here or by the
// render system, and on the host sent to the clients as they are added, removed and cleared.
class ParticleSystem : public Subsystem, public Renderable {
public:
    // Ids run 0 to 65533 and start over; the two highest are never given.
    static constexpr std::uint16_t ID_LIMIT = 0xFFFE;

    struct Entry {
        boost::shared_ptr<ParticleEmitter> emitter;
        // Added with priority 0: drawn inside this system's own render.
        bool drawnBySystem;
    };

    // Makes an empty emitter of a kind other than the plain one, for a message to fill.
    using MakeEmitter = std::function<boost::shared_ptr<ParticleEmitter>()>;
    // The subsystem that owns the kind registers it; an empty function forgets the kind.
    static void setEmitterKind(std::uint8_t kind, MakeEmitter make);

    ParticleSystem(std::shared_ptr<NetworkManager> network, boost::shared_ptr<RenderSystem> render);
    ~ParticleSystem() override;

    // Priority 0 draws the emitter here, any other has the render system draw it. A host
    // gives it an id and sends it; one with more coords than the message counts is refused.
    void add(const boost::shared_ptr<ParticleEmitter>& emitter, std::uint32_t priority = 0);
    // Takes out the first entry of the emitter; a host sends the removal in any case.
    void remove(const boost::shared_ptr<ParticleEmitter>& emitter);
    void clear() override;
    void update(std::uint32_t elapsed) override;
    void render(boost::shared_ptr<sf::RenderTarget> target) override;
    void updateView(const Vector& offset, float zoom) override;
    // The live particles of every emitter.
    std::uint32_t getCount() const;
    const std::vector<Entry>& getEntries() const { return m_entries; }

    // Listens to the network manager's onReset: a pure client handles the host's messages,
    // registered once per client connection.
    void handleNetworkReset(std::shared_ptr<Server> server, std::shared_ptr<Client> client);
    // A PARTICLE_SYSTEM message from the host, positioned after the id byte.
    void handleMessage(const NetworkId& sender, DataStream& stream);

private:
    std::uint16_t takeEmitterId();
    bool isIdInUse(std::uint16_t id) const;
    void drop(std::size_t index);
    void broadcast(DataStream& message);

    std::shared_ptr<NetworkManager> m_network;
    boost::shared_ptr<RenderSystem> m_render;
    std::vector<Entry> m_entries;
    std::uint16_t m_firstEmitterId = 0;
    std::uint16_t m_nextEmitterId = 0;
    // The client connection the handler is registered on, so a second reset listener adds
    // nothing twice.
    std::weak_ptr<Client> m_handledClient;
    // Lets the handler outlive this system without reaching it.
    std::shared_ptr<ParticleSystem*> m_handlerTarget;
};

// Registers ParticleSystem, ParticleEmitter and Particle into the current scope.
void exportParticleSystem();

}  // namespace vd
