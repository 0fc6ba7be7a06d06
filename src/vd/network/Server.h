#pragma once

#include <cstdint>
#include <string>

#include "vd/network/Connection.h"

namespace vd {

// Listens on a port for up to 255 clients.
class Server : public Connection {
public:
    static constexpr unsigned MAXIMUM_CLIENTS = 255;

    // Port 0 lets the system choose one (see getPort).
    Server(std::uint16_t port, const std::string& password, bool local);
    ~Server() override;

    // The port it listens on, 0 in process or when it could not start.
    std::uint16_t getPort() const;

private:
    std::string m_password;
};

void exportServer();

}  // namespace vd
