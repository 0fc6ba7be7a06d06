/*
 * Keeps a shared hold on the network manager and registers the class for scripts, which receive
 * instances from the engine but cannot construct them.
 */
#include "vd/frontend/AudioManager.h"

#include <boost/python.hpp>

#include "vd/network/Client.h"
#include "vd/network/NetworkManager.h"
#include "vd/network/Server.h"

namespace bp = boost::python;

namespace vd {

AudioManager::AudioManager(std::shared_ptr<NetworkManager> network) : m_network(std::move(network)) {}

void AudioManager::update(std::uint32_t) {}

void AudioManager::handleNetworkReset(std::shared_ptr<Server>, std::shared_ptr<Client>) {}

void exportAudioManager()
{
    // Both arguments default to None, which arrives in C++ as an empty pointer, so a script may
    // call the handler without a connection.
    bp::class_<AudioManager, boost::shared_ptr<AudioManager>, boost::noncopyable>("AudioManager", bp::no_init)
        .def("_handleNetworkReset", &AudioManager::handleNetworkReset,
             (bp::arg("server") = bp::object(), bp::arg("client") = bp::object()));
}

}  // namespace vd
