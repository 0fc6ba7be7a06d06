#include "vd/render/ParticleSystem.h"

#include <boost/python.hpp>

#include "vd/network/Client.h"
#include "vd/network/NetworkManager.h"
#include "vd/network/Server.h"
#include "vd/render/RenderSystem.h"

namespace bp = boost::python;

namespace vd {

ParticleSystem::ParticleSystem(std::shared_ptr<NetworkManager> network, boost::shared_ptr<RenderSystem> render)
    : m_network(std::move(network)), m_render(std::move(render))
{
}

void ParticleSystem::handleNetworkReset(std::shared_ptr<Server>, std::shared_ptr<Client>) {}

void ParticleSystem::render(boost::shared_ptr<sf::RenderTarget>) {}

void exportParticleSystem()
{
    bp::class_<ParticleSystem, boost::shared_ptr<ParticleSystem>, bp::bases<Subsystem>, boost::noncopyable>(
        "ParticleSystem", bp::no_init)
        .def("handleNetworkReset", &ParticleSystem::handleNetworkReset,
             (bp::arg("server") = bp::object(), bp::arg("client") = bp::object()));
}

}  // namespace vd
