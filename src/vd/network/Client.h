#pragma once

#include <cstdint>
#include <string>

#include "vd/network/Connection.h"

namespace vd {

// Why a client's connection never came about; scripts tell the player.
enum class ConnectFailure : std::uint8_t {
    NONE = 0,
    // The transport could not start, or the address or port was unusable.
    NOT_STARTED,
    // Nothing answered in time: no host at that address and port, or none that speaks ours.
    NO_ANSWER,
    PASSWORD_REFUSED,
    OTHER_VERSION,
    HOST_FULL,
    // The host refused for another reason (it knows our network id already).
    REFUSED,
};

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
    bool hasFailed() const { return m_failure != ConnectFailure::NONE; }
    // The first reason the connection failed; NONE while it has not.
    ConnectFailure getFailure() const { return m_failure; }

private:
    void fail(ConnectFailure failure);

    NetworkId m_serverId;
    bool m_connected = false;
    ConnectFailure m_failure = ConnectFailure::NONE;
};

void exportClient();

}  // namespace vd
