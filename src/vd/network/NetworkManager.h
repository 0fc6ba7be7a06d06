#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "vd/foundation/Event.h"
#include "vd/network/NetworkId.h"

namespace vd {

class Client;
class Server;

// The process's network role and the connections of that role: alone (no connections),
// host (a server, and with a window an in-process client linked to it), client (a remote
// client) or passthrough (an in-process client and server linked without sockets).
class NetworkManager {
public:
    NetworkManager();
    ~NetworkManager();
    NetworkManager(const NetworkManager&) = delete;
    NetworkManager& operator=(const NetworkManager&) = delete;

    // The flags of vd/core/Role.h, as scripts and this floor read them.
    static bool isHost();
    static bool isPassthrough();
    // No window, GUI or drawing: a dedicated host, or the engine imported as a module.
    static bool isStandalone();
    static void setStandalone(bool standalone);

    // Each set-up replaces the connections, and with them every handler, then raises
    // onReset with (server, client). False when the transport could not start or
    // connect; the role is taken all the same, so reset undoes it.
    bool setupServer(std::uint16_t port, const std::string& password);
    bool setupClient(const std::string& address, std::uint16_t port, const std::string& password);
    void setupPassthrough();

    // The local player's id: the server's on a host, the client's on a client.
    NetworkId getId() const;
    std::shared_ptr<Client> getClient() const;
    // Only on a host.
    std::shared_ptr<Server> getServer() const;

    // Runs the handlers of everything that arrived: client first, then server.
    void update(std::uint32_t frameTime);
    // What this frame sent leaves now, and arrivals are acknowledged, without waiting for
    // the next frame's update: a slow frame then delays neither.
    void service();
    // Drops both connections and the role, without raising onReset.
    void reset();

    Event& getOnReset() { return m_onReset; }

private:
    void raiseReset();

    Event m_onReset;
    std::shared_ptr<Client> m_client;
    std::shared_ptr<Server> m_server;
};

// NetworkManager and the enumeration Message.
void exportNetworkManager();

}  // namespace vd
