#include "vd/frontend/AudioManager.h"

#include <boost/python.hpp>

#include "vd/network/NetworkManager.h"

namespace bp = boost::python;

namespace vd {

AudioManager::AudioManager(boost::shared_ptr<NetworkManager> network) : m_network(std::move(network)) {}

void AudioManager::update(std::uint32_t) {}

void AudioManager::handleNetworkReset() {}

void exportAudioManager()
{
    bp::class_<AudioManager, boost::shared_ptr<AudioManager>, boost::noncopyable>("AudioManager", bp::no_init)
        .def("_handleNetworkReset", &AudioManager::handleNetworkReset);
}

}  // namespace vd
