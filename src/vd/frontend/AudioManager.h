#pragma once

#include <cstdint>

#include <boost/shared_ptr.hpp>

namespace vd {

class NetworkManager;

// Sounds and music, replayed on the peers through the network.
class AudioManager {
public:
    explicit AudioManager(boost::shared_ptr<NetworkManager> network);

    // Drops the sounds that have stopped.
    void update(std::uint32_t frameTime);
    // Listens to the network manager's onReset: the connection may have changed.
    void handleNetworkReset();

private:
    boost::shared_ptr<NetworkManager> m_network;
};

// Registers AudioManager into the current scope.
void exportAudioManager();

}  // namespace vd
