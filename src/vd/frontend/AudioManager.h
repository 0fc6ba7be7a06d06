#pragma once

#include <cstdint>
#include <memory>

#include <boost/shared_ptr.hpp>

namespace vd {

class Client;
class NetworkManager;
class Server;

// Sounds and music, replayed on the peers through the network.
class AudioManager {
public:
    explicit AudioManager(std::shared_ptr<NetworkManager> network);

    // Drops the sounds that have stopped.
    void update(std::uint32_t frameTime);
    // Listens to the network manager's onReset: the connection may have changed.
    void handleNetworkReset(std::shared_ptr<Server> server, std::shared_ptr<Client> client);

private:
    std::shared_ptr<NetworkManager> m_network;
};

// Registers AudioManager into the current scope.
void exportAudioManager();

}  // namespace vd
