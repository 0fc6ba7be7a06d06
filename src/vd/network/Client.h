#pragma once

#include <cstdint>
#include <string>

#include "vd/network/Connection.h"

namespace vd {

// The connection to one server. A remote client starts connecting when it is made.
class Client : public Connection {
public:
    Client(const std::string& address, std::uint16_t port, const std::string& password, bool local);
    ~Client() override;

    // Takes note of the server's acceptance and of the end of the connection.
    void handlePacket(const NetworkId& sender, std::uint8_t messageId, DataStream& stream) override;

    using Connection::send;
    // Sends to the server; refused (0) until it accepted the connection.
    std::uint32_t send(DataStream& packet, std::int8_t channel, PacketReliability reliability, PacketPriority priority);

    const NetworkId& getServerId() const { return m_serverId; }
    void setServerId(const NetworkId& id) { m_serverId = id; }

    // The server accepted the connection and it has not ended since.
    bool isConnected() const { return m_connected; }
    // The transport could not start or connect, or the attempt was refused or went
    // unanswered.
    bool hasFailed() const { return m_failed; }

private:
    NetworkId m_serverId;
    bool m_connected = false;
    bool m_failed = false;
};

void exportClient();

}  // namespace vd
