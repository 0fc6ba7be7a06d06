#pragma once

#include <boost/shared_ptr.hpp>
#include <memory>

#include "vd/core/Subsystem.h"
#include "vd/render/Renderable.h"

namespace vd {

class Client;
class NetworkManager;
class Server;
class RenderSystem;

// Particle emitters, replicated from the host; drawn with the realm shown.
class ParticleSystem : public Subsystem, public Renderable {
public:
    ParticleSystem(std::shared_ptr<NetworkManager> network, boost::shared_ptr<RenderSystem> render);

    // Listens to the network manager's onReset: the connection may have changed.
    void handleNetworkReset(std::shared_ptr<Server> server, std::shared_ptr<Client> client);

    void render(boost::shared_ptr<sf::RenderTarget> target) override;

private:
    std::shared_ptr<NetworkManager> m_network;
    boost::shared_ptr<RenderSystem> m_render;
};

// Registers ParticleSystem into the current scope.
void exportParticleSystem();

}  // namespace vd
