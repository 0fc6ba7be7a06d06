/*
 * Opens the host's end of the connection on a port, or without any transport when the server is in
 * process.
 */
#include "vd/network/Server.h"

#include <boost/python.hpp>

#include "vd/network/Transport.h"

namespace bp = boost::python;

namespace vd {

Server::Server(std::uint16_t port, const std::string& password, bool local) : Connection(local), m_password(password)
{
    if (local) {
        return;
    }
    m_peer = std::make_unique<Transport>();
    // The limit and the password are set only on a running transport. After a failed start m_peer
    // still exists, so callers check isStarted, not the pointer.
    if (m_peer->startup(MAXIMUM_CLIENTS, port)) {
        m_peer->setMaximumIncomingConnections(MAXIMUM_CLIENTS);
        if (!password.empty()) {
            m_peer->setIncomingPassword(password);
        }
    }
}

Server::~Server() = default;

std::uint16_t Server::getPort() const
{
    return m_peer ? m_peer->getPort() : 0;
}

void exportServer()
{
    bp::class_<Server, bp::bases<Connection>, std::shared_ptr<Server>, boost::noncopyable>("Server", bp::no_init)
        .def("getPort", &Server::getPort);
}

}  // namespace vd
